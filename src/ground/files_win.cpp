// Whole-file helpers over the wide Windows file calls.
#include <windows.h>

#include <atomic>

#include "ground/wide_win.h"
#include "ground/files.h"
#include "ground/syserr.h"

namespace vantrel {
namespace {

// The kind lets callers branch on the outcome while the exact Windows code stays in the Error;
// codes outside the groups below remain Other.
Error file_error(const char* call, const std::string& path, DWORD code) {
    ErrorKind kind = ErrorKind::Other;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
        kind = ErrorKind::NotFound;
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_WRITE_PROTECT)
        kind = ErrorKind::PermissionDenied;
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) kind = ErrorKind::AlreadyExists;
    return Error::of(kind, std::string(call) + " «" + path + "»: " + system_error_text(code), static_cast<int>(code));
}

// Owns one open handle; copying is deleted because two owners would close it twice.
// INVALID_HANDLE_VALUE means nothing is left to close.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    bool close_checked() {
        const BOOL ok = CloseHandle(h_);
        // Cleared even when the close failed, so the destructor does not close the same handle
        // again.
        h_ = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }

private:
    HANDLE h_;
};

Status write_handle(HANDLE h, const std::string& path, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t left = data.size() - done;
        // WriteFile takes a 32-bit length, so large data goes out in pieces: 2.5 GiB becomes 1, 1
        // and 0.5 GiB if each write is taken whole.
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, data.data() + done, chunk, &written, nullptr))
            return fail(file_error("WriteFile", path, GetLastError()));
        // Success with zero bytes would leave `done` unchanged and repeat the loop forever.
        if (written == 0) return fail(ErrorKind::WriteZero, "WriteFile «" + path + "»: δεν γράφτηκε τίποτα");
        done += written;
    }
    return {};
}

// Shared by all threads; the atomic increment hands each call of unique_temp_path a different
// number.
std::atomic<unsigned> temp_counter{0};

}  // namespace

char path_separator() { return '\\'; }

std::string temp_dir() {
    using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
    // Looked up at run time, once, because older Windows versions lack GetTempPath2W and a direct
    // import would stop the program from loading there. Null selects GetTempPathW.
    static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    wchar_t buf[MAX_PATH + 2] = {};
    // Zero means failure, and a buffer that is too small yields the needed size instead of a
    // length; the check on `n` sends both to the fixed folder.
    const DWORD n = get_temp_path2 ? get_temp_path2(MAX_PATH + 1, buf) : GetTempPathW(MAX_PATH + 1, buf);
    std::string dir =
        (n > 0 && n <= MAX_PATH + 1) ? ground::narrow(std::wstring_view(buf, n)) : std::string("C:\\Windows\\Temp");
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}

Result<std::vector<std::uint8_t>> read_file(const std::string& path) {
    Handle h(CreateFileW(ground::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return fail(file_error("CreateFileW", path, GetLastError()));
    std::vector<std::uint8_t> out;
    std::uint8_t buf[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr))
            return fail(file_error("ReadFile", path, GetLastError()));
        // A successful read of zero bytes marks the end of the file; an empty file gives an empty
        // vector.
        if (got == 0) return out;
        out.insert(out.end(), buf, buf + got);
    }
}

namespace {

// Opens `path` for writing with `access`, `share` and `disposition`, writes
// every byte, flushes when asked and reports the error of CloseHandle.
Status write_whole(const std::string& path, DWORD access, DWORD share, DWORD disposition, bool flush,
                   std::span<const std::uint8_t> data) {
    Handle h(CreateFileW(ground::wide(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return fail(file_error("CreateFileW", path, GetLastError()));
    if (auto st = write_handle(h.get(), path, data); !st) return st;
    if (flush && !FlushFileBuffers(h.get())) return fail(file_error("FlushFileBuffers", path, GetLastError()));
    if (!h.close_checked()) return fail(file_error("CloseHandle", path, GetLastError()));
    return {};
}

}  // namespace

Status write_file(const std::string& path, std::span<const std::uint8_t> data) {
    return write_whole(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, false, data);
}

Status write_file_synced(const std::string& path, std::span<const std::uint8_t> data) {
    // Share mode 0 keeps other opens out until the data is flushed and the handle closed.
    return write_whole(path, GENERIC_WRITE, 0, CREATE_ALWAYS, true, data);
}

Status append_file(const std::string& path, std::span<const std::uint8_t> data) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes Windows put each write at the current end of
    // the file; OPEN_ALWAYS creates a missing one.
    return write_whole(path, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS, false, data);
}

Status rename_replace(const std::string& from, const std::string& to) {
    const std::wstring wfrom = ground::wide(from);
    const std::wstring wto = ground::wide(to);
    // A reader (another thread, a virus scanner) that holds the old file
    // open blocks the replacement for a moment only: wait it out, briefly.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD code = GetLastError();
        // Other codes fail at once. Attempts 0 to 40 make 41 tries with 40 sleeps of 25 ms between
        // them, so the calling thread may block for about a second.
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt >= 40)
            return fail(file_error("MoveFileExW", to, code));
        Sleep(25);
    }
}

Status rename_no_replace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (MoveFileExW(ground::wide(from).c_str(), ground::wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    return fail(file_error("MoveFileExW", to, GetLastError()));
}

std::string unique_temp_path(const std::string& path) {
    return path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(temp_counter.fetch_add(1)) + ".tmp";
}

Status write_file_atomic(const std::string& path, std::span<const std::uint8_t> data) {
    // The name only extends `path`, so both files lie in one folder and the rename need not cross
    // volumes, which MoveFileExW refuses without MOVEFILE_COPY_ALLOWED.
    const std::string tmp = unique_temp_path(path);
    Status st = write_whole(tmp, GENERIC_WRITE, 0, CREATE_NEW, true, data);
    // Reached with the new bytes flushed and the handle closed, so `path` keeps its old content
    // until a complete file takes its place.
    if (st) st = rename_replace(tmp, path);
    // The result is ignored so that `st` still carries the error that stopped the write or the
    // rename.
    if (!st) DeleteFileW(ground::wide(tmp).c_str());
    return st;
}

Status remove_file(const std::string& path) {
    if (!DeleteFileW(ground::wide(path).c_str())) return fail(file_error("DeleteFileW", path, GetLastError()));
    return {};
}

Status create_directory(const std::string& path) {
    if (CreateDirectoryW(ground::wide(path).c_str(), nullptr)) return {};
    const DWORD code = GetLastError();
    // A directory that is already there counts as success; a plain file of that name still fails
    // as AlreadyExists.
    if (code == ERROR_ALREADY_EXISTS && is_directory(path)) return {};
    return fail(file_error("CreateDirectoryW", path, code));
}

bool is_directory(const std::string& path) {
    const DWORD attrs = GetFileAttributesW(ground::wide(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace vantrel
