#include <windows.h>

#include <string>

#include "drawing/wide.h"

namespace vantrel {

void platform_post_message(void* window, unsigned message) {
    if (window) PostMessageW(static_cast<HWND>(window), message, 0, 0);
}

int platform_message_box(void* owner, const std::string& text, unsigned style) {
    return MessageBoxW(static_cast<HWND>(owner), to_wide(text).c_str(), L"Vantrel", style);
}

}  // namespace vantrel
