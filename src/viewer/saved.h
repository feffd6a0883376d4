// Remembered permanent passwords of hosts reached by device ID: the file
// saved.bin of the data folder, protected with the user's DPAPI scope.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/device_id.h"

namespace vantrel {

// Device ID to password, in ascending ID order.
using SavedEntries = std::map<DeviceId, std::string>;

inline constexpr const char* SAVED_FILE_NAME = "saved.bin";

// The entry lines after "v1": "ID<TAB>password" with the ID in decimal (a
// leading "+" allowed, no overflow) and a non-empty password that may hold
// TABs; any other line is skipped; a later line of the same ID wins.
SavedEntries parse_saved_lines(const std::vector<std::string_view>& lines);

// The whole plaintext: UTF-8, LF or CR LF lines, "v1" first; anything else
// gives nothing.
std::optional<SavedEntries> parse_saved_text(std::string_view plaintext);

// "v1\n" and "ID\tpassword\n" per entry in ID order.
std::string saved_text(const SavedEntries& entries);

// Whether a password can stand in the file and be read back as it is: a CR
// or LF inside it would end or cut its line.
bool savable_password(std::string_view password);

// The entries of saved.bin; any problem (no file, not ours, damaged, another
// user's) gives an empty map.
SavedEntries load_saved_entries();

// Replaces saved.bin with the entries (an empty map deletes it). The new
// file goes through a temporary one and a rename, so a failed or torn write
// leaves the old file whole. Failures are silent.
void store_saved_entries(const SavedEntries& entries);

}  // namespace vantrel
