/*
 * Keeps the passwords as one encrypted text file and turns it into a map and back. Loading reads
 * the file, decrypts it and parses the text; storing builds the text, encrypts it and writes it.
 * Nothing is cached, so a caller changes an entry by loading, editing and storing the whole map.
 */
#include "viewer/saved.h"

#include <charconv>

#include "ground/files.h"
#include "ground/text.h"
#include "transport/protect.h"
#include "transport/settings.h"

namespace vantrel {

namespace {

std::optional<DeviceId> parse_decimal_id(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // With one plus gone only digits may remain, so "+12" gives 12 while "-12" and "++12" give
    // nothing.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    DeviceId value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string saved_path() { return join_path(data_dir(), SAVED_FILE_NAME); }

}  // namespace

SavedEntries parse_saved_lines(const std::vector<std::string_view>& lines) {
    SavedEntries out;
    for (std::string_view line : lines) {
        // Only the first TAB separates: in a line of 12, TAB, a, TAB, b the ID is 12 and the
        // password keeps its own TAB between a and b.
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const auto id = parse_decimal_id(line.substr(0, tab));
        if (!id) continue;
        const std::string_view password = line.substr(tab + 1);
        if (password.empty()) continue;
        out[*id] = std::string(password);
    }
    return out;
}

std::optional<SavedEntries> parse_saved_text(std::string_view plaintext) {
    if (!is_valid_utf8(plaintext)) return std::nullopt;
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < plaintext.size()) {
        auto end = plaintext.find('\n', start);
        // A last line without LF still counts; start then moves one past the end and stops the
        // loop.
        if (end == std::string_view::npos) end = plaintext.size();
        std::string_view line = plaintext.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty() || lines.front() != "v1") return std::nullopt;
    lines.erase(lines.begin());
    return parse_saved_lines(lines);
}

std::string saved_text(const SavedEntries& entries) {
    std::string out = "v1\n";
    for (const auto& [id, password] : entries) out += std::to_string(id) + "\t" + password + "\n";
    return out;
}

bool savable_password(std::string_view password) {
    return !password.empty() && password.find_first_of("\r\n") == std::string_view::npos;
}

SavedEntries load_saved_entries() {
    auto blob = read_file(saved_path());
    if (!blob) return {};
    auto plain = dpapi_protect(*blob, false);
    if (!plain) return {};
    // The view points into `plain`, which must live until parsing has copied the passwords into
    // the map.
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    return parse_saved_text(text).value_or(SavedEntries{});
}

void store_saved_entries(const SavedEntries& entries) {
    const std::string path = saved_path();
    if (entries.empty()) {
        (void)remove_file(path);
        return;
    }
    const std::string text = saved_text(entries);
    // True encrypts here, and load_saved_entries passes false to decrypt. A failure returns before
    // the old file is touched.
    auto blob = dpapi_protect(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true);
    if (!blob) return;
    if (!create_directories(data_dir())) return;
    (void)write_file_atomic(path, *blob);
}

}  // namespace vantrel
