// The service's and the agent's short trace: one time-stamped line per
// event in "Vantrel-status.txt" directly in the program-data folder, only
// the newest 40 lines kept, so the file never grows. The main window shows
// its last line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ground/clock.h"

namespace vantrel {

inline constexpr std::size_t STATUS_LOG_LINES = 40;

// program_data_dir() joined with "Vantrel-status.txt": the same file for the
// service, its agent and the main window.
std::string status_log_path();

// "YYYY-MM-DD hh:mm:ss text", the text unchanged.
std::string format_status_line(const LocalTime& at, std::string_view text);

// The file's new content after adding `line` to `old` (the old content, or ""
// when it could not be read as UTF-8): lines split at LF (a CR before it
// dropped), the last 40 kept, each ended by CR LF. A line end inside `line`
// makes two lines, counted as such.
std::string status_log_with(std::string_view old, std::string_view line);

// The last line of `content` without its line end; none for no text.
std::optional<std::string> status_log_last_line(std::string_view content);

// Adds a line stamped with the local time now. Every failure is ignored:
// a trace must never stop the service or the agent.
void append_status_log(std::string_view text);
// The same for the log file at `path`.
void append_status_log_to(const std::string& path, std::string_view text);

// The file's last line, or none when it cannot be read or holds no line.
std::optional<std::string> last_status_line();
std::optional<std::string> last_status_line_of(const std::string& path);

}  // namespace vantrel
