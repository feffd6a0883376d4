/*
 * Handles paths as plain text and adapts the std::string_view overloads to the byte-span ones,
 * which do the actual I/O. create_directories climbs with parent_path until it meets an existing
 * folder or an empty parent, then creates the missing folders on the way back down. join_path and
 * parent_path share one separator test, so both accept '/' besides the platform's own separator.
 */
#include "ground/files.h"

namespace vantrel {
namespace {

bool is_separator(char c) { return c == '/' || c == path_separator(); }

}  // namespace

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (is_separator(dir.back())) return dir + name;
    return dir + path_separator() + name;
}

std::string parent_path(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1])) --end;  // trailing separators
    while (end > 0 && !is_separator(path[end - 1])) --end;  // the last name
    if (end == 0) return {};
    // Kept for roots: "/a" brings end down to 0, and sep_end 1 still gives "/". For "/a/b" end
    // goes from 3 to 2, giving "/a".
    const std::size_t sep_end = end;
    while (end > 0 && is_separator(path[end - 1])) --end;
    // The root itself ("/", "C:\") keeps its separator.
    if (end == 0 || (end == 2 && path[1] == ':')) return path.substr(0, sep_end);
    return path.substr(0, end);
}

Status write_file(const std::string& path, std::string_view data) {
    return write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Status write_file_atomic(const std::string& path, std::string_view data) {
    return write_file_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Status write_file_synced(const std::string& path, std::string_view data) {
    return write_file_synced(path, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Status append_file(const std::string& path, std::string_view data) {
    return append_file(path, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Result<std::string> read_file_text(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes) return fail(bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

Status create_directories(const std::string& path) {
    if (path.empty() || is_directory(path)) return {};
    const std::string parent = parent_path(path);
    if (!parent.empty() && parent != path) {
        if (auto st = create_directories(parent); !st) return st;
    }
    // A folder that another caller created since the check above still counts as success.
    return create_directory(path);
}

}  // namespace vantrel
