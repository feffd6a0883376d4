// Vantrel.exe started by a Windows test binary on the same display, and what
// a scripted host received from it.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <vector>

#include <gtest/gtest.h>

#include "drawing/wide.h"
#include "ground/files.h"
#include "transport/protocol.h"

namespace vantrel::e2e {

// Messages a scripted host read, waited for with a bound.
struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Message> messages;
    // Empty until the host's script has an outcome for the viewer's proof, then whether it was
    // right. The script sets it directly, not through add(), so writer and reader must both hold
    // m.
    std::optional<bool> proof_ok;

    void add(Message msg) {
        std::lock_guard l(m);
        messages.push_back(std::move(msg));
        cv.notify_all();
    }
    // Checks all messages so far, so one that came before the call counts too. The predicate runs
    // with m held: calling add() or copy() on the same object from inside it would deadlock.
    bool wait(const std::function<bool(const std::vector<Message>&)>& pred, std::chrono::seconds t = std::chrono::seconds(20)) {
        std::unique_lock l(m);
        return cv.wait_for(l, t, [&] { return pred(messages); });
    }
    // Gives the test its own snapshot, which it can walk without the lock while the host's thread
    // goes on appending.
    std::vector<Message> copy() {
        std::lock_guard l(m);
        return messages;
    }
};

// Why this process must not reach beyond loopback here, or none inside
// tools/in-netns: its flag set and no network interface but loopback.
inline std::optional<std::string> outside_test_namespace() {
    wchar_t flag[8] = {};
    const DWORD n = GetEnvironmentVariableW(L"VANTREL_IN_NETNS", flag, 8);
    // The call returns the length without the terminator, 0 when the variable is unset, so only
    // exactly "1" passes; "10" gives 2 and is refused.
    if (n != 1 || flag[0] != L'1') return "VANTREL_IN_NETNS is not 1: run this test through tools/in-netns";
    ULONG size = 16 * 1024;
    std::vector<std::uint8_t> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // On overflow the call writes the size it needs into size, and the next round allocates that
    // much. The list can grow between calls, hence several tries; rc starts as overflow so that
    // the first round runs.
    for (int i = 0; i < 4 && rc == ERROR_BUFFER_OVERFLOW; ++i) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc == ERROR_NO_DATA) return std::nullopt;
    if (rc != ERROR_SUCCESS) return "the network interfaces cannot be listed: " + std::to_string(rc);
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next)
        if (a->IfType != IF_TYPE_SOFTWARE_LOOPBACK)
            return "the network interface " + std::string(a->AdapterName) + " is there besides loopback";
    return std::nullopt;
}

// "Z:\..." for a path of the Linux file system.
inline std::wstring windows_path(const std::string& unix_path) {
    // The path must be absolute: /tmp/a becomes Z:\tmp\a, while a bare name would become relative
    // to the current folder of drive Z.
    std::wstring w = L"Z:" + to_wide(unix_path);
    for (auto& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

// A job that ends every process put in it when it closes, so what a test
// started (and what those started) ends with the test on every path.
class KillOnCloseJob {
public:
    KillOnCloseJob() : job_(CreateJobObjectW(nullptr, nullptr)) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
        limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limit, sizeof limit);
    }
    ~KillOnCloseJob() {
        if (job_) CloseHandle(job_);
    }
    KillOnCloseJob(const KillOnCloseJob&) = delete;
    KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;

    void add(HANDLE process) const { AssignProcessToJobObject(job_, process); }

private:
    HANDLE job_;
};

// Vantrel.exe with the arguments, its standard output and error in files.
class Child {
public:
    Child(const std::string& args, const std::string& folder) {
        const char* exe = std::getenv("VANTREL_EXE");
        EXPECT_NE(exe, nullptr) << "VANTREL_EXE is not set";
        // Leaves started_ false and both file handles invalid, so the destructor has nothing to
        // release.
        if (exe == nullptr) return;
        out_path_ = join_path(folder, "out.txt");
        err_path_ = join_path(folder, "err.txt");
        // The handles must be inheritable here and inheritance switched on in CreateProcessW;
        // without either, the child could not write to the files.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        // CREATE_ALWAYS empties the file, so a second Child in the same folder discards the first
        // one's output.
        out_ = CreateFileW(to_wide(out_path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           CREATE_ALWAYS, 0, nullptr);
        err_ = CreateFileW(to_wide(err_path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = out_;
        si.hStdError = err_;
        // Only the program's path is quoted. args is passed as it stands, so an argument with
        // spaces needs its own quotes.
        std::wstring line = L"\"" + windows_path(exe) + L"\" " + to_wide(args);
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_) != 0;
        EXPECT_TRUE(started_) << "CreateProcessW failed: " << GetLastError();
    }
    ~Child() {
        if (started_) {
            // Ends a child that a failed test left running.
            if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
            CloseHandle(pi_.hThread);
            CloseHandle(pi_.hProcess);
        }
        if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
        if (err_ != INVALID_HANDLE_VALUE) CloseHandle(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }
    HANDLE process() const { return pi_.hProcess; }
    // The exit code, or none when it is still running after `t`.
    std::optional<DWORD> wait(std::chrono::milliseconds t) {
        // A time of 0 only polls. A child that never started also gives none.
        if (!started_ || WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(t.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }
    std::string out() const { return read_file_text(out_path_).value_or(""); }
    std::string err() const { return read_file_text(err_path_).value_or(""); }

private:
    bool started_ = false;
    PROCESS_INFORMATION pi_{};
    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE err_ = INVALID_HANDLE_VALUE;
    std::string out_path_, err_path_;
};

// Picks out the messages of type T, copied in their order of arrival: Key, Chat, Key with T = Key
// gives the two keys.
template <class T>
std::vector<T> all_of(const std::vector<Message>& ms) {
    std::vector<T> out;
    for (const auto& m : ms)
        if (const auto* p = std::get_if<T>(&m)) out.push_back(*p);
    return out;
}

// The text of a window or control of another process.
inline std::string window_text(HWND h) {
    wchar_t buf[8192];
    // GetWindowTextW cannot read a control of another process, but WM_GETTEXT can. Text beyond
    // 8191 characters is cut off.
    const LRESULT n = SendMessageW(h, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(buf));
    return from_wide(std::wstring_view(buf, static_cast<std::size_t>(n)));
}

}  // namespace vantrel::e2e
