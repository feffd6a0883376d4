#include "host/clipboard.h"

#include <utility>

namespace vantrel {

void ClipboardQueue::push(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

std::optional<std::string> ClipboardQueue::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, std::nullopt);
}

bool clipboard_sharing_allowed(const SessionValues& values) {
    return values.screen_active.load() && values.feedback.clipboard_sharing.load();
}

ClipboardSync::ClipboardSync(ClipboardSystem& system, ClipboardInputs& inputs)
    : system_(system), inputs_(inputs), last_seq_(system.sequence_number()) {}

bool ClipboardSync::pass() {
    system_.pump_messages();
    if (inputs_.incoming) {
        // Sharing may have been turned off (or the screen taken away)
        // after the text was queued.
        if (std::optional<std::string> text = inputs_.incoming->take(); text && clipboard_sharing_allowed(*inputs_.values)) {
            (void)system_.set_text(*text);  // an occupied clipboard drops the text
            last_seq_ = system_.sequence_number();
        }
    }
    const std::uint32_t seq = system_.sequence_number();
    if (seq == last_seq_) return true;
    last_seq_ = seq;
    // A change seen while sharing is off is used up here and never sent later.
    if (!clipboard_sharing_allowed(*inputs_.values)) return true;
    std::optional<std::string> text = system_.get_text();
    if (!text || text->size() > MAX_CLIPBOARD_BYTES) return true;
    return inputs_.writer->send(Clipboard{std::move(*text)}).has_value();
}

}  // namespace vantrel
