// Output of a GUI-subsystem program. Its standard handles are whatever the
// parent gave it: a file or pipe when redirected (write the UTF-8 bytes), a
// console after attaching to the parent's (write UTF-16 so Greek shows
// whatever the console's code page), or nothing at all (drop the text).
// Text goes to a console only when the process took the parent's console
// on purpose: the service roles must print into no console, even where the
// system (Wine) hands a GUI program its parent's console unasked.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "ground/console.h"
#include "ground/text.h"
#include "ground/wide_win.h"

namespace vantrel {

namespace {

// Set once by attach_parent_console before any output is written.
bool console_attached = false;

std::mutex& output_lock() {
    static std::mutex m;
    return m;
}

bool usable(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    SetLastError(NO_ERROR);
    return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Gives a standard handle that is missing or stale the attached console's
// output buffer. A handle that works (a redirection) is kept.
void point_at_console(DWORD which) {
    if (usable(GetStdHandle(which))) return;
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle stays open for the life of the process as its standard handle.
    if (h != INVALID_HANDLE_VALUE) SetStdHandle(which, h);
}

void write_console(HANDLE h, std::string_view utf8) {
    const std::u16string text = utf8_to_utf16(utf8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Bounded chunks: old consoles refuse very large writes. Never split a
        // surrogate pair between two chunks.
        std::size_t n = std::min<std::size_t>(text.size() - pos, 8192);
        if (pos + n < text.size() && text[pos + n - 1] >= 0xD800 && text[pos + n - 1] <= 0xDBFF) --n;
        DWORD written = 0;
        if (!WriteConsoleW(h, text.data() + pos, static_cast<DWORD>(n), &written, nullptr) || written == 0)
            return;
        pos += written;
    }
}

void write_bytes(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), n, &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

void write_to(DWORD which, std::string_view utf8) {
    std::lock_guard<std::mutex> lock(output_lock());
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        if (console_attached) write_console(h, utf8);
    } else {
        write_bytes(h, utf8);
    }
}

}  // namespace

void attach_parent_console() {
    // ERROR_ACCESS_DENIED means the process already has a console (Wine
    // gives one to a GUI program started from a console): use that one.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
    console_attached = true;
    point_at_console(STD_OUTPUT_HANDLE);
    point_at_console(STD_ERROR_HANDLE);
}

void write_stdout(std::string_view utf8) { write_to(STD_OUTPUT_HANDLE, utf8); }
void write_stderr(std::string_view utf8) { write_to(STD_ERROR_HANDLE, utf8); }

// Without a console (a GUI start) the call fails and nothing happens.
void set_console_title(const std::string& title) { SetConsoleTitleW(ground::wide(title).c_str()); }

}  // namespace vantrel
