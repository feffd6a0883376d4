/*
 * Writes, appends and renames files through POSIX calls, reporting failures with a message, an
 * error kind and the errno value. Both writing functions wrap the descriptor in an Fd, pass it to
 * write_every_byte and then close it explicitly, so that a late error is still seen.
 * write_file_synced also flushes before closing, which readies its file for being moved into place
 * by rename_replace.
 */
#include <cerrno>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transport/identity_fs.h"

namespace vantrel::identity_fs {
namespace {

ErrorKind kind_of_errno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR: return ErrorKind::NotFound;  // a file on the way: nothing can be there
        case EACCES:
        case EPERM: return ErrorKind::PermissionDenied;
        case EINTR: return ErrorKind::Interrupted;
        default: return ErrorKind::Other;
    }
}

Error file_error(const char* what, const std::string& path, int e) {
    return Error::of(kind_of_errno(e),
                     std::string(what) + " " + path + " (σφάλμα συστήματος " +
                         std::to_string(e) + ")",
                     e);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now so that a failing close is reported.
    int close_now() {
        const int r = ::close(fd_);
        // Reset even when close fails: the number may since belong to another file, which the
        // destructor must not close.
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// Carries on after short writes and after EINTR. Its errors have an empty text; the callers build
// the message from their path and os_code.
Status write_every_byte(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(kind_of_errno(errno), "", errno);
        }
        if (n == 0) return fail(ErrorKind::WriteZero, "", 0);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Status write_file_synced(const std::string& path, std::string_view bytes) {
    const char* what = "δεν ήταν δυνατή η εγγραφή του";
    // Mode 0600 keeps a new file private to its owner, but it applies only when open creates the
    // file; an existing one keeps its mode.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(file_error(what, path, errno));
    if (auto st = write_every_byte(fd.get(), bytes); !st) {
        return fail(file_error(what, path, st.error().os_code));
    }
    if (::fsync(fd.get()) != 0) return fail(file_error(what, path, errno));
    if (fd.close_now() != 0) return fail(file_error(what, path, errno));
    return {};
}

Status append_file(const std::string& path, std::string_view bytes) {
    const char* what = "δεν ήταν δυνατή η εγγραφή του";
    // O_APPEND puts each write at the current end, even if another process has added to the file
    // meanwhile.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(file_error(what, path, errno));
    if (auto st = write_every_byte(fd.get(), bytes); !st) {
        return fail(file_error(what, path, st.error().os_code));
    }
    if (fd.close_now() != 0) return fail(file_error(what, path, errno));
    return {};
}

Status rename_replace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return fail(file_error("δεν ήταν δυνατή η μετονομασία σε", to, errno));
    }
    return {};
}

}  // namespace vantrel::identity_fs
