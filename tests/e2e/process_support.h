// What the native end-to-end tests share: children under Wine killed and
// reaped on every exit path, a reader of their output with bounded waits,
// and the check that Wine runs only inside the test network namespace.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ground/error.h"

extern char** environ;

namespace vantrel::e2e {

using namespace std::chrono_literals;

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Wine maps the Unix root to drive Z:.
inline std::string windows_path(const std::string& unix_path) {
    std::string out = "Z:" + unix_path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// Why this process may not start Wine here, or nothing when it may: the
// program announces itself on every network it sees, so only a namespace
// with loopback alone will do.
inline std::optional<std::string> outside_test_namespace() {
    const char* flag = std::getenv("VANTREL_IN_NETNS");
    if (flag == nullptr || std::string(flag) != "1")
        return "VANTREL_IN_NETNS is not 1: run this test through tools/in-netns (./build.sh test does)";
    std::istringstream dev(read_file("/proc/self/net/dev"));
    std::string line;
    int row = 0;
    while (std::getline(dev, line)) {
        if (++row <= 2) continue;  // two header lines
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != "lo") return "the network namespace has the interface " + name + " besides lo";
    }
    return std::nullopt;
}

// A child process, killed and reaped when the object goes.
class Child {
public:
    // stdout into `out_fd` (closed here), stderr into the file `err_path`.
    static Result<std::unique_ptr<Child>> start(const std::vector<std::string>& argv,
                                                const std::map<std::string, std::string>& env, int out_fd,
                                                const std::string& err_path) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
        }
        for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out_fd);
        if (rc != 0) return fail(ErrorKind::Other, "posix_spawnp " + argv[0] + ": " + std::strerror(rc));
        auto c = std::unique_ptr<Child>(new Child());
        c->pid_ = pid;
        return c;
    }
    ~Child() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    Child() = default;
    pid_t pid_ = -1;
};

// Collects what a child writes to a pipe, on a thread of its own. Wine's
// server may keep the pipe open after the child is gone, so the thread
// polls and stops when asked rather than waiting for the end of the pipe.
class PipeReader {
public:
    PipeReader() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        thread_ = std::thread([this] { run(); });
    }
    ~PipeReader() {
        stop_ = true;
        thread_.join();
        close(read_fd_);
    }
    // The write end for the child (Child::start closes it).
    int take_write_end() { return std::exchange(write_fd_, -1); }

    std::string text() {
        std::lock_guard l(m_);
        return text_;
    }
    bool wait_for(const std::string& needle, std::chrono::milliseconds timeout) { return wait_count(needle, 1, timeout); }
    // Waits until `needle` occurs at least `n` times.
    bool wait_count(const std::string& needle, std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock l(m_);
        return changed_.wait_for(l, timeout, [&] { return count_locked(needle) >= n; });
    }
    std::size_t count(const std::string& needle) {
        std::lock_guard l(m_);
        return count_locked(needle);
    }

private:
    std::size_t count_locked(const std::string& needle) const {
        std::size_t n = 0;
        for (std::size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
        return n;
    }
    void run() {
        char buf[4096];
        while (!stop_) {
            pollfd p{read_fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(read_fd_, buf, sizeof buf);
            if (n <= 0) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            std::lock_guard l(m_);
            text_.append(buf, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
    }

    int read_fd_ = -1, write_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable changed_;
    std::string text_;
    std::thread thread_;
};

}  // namespace vantrel::e2e
