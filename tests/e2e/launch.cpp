// Test helper: starts a command line the way a Windows parent would and
// returns its exit code.
//   launch.exe [--detached] [--env NAME=VALUE]... PROGRAM ARGS...
// --detached starts it with no console and no standard handles (as a GUI
// program started from cmd.exe on Windows); without it the child inherits
// this process's standard handles. Every "@D800@" in the command line
// becomes a lone surrogate U+D800, which a shell cannot pass. Each --env sets
// a variable for the child (Wine replaces some, such as USERPROFILE, with its
// own when a Unix process starts a Windows one); the child then also ends
// when this process is killed.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
    std::wstring line = GetCommandLineW();
    std::size_t i = 0;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        if (line[i] == L'"') quoted = !quoted;
        else if ((line[i] == L' ' || line[i] == L'\t') && !quoted) break;
    }
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    std::wstring rest = line.substr(i);
    bool detached = false;
    if (rest.starts_with(L"--detached ")) {
        detached = true;
        rest = rest.substr(11);
    }
    bool with_env = false;
    while (rest.starts_with(L"--env ")) {
        rest = rest.substr(6);
        const std::size_t end = rest.find(L' ');
        const std::wstring assignment = rest.substr(0, end);
        rest = end == std::wstring::npos ? std::wstring() : rest.substr(end + 1);
        const std::size_t eq = assignment.find(L'=');
        if (eq == std::wstring::npos) return 98;
        SetEnvironmentVariableW(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str());
        with_env = true;
    }
    for (std::size_t p; (p = rest.find(L"@D800@")) != std::wstring::npos;) rest.replace(p, 6, 1, wchar_t(0xD800));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!detached) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, rest.data(), nullptr, nullptr, detached ? FALSE : TRUE,
                        detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "launch: CreateProcessW failed (%lu)\n", GetLastError());
        return 99;
    }
    if (with_env) {
        // Closed with this process, the job ends the child too.
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job) {
            SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
            AssignProcessToJobObject(job, pi.hProcess);
        }
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
