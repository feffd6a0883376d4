// Small whole-file operations for the identity and the trust store, with the
// system's error code kept. Wide paths on Windows (user folders have Greek
// names). Private to identity.cpp.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "transport/error.h"

namespace vantrel::identity_fs {

// The whole file as bytes. A file (or folder on the way) that does not exist
// is an error of kind NotFound; every other failure keeps its own kind.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates the file, writes every byte and flushes it to disk.
Status write_file_synced(const std::filesystem::path& path, std::span<const char> bytes);

// Appends the bytes in one write, creating the file when missing.
Status append_file(const std::filesystem::path& path, std::span<const char> bytes);

// Renames `from` to `to`, replacing `to` when it exists.
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the folder and its missing parents; an existing folder is success.
Status create_directories(const std::filesystem::path& path);

// The path as UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& path);

}  // namespace vantrel::identity_fs
