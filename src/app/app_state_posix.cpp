#include <string>

namespace vantrel {

// Natively there is no window: nothing is posted and every box is answered
// with its first button.
void platform_post_message(void*, unsigned) {}

int platform_message_box(void*, const std::string&, unsigned style) { return (style & 0xF) == 0x4 ? 6 : 1; }

}  // namespace vantrel
