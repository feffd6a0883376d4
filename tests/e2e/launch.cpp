// Test helper: starts a command line the way a Windows parent would and
// returns its exit code.
//   launch.exe [--detached] PROGRAM ARGS...
// --detached starts it with no console and no standard handles (as a GUI
// program started from cmd.exe on Windows); without it the child inherits
// this process's standard handles. Every "@D800@" in the command line
// becomes a lone surrogate U+D800, which a shell cannot pass.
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
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
