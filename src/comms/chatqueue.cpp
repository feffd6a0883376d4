#include "comms/chatqueue.h"

#include <algorithm>
#include <utility>

#include "comms/transfer.h"
#include "ground/text.h"

namespace vantrel {

namespace {

constexpr std::string_view ELLIPSIS = "…";

// Receive failures with one reason, one after the other, fold into one line.
bool folds(const QueuedNotice& earlier, std::uint8_t kind, std::string_view text) {
    if (earlier.kind != CHAT_KIND_STATUS || kind != CHAT_KIND_STATUS) return false;
    const auto reason = receive_failure_reason(text);
    return reason && receive_failure_reason(earlier.text) == reason;
}

bool may_fold(const QueuedNotice& n) {
    return n.kind == CHAT_KIND_STATUS && receive_failure_reason(n.text).has_value();
}

// An embedded NUL would end the text for the edit control, and with it the
// line's own line break.
std::string without_nul(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

std::u16string log_line(const QueuedNotice& n, int hour, int minute) {
    const std::string text = n.count > 1 ? receive_failures_text(n.text, n.count) : n.text;
    return utf8_to_utf16(chat_line(n.kind, without_nul(text), hour, minute));
}

}  // namespace

std::string chat_dropped_text(std::uint64_t n) { return "… και άλλα " + std::to_string(n) + " μηνύματα"; }

// ---- The queue

ChatQueue::ChatQueue(ChatQueueLimits limits) : limits_(limits) {}

bool ChatQueue::push(std::uint8_t kind, std::string_view text) {
    std::string kept;
    if (text.size() > limits_.notice_bytes) {
        const std::size_t room = limits_.notice_bytes > ELLIPSIS.size() ? limits_.notice_bytes - ELLIPSIS.size() : 0;
        kept = std::string(cut_utf8_bytes(text, room)) + std::string(ELLIPSIS);
    } else {
        kept = std::string(text);
    }
    std::lock_guard lock(m_);
    if (!waiting_.empty() && folds(waiting_.back(), kind, kept)) {
        ++waiting_.back().count;
    } else {
        bytes_ += kept.size();
        waiting_.push_back(QueuedNotice{kind, std::move(kept), 1});
        // The newest notice always stays, whatever its size.
        while (waiting_.size() > 1 && (waiting_.size() > limits_.lines || bytes_ > limits_.bytes)) {
            dropped_ += waiting_.front().count;
            bytes_ -= waiting_.front().text.size();
            waiting_.pop_front();
        }
    }
    if (pending_) return false;
    pending_ = true;
    return true;
}

void ChatQueue::post_failed() {
    std::lock_guard lock(m_);
    pending_ = false;
    alerted_ = false;
}

ChatBatch ChatQueue::take() {
    std::lock_guard lock(m_);
    ChatBatch batch;
    if (waiting_.empty() && dropped_ == 0) {
        pending_ = false;
        alerted_ = false;
        batch.burst_over = true;
        return batch;
    }
    batch.dropped = std::exchange(dropped_, 0);
    std::size_t bytes = 0;
    while (!waiting_.empty() && batch.notices.size() < limits_.batch_lines) {
        const std::size_t n = waiting_.front().text.size();
        if (!batch.notices.empty() && bytes + n > limits_.batch_bytes) break;
        bytes += n;
        bytes_ -= n;
        batch.notices.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    if (!alerted_ && std::any_of(batch.notices.begin(), batch.notices.end(),
                                 [](const QueuedNotice& n) { return n.kind == CHAT_KIND_PEER; })) {
        batch.alert = true;
        alerted_ = true;
    }
    return batch;
}

// ---- The log

ChatLog::ChatLog(std::size_t keep, std::size_t trimmed) : keep_(keep), trimmed_(std::min(trimmed, keep)) {}

ChatLogEdit ChatLog::add(const ChatBatch& batch, int hour, int minute) {
    std::vector<QueuedNotice> items;
    bool replaces_last = false;
    if (batch.dropped > 0) items.push_back(QueuedNotice{CHAT_KIND_STATUS, chat_dropped_text(batch.dropped), 1});
    for (const QueuedNotice& n : batch.notices) {
        if (items.empty() && last_fold_ && folds(*last_fold_, n.kind, n.text)) {
            QueuedNotice grown = *last_fold_;
            grown.count += n.count;
            items.push_back(std::move(grown));
            replaces_last = true;
        } else {
            items.push_back(n);
        }
    }
    return write(std::move(items), replaces_last, hour, minute);
}

ChatLogEdit ChatLog::add_line(std::uint8_t kind, std::string_view text, int hour, int minute) {
    std::vector<QueuedNotice> items{QueuedNotice{kind, std::string(text), 1}};
    return write(std::move(items), false, hour, minute);
}

ChatLogEdit ChatLog::write(std::vector<QueuedNotice> items, bool replaces_last, int hour, int minute) {
    ChatLogEdit edit;
    if (items.empty()) {
        edit.from = total_;
        return edit;
    }
    std::vector<std::u16string> lines;
    std::size_t adding = 0;
    for (const QueuedNotice& n : items) {
        lines.push_back(log_line(n, hour, minute));
        adding += lines.back().size();
    }
    if (replaces_last && !lines_.empty()) {
        total_ -= lines_.back();
        lines_.pop_back();
    }
    if (total_ + adding > keep_) {
        while (!lines_.empty() && total_ + adding > trimmed_) {
            edit.trim += lines_.front();
            total_ -= lines_.front();
            lines_.pop_front();
        }
        // A batch longer than the log keeps only its newest lines.
        std::size_t skip = 0;
        while (lines.size() - skip > 1 && adding > trimmed_) adding -= lines[skip++].size();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(skip));
    }
    edit.from = total_;
    for (std::u16string& line : lines) {
        edit.text += line;
        lines_.push_back(line.size());
        total_ += line.size();
    }
    if (may_fold(items.back()))
        last_fold_ = items.back();
    else
        last_fold_.reset();
    return edit;
}

void ChatLog::resync(std::size_t units) {
    lines_.clear();
    if (units > 0) lines_.push_back(units);
    total_ = units;
    last_fold_.reset();
}

}  // namespace vantrel
