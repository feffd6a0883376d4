// Whole-file helpers over the wide Windows file calls.
#include <windows.h>

#include <atomic>

#include "transport/files.h"

namespace vantrel {
namespace {

// Asks for the length first, then converts into a buffer of exactly that size. No terminator is
// counted: the two bytes of "é" give n = 1. A failed conversion yields an empty string, as empty
// input does.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* w, std::size_t len) {
    if (len == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    return out;
}

std::string system_message(DWORD code) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the call stores a pointer to its own buffer through this argument,
    // hence the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, since
    // no arguments are given for them.
    const DWORD len = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (len > 0 && buf) text = narrow(buf, len);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

Error file_error(const char* call, const std::string& path, DWORD code) {
    ErrorKind kind = ErrorKind::Other;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
        kind = ErrorKind::NotFound;
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_WRITE_PROTECT)
        kind = ErrorKind::PermissionDenied;
    return Error::of(kind, std::string(call) + " «" + path + "»: " + system_message(code), static_cast<int>(code));
}

// Owns one file handle. INVALID_HANDLE_VALUE marks "nothing to close", which is also what
// CreateFileW returns on failure, so a failed open can be wrapped first and tested afterwards.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    // Closes early so that a failing close can be reported; the destructor would drop the error.
    // The member is reset even on failure, so the destructor does not close it again.
    bool close_checked() {
        const BOOL ok = CloseHandle(h_);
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
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB becomes 1, 1 and 0.5 GiB.
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, data.data() + done, chunk, &written, nullptr))
            return fail(file_error("WriteFile", path, GetLastError()));
        if (written == 0) return fail(ErrorKind::WriteZero, "WriteFile «" + path + "»: wrote nothing");
        done += written;
    }
    return {};
}

std::atomic<unsigned> temp_counter{0};

}  // namespace

char path_separator() { return '\\'; }

std::string temp_dir() {
    using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
    // Looked up once at run time because older Windows lacks GetTempPath2W, and linking to it
    // directly would stop the program from loading there.
    static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    wchar_t buf[MAX_PATH + 2] = {};
    const DWORD n = get_temp_path2 ? get_temp_path2(MAX_PATH + 1, buf) : GetTempPathW(MAX_PATH + 1, buf);
    // A result above the buffer size is the length that would have been needed, not text, so it
    // takes the fallback as zero does. The trimming below stops at three characters to keep a root
    // such as "C:\" intact.
    std::string dir = (n > 0 && n <= MAX_PATH + 1) ? narrow(buf, n) : std::string("C:\\Windows\\Temp");
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}

Result<std::vector<std::uint8_t>> read_file(const std::string& path) {
    Handle h(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return fail(file_error("CreateFileW", path, GetLastError()));
    std::vector<std::uint8_t> out;
    std::uint8_t buf[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr))
            return fail(file_error("ReadFile", path, GetLastError()));
        if (got == 0) return out;
        out.insert(out.end(), buf, buf + got);
    }
}

// CREATE_ALWAYS empties an existing file before the first byte is written, so a failure midway
// leaves it truncated or partial. Use write_file_atomic where the old content must survive.
Status write_file(const std::string& path, std::span<const std::uint8_t> data) {
    Handle h(CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return fail(file_error("CreateFileW", path, GetLastError()));
    if (auto st = write_handle(h.get(), path, data); !st) return st;
    if (!h.close_checked()) return fail(file_error("CloseHandle", path, GetLastError()));
    return {};
}

Status write_file_atomic(const std::string& path, std::span<const std::uint8_t> data) {
    // Stays in the target's folder so that the move remains on one volume. Process ID and counter
    // keep concurrent writers apart: "a.txt" in process 1234 first becomes "a.txt.1234-0.tmp".
    const std::string tmp = path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(temp_counter.fetch_add(1)) + ".tmp";
    const std::wstring wtmp = widen(tmp);
    Status st = [&]() -> Status {
        Handle h(CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.get() == INVALID_HANDLE_VALUE) return fail(file_error("CreateFileW", tmp, GetLastError()));
        if (auto w = write_handle(h.get(), tmp, data); !w) return w;
        // Flushed before the move, so that the final name is not given to data still waiting in
        // the cache.
        if (!FlushFileBuffers(h.get())) return fail(file_error("FlushFileBuffers", tmp, GetLastError()));
        // Has to come before the move: the file was opened without sharing, so our own open handle
        // would block it.
        if (!h.close_checked()) return fail(file_error("CloseHandle", tmp, GetLastError()));
        // A reader (another thread, a virus scanner) that holds the old file
        // open blocks the replacement for a moment only: wait it out, briefly.
        const std::wstring wpath = widen(path);
        for (int attempt = 0;; ++attempt) {
            if (MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return {};
            const DWORD code = GetLastError();
            // Attempts run from 0 to 40: 41 tries with 40 sleeps of 25 ms between them, about one
            // second in all. Other errors give up at once.
            if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt >= 40)
                return fail(file_error("MoveFileExW", path, code));
            Sleep(25);
        }
    }();
    if (!st) DeleteFileW(wtmp.c_str());
    return st;
}

Status remove_file(const std::string& path) {
    if (!DeleteFileW(widen(path).c_str())) return fail(file_error("DeleteFileW", path, GetLastError()));
    return {};
}

Status create_directory(const std::string& path) {
    if (CreateDirectoryW(widen(path).c_str(), nullptr)) return {};
    const DWORD code = GetLastError();
    // The same code comes back when a plain file has the name, so only a real directory counts as
    // success.
    if (code == ERROR_ALREADY_EXISTS && is_directory(path)) return {};
    return fail(file_error("CreateDirectoryW", path, code));
}

bool is_directory(const std::string& path) {
    const DWORD attrs = GetFileAttributesW(widen(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a directory.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace vantrel
