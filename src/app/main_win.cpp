// Process entry of Vantrel.exe.
#include <windows.h>

#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/commands.h"
#include "ground/console.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace vantrel;
    // The full line, program name included: the split drops the name itself.
    const wchar_t* line = GetCommandLineW();
    const std::u16string_view view(reinterpret_cast<const char16_t*>(line), line ? wcslen(line) : 0);
    const std::vector<std::u16string> args = split_command_line(view);
    if (should_attach_console(args)) attach_parent_console();
    return run_main(args, run_command, write_stderr);
}
