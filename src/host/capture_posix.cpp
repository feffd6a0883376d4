// Native stand-in: there is no screen to capture outside Windows. Portable
// code links against these; its tests drive ScreenCapturer with a fake
// CaptureDevice instead.
#include <cstdlib>

#include "host/capture.h"

namespace vantrel {

std::optional<std::string> process_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<MonitorRect> list_monitors() { return {fallback_monitor(0, 0)}; }

Result<ScreenCapturer> create_screen_capturer(bool, std::uint8_t) {
    return fail(ErrorKind::Unsupported, "αποτυχία δημιουργίας bitmap για λήψη οθόνης");
}

bool follow_input_desktop() { return false; }

void make_thread_per_monitor_dpi_aware() {}

}  // namespace vantrel
