// Small whole-file helpers. Paths are UTF-8 everywhere in the program and
// become UTF-16 only at the Windows calls, so user folders with Greek names
// work; files are always read and written as bytes (no newline translation).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ground/error.h"

namespace vantrel {

// '\\' on Windows, '/' elsewhere.
char path_separator();

// `dir` joined with `name`; an empty `dir` gives `name` alone (a path
// relative to the current folder), a trailing separator is not doubled.
std::string join_path(const std::string& dir, const std::string& name);

// The folder part of `path` without the trailing separator, or "" when the
// path names no folder.
std::string parent_path(const std::string& path);

// The system's folder for temporary files (GetTempPath2W/GetTempPathW;
// TMPDIR or /tmp natively), without a trailing separator.
std::string temp_dir();

// The whole file. A missing file (or folder on its way) is NotFound.
Result<std::vector<std::uint8_t>> read_file(const std::string& path);
// The same as a string of bytes (no decoding).
Result<std::string> read_file_text(const std::string& path);

// A name beside `path` that no other call of this or any other process
// running now gives: `path`, the process ID, a per-process count, ".tmp".
std::string unique_temp_path(const std::string& path);

// Creates or truncates `path` and writes `data`. The folder must exist.
Status write_file(const std::string& path, std::span<const std::uint8_t> data);
Status write_file(const std::string& path, std::string_view data);

// Writes `data` to a temporary file beside `path`, flushes it and renames it
// over `path`, so readers see the old content or the new, never a part.
// The folder must exist; the temporary file is removed on failure.
Status write_file_atomic(const std::string& path, std::span<const std::uint8_t> data);
Status write_file_atomic(const std::string& path, std::string_view data);

// Creates or truncates `path`, writes `data` and flushes it to the disk
// before closing, so a rename_replace that follows publishes whole content.
// Use it for a temporary file of a fixed name that a later call renames.
Status write_file_synced(const std::string& path, std::span<const std::uint8_t> data);
Status write_file_synced(const std::string& path, std::string_view data);

// Appends `data` at the end of `path`, creating the file when missing. The
// file is not flushed: for records that may be lost but never half-kept.
Status append_file(const std::string& path, std::span<const std::uint8_t> data);
Status append_file(const std::string& path, std::string_view data);

// Renames `from` to `to` in the same folder, replacing `to` when it exists.
// On Windows a reader that holds `to` open delays it for a moment only (it is
// retried for about a second). `from` is left in place on failure.
Status rename_replace(const std::string& from, const std::string& to);

// Renames `from` to `to` in the same folder only when `to` does not exist,
// atomically: of several callers racing for one `to`, exactly one wins and
// the others get an error of kind AlreadyExists with `from` left in place.
// On POSIX the folder is then synced, so the new name survives a crash (a
// failure of that sync is not reported: the rename itself has happened).
Status rename_no_replace(const std::string& from, const std::string& to);

// Deletes a file; a missing one is an error of kind NotFound, which callers
// that only want it gone may ignore.
Status remove_file(const std::string& path);

// Creates the folder and every missing parent; an existing folder is fine,
// an existing file in the way is an error. "" is the current folder: success.
Status create_directories(const std::string& path);

// Creates one folder whose parent exists; an existing folder is fine.
Status create_directory(const std::string& path);

// True when `path` names an existing folder.
bool is_directory(const std::string& path);

}  // namespace vantrel
