// The program under test started by a Windows test binary under Wine: its
// own child process, ended on every way out of the test.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "drawing/wide.h"
#include "ground/files.h"

namespace vantrel::e2e {

// Wine maps the Unix root to drive Z:.
inline std::wstring windows_path_wide(const std::string& unix_path) {
    std::wstring w = L"Z:" + to_wide(unix_path);
    for (auto& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

// Vantrel.exe (VANTREL_EXE, a Unix path as ctest gives it) with the
// arguments; with a folder, its standard output and error go to out.txt and
// err.txt there. The environment is this process's.
class ProgramChild {
public:
    explicit ProgramChild(const std::string& args, const std::string& folder = {}) {
        const char* exe = std::getenv("VANTREL_EXE");
        EXPECT_NE(exe, nullptr) << "VANTREL_EXE is not set";
        if (exe == nullptr) return;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        const bool redirect = !folder.empty();
        if (redirect) {
            out_path_ = join_path(folder, "out.txt");
            err_path_ = join_path(folder, "err.txt");
            SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
            out_ = CreateFileW(to_wide(out_path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               CREATE_ALWAYS, 0, nullptr);
            err_ = CreateFileW(to_wide(err_path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               CREATE_ALWAYS, 0, nullptr);
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = nullptr;
            si.hStdOutput = out_;
            si.hStdError = err_;
        }
        std::wstring line = L"\"" + windows_path_wide(exe) + L"\" " + to_wide(args);
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, redirect ? TRUE : FALSE, 0, nullptr, nullptr,
                                  &si, &pi_) != 0;
        EXPECT_TRUE(started_) << "CreateProcessW failed: " << GetLastError();
    }
    ~ProgramChild() {
        if (started_) {
            if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, 10000);
            CloseHandle(pi_.hThread);
            CloseHandle(pi_.hProcess);
        }
        if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
        if (err_ != INVALID_HANDLE_VALUE) CloseHandle(err_);
    }
    ProgramChild(const ProgramChild&) = delete;
    ProgramChild& operator=(const ProgramChild&) = delete;

    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }
    // The exit code, or none when it is still running after `t`.
    std::optional<DWORD> wait(std::chrono::milliseconds t) {
        if (!started_ || WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(t.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }
    std::string out() const { return out_path_.empty() ? "" : read_file_text(out_path_).value_or(""); }
    std::string err() const { return err_path_.empty() ? "" : read_file_text(err_path_).value_or(""); }

private:
    bool started_ = false;
    PROCESS_INFORMATION pi_{};
    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE err_ = INVALID_HANDLE_VALUE;
    std::string out_path_, err_path_;
};

}  // namespace vantrel::e2e
