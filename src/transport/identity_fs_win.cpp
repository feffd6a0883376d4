/*
 * Turns UTF-8 paths into wide Win32 calls that replace, extend or rename a file, and turns their
 * failures into errors. Both writers open a Handle, push the bytes through one shared loop and let
 * the destructor close the file. The replacing write also flushes to disk before it reports
 * success; the append returns without a flush. Errors travel through the thread's last-error
 * value, so it has to be read before another system call can change it.
 */
#include <windows.h>

#include <algorithm>

#include "transport/identity_fs.h"

namespace vantrel::identity_fs {
namespace {

ErrorKind kind_of_win32(DWORD e) {
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ErrorKind::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return ErrorKind::PermissionDenied;
        default: return ErrorKind::Other;
    }
}

// The first call only measures, the second fills the buffer. Because the length is passed, no
// terminator is counted; a failed measurement yields an empty string.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

Error file_error(const char* what, const std::string& path, DWORD e) {
    return Error::of(kind_of_win32(e),
                     std::string(what) + " " + path + " (σφάλμα συστήματος " +
                         std::to_string(e) + ")",
                     static_cast<int>(e));
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// Writes in pieces so no single call exceeds what a DWORD counts.
bool write_every_byte(HANDLE h, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Pieces are at most 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5 GiB if no write falls short.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(h, bytes.data() + done, want, &wrote, nullptr)) return false;
        if (wrote == 0) {
            // Callers build their error from GetLastError, which a successful call with no
            // progress would not have set.
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += wrote;
    }
    return true;
}

}  // namespace

Status write_file_synced(const std::string& path, std::string_view bytes) {
    const char* what = "δεν ήταν δυνατή η εγγραφή του";
    Handle h(CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(file_error(what, path, GetLastError()));
    // FlushFileBuffers runs only after a complete write, and the error is built before h closes
    // the file.
    if (!write_every_byte(h.get(), bytes) || !FlushFileBuffers(h.get())) {
        return fail(file_error(what, path, GetLastError()));
    }
    return {};
}

Status append_file(const std::string& path, std::string_view bytes) {
    const char* what = "δεν ήταν δυνατή η εγγραφή του";
    Handle h(CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(file_error(what, path, GetLastError()));
    if (!write_every_byte(h.get(), bytes)) return fail(file_error(what, path, GetLastError()));
    return {};
}

Status rename_replace(const std::string& from, const std::string& to) {
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(file_error("δεν ήταν δυνατή η μετονομασία σε", to, GetLastError()));
    }
    return {};
}

}  // namespace vantrel::identity_fs
