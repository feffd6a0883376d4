// Native stand-in: no system clipboard outside Windows.
#include "host/clipboard.h"

namespace vantrel {

void run_clipboard_window(ClipboardInputs) {}

bool set_clipboard_text(void*, std::string_view) { return false; }

std::optional<std::string> get_clipboard_text(void*) { return std::nullopt; }

}  // namespace vantrel
