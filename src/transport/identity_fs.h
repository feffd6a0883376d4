// The file operations of the identity and the trust store that the shared
// whole-file helpers do not have: a flushed write to a named temporary
// file, a rename over an existing file and an append. Paths are UTF-8
// (wide at the Windows calls). Private to identity.cpp.
#pragma once

#include <string>
#include <string_view>

#include "transport/error.h"

namespace vantrel::identity_fs {

// Creates or truncates the file, writes every byte and flushes it to disk.
Status write_file_synced(const std::string& path, std::string_view bytes);

// Appends the bytes in one write, creating the file when missing.
Status append_file(const std::string& path, std::string_view bytes);

// Renames `from` to `to`, replacing `to` when it exists.
Status rename_replace(const std::string& from, const std::string& to);

}  // namespace vantrel::identity_fs
