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

}  // namespace vantrel::testing
#endif
