// Notices on their way to the chat window, and the window's log, both
// bounded. Any thread may push a notice; the window's thread takes them in
// batches, a limited amount per turn, so a peer that floods chat texts or
// file offers costs bounded memory and never keeps the window's thread (and
// every window it runs) from painting. What the queue had to drop shows as
// one line, and receive failures in a row with one reason fold into one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comms/chatwin.h"

namespace vantrel {

// The newest notices kept while the window has not taken them.
inline constexpr std::size_t CHAT_QUEUE_LINES = 500;
inline constexpr std::size_t CHAT_QUEUE_BYTES = 1 << 20;
// A longer notice is cut to this (chat texts are at most 4000 bytes on the
// wire; an edit control wraps a long line in time that grows with its square).
inline constexpr std::size_t CHAT_NOTICE_BYTES = 8192;
// What one turn of the window's thread takes at most.
inline constexpr std::size_t CHAT_BATCH_LINES = 100;
inline constexpr std::size_t CHAT_BATCH_BYTES = 16384;
// The period of the window's turns while notices keep coming.
inline constexpr unsigned CHAT_DRAIN_PERIOD_MS = 50;
// The log, in UTF-16 units as its edit control counts: past CHAT_LOG_KEEP
// its oldest lines go until CHAT_LOG_TRIMMED remain (so trimming is rare).
inline constexpr std::size_t CHAT_LOG_KEEP = 500000;
inline constexpr std::size_t CHAT_LOG_TRIMMED = 375000;

// "… και άλλα {} μηνύματα": what stands for `n` notices the queue dropped.
std::string chat_dropped_text(std::uint64_t n);

struct ChatQueueLimits {
    std::size_t lines = CHAT_QUEUE_LINES;
    std::size_t bytes = CHAT_QUEUE_BYTES;
    std::size_t notice_bytes = CHAT_NOTICE_BYTES;
    std::size_t batch_lines = CHAT_BATCH_LINES;
    std::size_t batch_bytes = CHAT_BATCH_BYTES;
};

// One notice, or a run of receive failures with one reason folded into the
// first of them.
struct QueuedNotice {
    std::uint8_t kind = CHAT_KIND_STATUS;
    std::string text;         // the first notice's text
    std::uint64_t count = 1;  // how many notices it stands for
    bool operator==(const QueuedNotice&) const = default;
};

// What the window's thread takes in one turn.
struct ChatBatch {
    std::uint64_t dropped = 0;  // notices lost to the bounds before these
    std::vector<QueuedNotice> notices;  // oldest first
    bool alert = false;  // show and flash the window: the burst's first text from the peer
    bool burst_over = false;  // nothing waited: no turn is due until a push posts again
};

// Thread-safe. A burst runs from the push that finds no post pending to the
// turn that finds nothing waiting; during it no further post is asked for.
class ChatQueue {
public:
    explicit ChatQueue(ChatQueueLimits limits = {});

    // Keeps the notice (the oldest ones go past the bounds). True when the
    // caller must post the window's message: none is pending.
    bool push(std::uint8_t kind, std::string_view text);
    // The post could not be made: the next push asks again. What waits stays.
    void post_failed();
    // The window's thread: at most one batch's worth, oldest first (at least
    // one notice, however long). When nothing waits, the burst is over.
    ChatBatch take();

private:
    mutable std::mutex m_;
    const ChatQueueLimits limits_;
    std::deque<QueuedNotice> waiting_;
    std::size_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
    bool pending_ = false;
    bool alerted_ = false;
};

// A change to the log's edit control, in its UTF-16 units: first delete
// `trim` units at the start, then replace everything from `from` to the end
// with `text`.
struct ChatLogEdit {
    std::size_t trim = 0;
    std::size_t from = 0;
    std::u16string text;
};

// The window thread's account of its log: how long each line is, and
// whether the last one folds receive failures and may grow.
class ChatLog {
public:
    explicit ChatLog(std::size_t keep = CHAT_LOG_KEEP, std::size_t trimmed = CHAT_LOG_TRIMMED);

    // The lines of a batch at hh:mm: the dropped line first, then each
    // notice; a run of failures continuing the last line replaces it.
    ChatLogEdit add(const ChatBatch& batch, int hour, int minute);
    // One line written by this side (its own text, a send error, the hint).
    ChatLogEdit add_line(std::uint8_t kind, std::string_view text, int hour, int minute);
    // Units in the log.
    std::size_t length() const { return total_; }
    // The control holds another length than expected: from now on its
    // whole text counts as one line.
    void resync(std::size_t units);

private:
    const std::size_t keep_;
    const std::size_t trimmed_;
    std::deque<std::size_t> lines_;
    std::size_t total_ = 0;
    std::optional<QueuedNotice> last_fold_;  // the last line, when it folds failures

    ChatLogEdit write(std::vector<QueuedNotice> items, bool replaces_last, int hour, int minute);
};

}  // namespace vantrel
