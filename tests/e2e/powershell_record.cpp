// Stands in for powershell.exe: appends, as UTF-8 lines, its command line
// and the two shortcut paths its environment holds to the file named by
// VANTREL_RECORD_FILE, and exits 0.
#include <windows.h>

#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[2048];
    const DWORD n = GetEnvironmentVariableW(name, value, 2048);
    if (n == 0 || n >= 2048) return L"(none)";
    return std::wstring(value, n);
}

}  // namespace

int wmain() {
    wchar_t path[1024];
    const DWORD n = GetEnvironmentVariableW(L"VANTREL_RECORD_FILE", path, 1024);
    if (n == 0 || n >= 1024) return 1;
    const std::wstring text = std::wstring(L"line=") + GetCommandLineW() + L"\ntarget=" +
                              variable(L"KIVRA_SHORTCUT_TARGET") + L"\nfolder=" + variable(L"KIVRA_SHORTCUT_FOLDER") +
                              L"\n";
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(f);
    return ok ? 0 : 1;
}
