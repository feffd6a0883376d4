// A stand-in for a browser (or any program a test registers in Windows'
// place): appends its command line without its own program name, as one
// UTF-8 line, to the file named by VANTREL_RECORD_FILE, and exits 0.
#include <windows.h>

#include <string>

int wmain() {
    wchar_t path[1024];
    const DWORD n = GetEnvironmentVariableW(L"VANTREL_RECORD_FILE", path, 1024);
    if (n == 0 || n >= 1024) return 1;
    // The program name is the first token, quoted or not.
    std::wstring line = GetCommandLineW();
    std::size_t at = 0;
    if (!line.empty() && line[0] == L'"') {
        at = line.find(L'"', 1);
        at = at == std::wstring::npos ? line.size() : at + 1;
    } else {
        at = line.find(L' ');
        if (at == std::wstring::npos) at = line.size();
    }
    while (at < line.size() && line[at] == L' ') ++at;
    const std::wstring rest = line.substr(at) + L"\n";
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, rest.data(), static_cast<int>(rest.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, rest.data(), static_cast<int>(rest.size()), utf8.data(), bytes, nullptr, nullptr);
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(f);
    return ok ? 0 : 1;
}
