#include "service/status_log.h"

#include <cstdio>
#include <vector>

#include "ground/files.h"
#include "ground/text.h"
#include "service/paths.h"

namespace vantrel {

namespace {

std::optional<std::string> read_utf8(const std::string& path) {
    Result<std::string> text = read_file_text(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace

std::string status_log_path() { return join_path(program_data_dir(), "Vantrel-status.txt"); }

std::string format_status_line(const LocalTime& at, std::string_view text) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", at.year, at.month, at.day, at.hour, at.minute,
                  at.second);
    return std::string(stamp) + std::string(text);
}

// The collected pieces are views into `old` and `line`, so both must stay alive until the result
// is built.
std::string status_log_with(std::string_view old, std::string_view line) {
    std::vector<std::string_view> lines;
    auto split_into = [&lines](std::string_view text) {
        while (!text.empty()) {
            const std::size_t lf = text.find('\n');
            std::string_view one = text.substr(0, lf);
            // A CR is part of the line end only before an LF; at the end of unterminated text it
            // stays.
            if (lf != std::string_view::npos && one.ends_with('\r')) one.remove_suffix(1);
            lines.push_back(one);
            if (lf == std::string_view::npos) break;
            text.remove_prefix(lf + 1);
        }
    };
    split_into(old);
    // The new line is one event even when it is empty, so it always counts.
    const std::size_t before = lines.size();
    split_into(line);
    if (lines.size() == before) lines.push_back({});
    // With 40 old lines and one new, 41 are collected and first is 1, so the oldest is dropped.
    const std::size_t first = lines.size() > STATUS_LOG_LINES ? lines.size() - STATUS_LOG_LINES : 0;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        out += lines[i];
        out += "\r\n";
    }
    return out;
}

std::optional<std::string> status_log_last_line(std::string_view content) {
    if (content.empty()) return std::nullopt;
    std::string_view body = content;
    // Only one line end is taken off: "a\r\nb\r\n" gives "b", while "a\r\n\r\n" gives an empty
    // last line, which differs from none.
    if (body.ends_with('\n')) body.remove_suffix(1);
    const std::size_t lf = body.rfind('\n');
    std::string_view last = lf == std::string_view::npos ? body : body.substr(lf + 1);
    if (content.ends_with('\n') && last.ends_with('\r')) last.remove_suffix(1);
    return std::string(last);
}

void append_status_log(std::string_view text) { append_status_log_to(status_log_path(), text); }

void append_status_log_to(const std::string& path, std::string_view text) {
    const std::string old = read_utf8(path).value_or("");
    // Through a temporary file and a rename, so a reader never sees half a
    // file and a name planted beforehand is replaced, not written through.
    (void)write_file_atomic(path, status_log_with(old, format_status_line(local_time_now(), text)));
}

std::optional<std::string> last_status_line() { return last_status_line_of(status_log_path()); }

std::optional<std::string> last_status_line_of(const std::string& path) {
    std::optional<std::string> text = read_utf8(path);
    if (!text) return std::nullopt;
    return status_log_last_line(*text);
}

}  // namespace vantrel
