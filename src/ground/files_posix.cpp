// Whole-file helpers over POSIX calls.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "ground/env.h"
#include "ground/files.h"
#include "ground/syserr.h"

namespace vantrel {
namespace {

// Takes the code by value, so building the text cannot disturb it through errno. Codes outside the
// three groups stay Other but keep their number in os_code.
Error file_error(const char* call, const std::string& path, int code) {
    ErrorKind kind = ErrorKind::Other;
    if (code == ENOENT || code == ENOTDIR) kind = ErrorKind::NotFound;
    if (code == EACCES || code == EPERM || code == EROFS) kind = ErrorKind::PermissionDenied;
    if (code == EEXIST) kind = ErrorKind::AlreadyExists;
    return Error::of(kind, std::string(call) + " «" + path + "»: " + system_error_text(code), code);
}

// Owns one descriptor and closes it on every early return. Copying is deleted because two owners
// would close the same number twice; a negative value from a failed open is held but never closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the error of close, which may be the first
    // report of a failed write.
    int close_checked() {
        const int rc = ::close(fd_);
        // Cleared even when close fails, so the destructor cannot close a number that another
        // thread may have been given since.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// write may accept fewer bytes than asked, so the loop goes on from `done` until everything is
// out. An interrupted call is repeated from the same position.
Status write_fd(int fd, const std::string& path, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(file_error("write", path, errno));
        }
        if (n == 0) return fail(ErrorKind::WriteZero, "write «" + path + "»: δεν γράφτηκε τίποτα");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Atomic, so threads asking at the same moment get different numbers.
std::atomic<unsigned> temp_counter{0};

}  // namespace

char path_separator() { return '/'; }

// An unset, empty or non-UTF-8 TMPDIR falls back to /tmp. "/var/tmp//" becomes "/var/tmp", while
// "/" alone is kept.
std::string temp_dir() {
    std::string dir = get_env("TMPDIR").value_or("");
    if (dir.empty()) dir = "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

Result<std::vector<std::uint8_t>> read_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(file_error("open", path, errno));
    std::vector<std::uint8_t> out;
    std::uint8_t buf[16384];
    // Reads until read returns 0 rather than trusting a size asked beforehand, so a file that
    // grows meanwhile is still read to its end.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(file_error("read", path, errno));
        }
        if (n == 0) return out;
        out.insert(out.end(), buf, buf + n);
    }
}

namespace {

// Opens `path` with `flags` (plus write-only), writes every byte, fsyncs when
// asked and reports the error of close.
Status write_whole(const std::string& path, int flags, mode_t mode, bool sync, std::span<const std::uint8_t> data) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec. `mode` counts only when the
    // file is created, and the umask may narrow it.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, mode));
    if (fd.get() < 0) return fail(file_error("open", path, errno));
    if (auto st = write_fd(fd.get(), path, data); !st) return st;
    // Has to come before the close, since fsync needs the open descriptor.
    if (sync && ::fsync(fd.get()) != 0) return fail(file_error("fsync", path, errno));
    if (fd.close_checked() != 0) return fail(file_error("close", path, errno));
    return {};
}

}  // namespace

Status write_file(const std::string& path, std::span<const std::uint8_t> data) {
    // The old content is gone as soon as the open succeeds, so a failed write leaves a short file;
    // write_file_atomic avoids that.
    return write_whole(path, O_CREAT | O_TRUNC, 0600, false, data);
}

Status write_file_synced(const std::string& path, std::span<const std::uint8_t> data) {
    return write_whole(path, O_CREAT | O_TRUNC, 0600, true, data);
}

// Readable by others: it is for records such as known public keys.
Status append_file(const std::string& path, std::span<const std::uint8_t> data) {
    // O_APPEND seeks to the current end at each write, so records added by another process are not
    // overwritten.
    return write_whole(path, O_CREAT | O_APPEND, 0644, false, data);
}

Status rename_replace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(file_error("rename", to, errno));
    return {};
}

namespace {

void sync_folder_of(const std::string& path) {
    const std::string dir = parent_path(path);
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::fsync(fd.get());
}

}  // namespace

Status rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved at once, because later calls may overwrite errno.
        const int code = errno;
        // File systems without RENAME_NOREPLACE: a hard link is never made
        // over an existing name either.
        if (code != EINVAL && code != ENOSYS && code != ENOTSUP) return fail(file_error("renameat2", to, code));
        // link fails with EEXIST when `to` is taken, which file_error turns into AlreadyExists,
        // the same kind as from renameat2.
        if (::link(from.c_str(), to.c_str()) != 0) return fail(file_error("link", to, errno));
        (void)::unlink(from.c_str());
    }
    sync_folder_of(to);
    return {};
}

std::string unique_temp_path(const std::string& path) {
    // In process 812 the first call for "a.txt" gives "a.txt.812-0.tmp". Staying in the same
    // folder keeps the later rename within one file system.
    return path + "." + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1)) + ".tmp";
}

Status write_file_atomic(const std::string& path, std::span<const std::uint8_t> data) {
    const std::string tmp = unique_temp_path(path);
    // O_EXCL refuses a name that already exists instead of truncating it. The sync puts the
    // content on disk before the rename makes it visible under `path`.
    Status st = write_whole(tmp, O_CREAT | O_EXCL, 0600, true, data);
    if (st) st = rename_replace(tmp, path);
    if (!st) ::unlink(tmp.c_str());
    return st;
}

Status remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return fail(file_error("unlink", path, errno));
    return {};
}

Status create_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    const int code = errno;
    // EEXIST is also reported for a plain file of that name, so only a real folder passes.
    if (code == EEXIST && is_directory(path)) return {};
    return fail(file_error("mkdir", path, code));
}

// stat follows symbolic links, so a link to a folder counts. Any failure of stat, not just a
// missing path, gives false.
bool is_directory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vantrel
