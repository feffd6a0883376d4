// Finding this process's call windows in tests under Wine: other test
// processes on the same display may show theirs at the same time.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <chrono>

namespace vantrel::testing {

// A shown call window of this process with `title`, other than `except`.
HWND own_call_window(const wchar_t* title, HWND except = nullptr);
// Waits for one, at most `limit`; nullptr when none showed.
HWND wait_for_call_window(const wchar_t* title, std::chrono::milliseconds limit = std::chrono::seconds(30),
                          HWND except = nullptr);

// Closes every call window of this process when it goes (for at most 10 s),
// so a test that stops early leaves no window behind, nor a thread that
// waits for one: declare it after the futures of the windows' threads.
struct CallWindowCloser {
    CallWindowCloser() = default;
    CallWindowCloser(const CallWindowCloser&) = delete;
    CallWindowCloser& operator=(const CallWindowCloser&) = delete;
    ~CallWindowCloser();
};

}  // namespace vantrel::testing
#endif
