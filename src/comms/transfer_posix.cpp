// The transfer file system over POSIX calls (the native build and its tests).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "comms/transfer.h"
#include "ground/files.h"
#include "ground/syserr.h"

namespace vantrel {
namespace {

Error fs_error(const char* what, int code) {
    ErrorKind kind = ErrorKind::Other;
    if (code == ENOENT || code == ENOTDIR) kind = ErrorKind::NotFound;
    if (code == EACCES || code == EPERM || code == EROFS) kind = ErrorKind::PermissionDenied;
    if (code == EINTR) kind = ErrorKind::Interrupted;
    Error e = Error::of(kind, std::string(what) + " (" + system_error_text(static_cast<unsigned long>(code)) + ")", code);
    if (code == ENOSPC || code == EDQUOT) return out_of_disk_space(std::move(e));
    return e;
}

class PosixFile final : public TransferFile {
public:
    // Takes over the descriptor, which the destructor closes. Instances travel only inside a
    // unique_ptr, since a copied object would close the same descriptor twice.
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }
    Result<std::size_t> read(std::span<std::uint8_t> into) override {
        const ssize_t n = ::read(fd_, into.data(), into.size());
        if (n < 0) return fail(fs_error("η ανάγνωση του αρχείου απέτυχε", errno));
        return static_cast<std::size_t>(n);
    }
    Result<std::size_t> write(std::span<const std::uint8_t> bytes) override {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) return fail(fs_error("η εγγραφή του αρχείου απέτυχε", errno));
        // A zero count becomes an error to keep the interface's promise, so a caller looping over
        // the remaining bytes cannot spin without progress. An empty span given for a regular file
        // ends here too.
        if (n == 0) return fail(ErrorKind::WriteZero, "η εγγραφή του αρχείου απέτυχε");
        return static_cast<std::size_t>(n);
    }

private:
    int fd_;
};

class PosixTransferFs final : public TransferFs {
public:
    bool exists(const std::string& path) override {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0;
    }
    Result<TransferFileInfo> metadata(const std::string& path) override {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return fail(fs_error("το αρχείο δεν διαβάστηκε", errno));
        return TransferFileInfo{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
    }
    Status create_directories(const std::string& path) override {
        if (auto s = vantrel::create_directories(path); !s)
            return fail(s.error().kind, "ο φάκελος δεν δημιουργήθηκε: " + s.error().text, s.error().os_code);
        return {};
    }
    Result<std::unique_ptr<TransferFile>> create_new(const std::string& path) override {
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) return std::unique_ptr<TransferFile>(new PosixFile(fd));
            if (errno == EINTR) continue;
            if (errno == EEXIST) return std::unique_ptr<TransferFile>();
            return fail(fs_error("το αρχείο δεν δημιουργήθηκε", errno));
        }
    }
    Result<std::unique_ptr<TransferFile>> open_read(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(fs_error("το αρχείο δεν άνοιξε", errno));
        return std::unique_ptr<TransferFile>(new PosixFile(fd));
    }
    Result<bool> rename_no_replace(const std::string& from, const std::string& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) return false;
        return fail(fs_error("η μετονομασία του αρχείου απέτυχε", errno));
    }
    Status remove(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) return fail(fs_error("το αρχείο δεν διαγράφηκε", errno));
        return {};
    }
    std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }
    Result<std::uint64_t> free_space(const std::string& folder) override {
        struct statvfs st{};
        if (::statvfs(folder.c_str(), &st) != 0) return fail(fs_error("ο ελεύθερος χώρος δεν διαβάστηκε", errno));
        return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    }
    Status write_stream(const std::string&, std::string_view, std::string_view) override {
        return fail(ErrorKind::Unsupported, NO_STREAMS_TEXT);
    }
};

}  // namespace

std::shared_ptr<TransferFs> system_transfer_fs() { return std::make_shared<PosixTransferFs>(); }

}  // namespace vantrel
