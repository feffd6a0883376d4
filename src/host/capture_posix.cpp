// Native stand-in: there is no screen to capture outside Windows. Portable
// code links against these; its tests drive ScreenCapturer with a fake
// CaptureDevice instead.
#include "host/capture.h"

namespace vantrel {

std::vector<MonitorRect> list_monitors() { return {fallback_monitor(0, 0)}; }

Result<ScreenCapturer> create_screen_capturer(bool, std::uint8_t) {
    return fail(ErrorKind::Unsupported, "αποτυχία δημιουργίας bitmap για λήψη οθόνης");
}

bool follow_input_desktop() { return false; }

void make_thread_per_monitor_dpi_aware() {}

}  // namespace vantrel
