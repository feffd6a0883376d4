/*
 * Creates a folder together with its missing parents and turns the outcome into a Status; a folder
 * that already exists is a success. Failures keep the system's error number, and path_text
 * supplies the path for their message by copying its UTF-8 bytes into a plain string.
 */
#include "transport/identity_fs.h"

#include <system_error>

namespace vantrel::identity_fs {

std::string path_text(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

Status create_directories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!ec) return {};
    ErrorKind kind = ErrorKind::Other;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
        kind = ErrorKind::PermissionDenied;
    } else if (ec == std::errc::no_such_file_or_directory) {
        kind = ErrorKind::NotFound;
    }
    return fail(kind,
                "δεν ήταν δυνατή η δημιουργία του φακέλου " + path_text(path) +
                    " (σφάλμα συστήματος " + std::to_string(ec.value()) + ")",
                ec.value());
}

}  // namespace vantrel::identity_fs
