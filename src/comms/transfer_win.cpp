// The transfer file system over the wide Windows file calls.
#include <windows.h>

#include "comms/transfer.h"
#include "drawing/wide.h"
#include "ground/files.h"
#include "ground/syserr.h"

namespace vantrel {
namespace {

Error fs_error(const char* what, DWORD code) {
    ErrorKind kind = ErrorKind::Other;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorKind::NotFound;
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_WRITE_PROTECT)
        kind = ErrorKind::PermissionDenied;
    Error e = Error::of(kind, std::string(what) + " (" + system_error_text(code) + ")", static_cast<int>(code));
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
        return out_of_disk_space(std::move(e));
    return e;
}

class WinFile final : public TransferFile {
public:
    // Takes over an open handle; callers check for INVALID_HANDLE_VALUE before they construct
    // this, and the destructor closes it.
    explicit WinFile(HANDLE h) : h_(h) {}
    ~WinFile() override { CloseHandle(h_); }
    Result<std::size_t> read(std::span<std::uint8_t> into) override {
        DWORD got = 0;
        // ReadFile counts in 32 bits. A plain cast of a 4 GiB span would give 0, and the empty
        // read would look like the end of the file, so one call asks for at most 1 GiB (1073741824
        // bytes). Reading less than the span holds is within the interface's contract.
        const DWORD want = into.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(into.size());
        if (!ReadFile(h_, into.data(), want, &got, nullptr))
            return fail(fs_error("η ανάγνωση του αρχείου απέτυχε", GetLastError()));
        return static_cast<std::size_t>(got);
    }
    Result<std::size_t> write(std::span<const std::uint8_t> bytes) override {
        DWORD done = 0;
        // The same 1 GiB limit as in read; the caller learns from the returned count how much is
        // left to write.
        const DWORD want = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        if (!WriteFile(h_, bytes.data(), want, &done, nullptr))
            return fail(fs_error("η εγγραφή του αρχείου απέτυχε", GetLastError()));
        // Success with nothing written is turned into an error, because the interface promises
        // progress whenever a write succeeds.
        if (done == 0) return fail(ErrorKind::WriteZero, "η εγγραφή του αρχείου απέτυχε");
        return static_cast<std::size_t>(done);
    }

private:
    HANDLE h_;
};

// Delete sharing matters as much as read and write: without it, a file could not be renamed or
// removed while one of these handles is still open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WinTransferFs final : public TransferFs {
public:
    bool exists(const std::string& path) override {
        // The name itself, not what a link points to: a dangling link
        // still takes the name.
        return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    Result<TransferFileInfo> metadata(const std::string& path) override {
        HANDLE h = CreateFileW(to_wide(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(fs_error("το αρχείο δεν διαβάστηκε", GetLastError()));
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL ok = GetFileInformationByHandle(h, &info);
        const DWORD code = GetLastError();
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (!ok) return fail(fs_error("το αρχείο δεν διαβάστηκε", code));
        TransferFileInfo out;
        out.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && type == FILE_TYPE_DISK;
        out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        return out;
    }
    Status create_directories(const std::string& path) override {
        if (auto s = vantrel::create_directories(path); !s)
            return fail(s.error().kind, "ο φάκελος δεν δημιουργήθηκε: " + s.error().text, s.error().os_code);
        return {};
    }
    Result<std::unique_ptr<TransferFile>> create_new(const std::string& path) override {
        HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<TransferFile>(new WinFile(h));
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::unique_ptr<TransferFile>();
        return fail(fs_error("το αρχείο δεν δημιουργήθηκε", code));
    }
    Result<std::unique_ptr<TransferFile>> open_read(const std::string& path) override {
        HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(fs_error("το αρχείο δεν άνοιξε", GetLastError()));
        return std::unique_ptr<TransferFile>(new WinFile(h));
    }
    Result<bool> rename_no_replace(const std::string& from, const std::string& to) override {
        // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
        if (MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), 0)) return true;
        const DWORD code = GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
        return fail(fs_error("η μετονομασία του αρχείου απέτυχε", code));
    }
    Status remove(const std::string& path) override {
        if (!DeleteFileW(to_wide(path).c_str())) return fail(fs_error("το αρχείο δεν διαγράφηκε", GetLastError()));
        return {};
    }
    std::uint32_t process_id() override { return static_cast<std::uint32_t>(GetCurrentProcessId()); }
    Result<std::uint64_t> free_space(const std::string& folder) override {
        ULARGE_INTEGER available{};
        if (!GetDiskFreeSpaceExW(to_wide(folder).c_str(), &available, nullptr, nullptr))
            return fail(fs_error("ο ελεύθερος χώρος δεν διαβάστηκε", GetLastError()));
        return static_cast<std::uint64_t>(available.QuadPart);
    }
    Status write_stream(const std::string& path, std::string_view stream, std::string_view content) override {
        const std::wstring base = to_wide(path);
        // Only a volume that says it keeps named streams gets one: on FAT the
        // name is invalid, and elsewhere (Wine) "file:stream" would become a
        // second file beside the first. Opening the file first also keeps a
        // file that is gone from being made again by its stream.
        HANDLE file_handle = CreateFileW(base.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file_handle == INVALID_HANDLE_VALUE)
            return fail(fs_error("η σήμανση του αρχείου απέτυχε", GetLastError()));
        DWORD flags = 0;
        const BOOL known = GetVolumeInformationByHandleW(file_handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
        const DWORD code = GetLastError();
        CloseHandle(file_handle);
        if (!known) return fail(fs_error("η σήμανση του αρχείου απέτυχε", code));
        if ((flags & FILE_NAMED_STREAMS) == 0) return fail(ErrorKind::Unsupported, NO_STREAMS_TEXT);
        const std::wstring name = base + L":" + to_wide(stream);
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(fs_error("η σήμανση του αρχείου απέτυχε", GetLastError()));
        WinFile file(h);
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
        while (!bytes.empty()) {
            auto n = file.write(bytes);
            if (!n) return fail(n.error());
            bytes = bytes.subspan(*n);
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<TransferFs> system_transfer_fs() { return std::make_shared<WinTransferFs>(); }

}  // namespace vantrel
