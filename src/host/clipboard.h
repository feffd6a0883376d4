// The host's clipboard thread: while the viewer shares the clipboard, a text
// copied here goes to the viewer and a text from the viewer is put on the
// clipboard here, without echoing either back. Sharing is only live while
// the viewer is shown the screen, so a chat or file session never reads
// this computer's clipboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/session_values.h"
#include "host/session_writer.h"

namespace vantrel {

inline constexpr std::uint32_t CLIPBOARD_POLL_MS = 300;
// Counted in UTF-8 bytes; a text of exactly this size is still sent.
inline constexpr std::size_t MAX_CLIPBOARD_BYTES = 0x100000;

// Texts from the viewer on their way to the clipboard thread: the receive
// thread pushes, the clipboard thread takes; neither ever waits for the other.
// Only the newest text waits: each would overwrite the one before on the
// clipboard anyway, and a viewer sending faster than the thread writes must
// not make the host hold its texts.
class ClipboardQueue {
public:
    // Replaces any text still waiting.
    void push(std::string text);
    // The text waiting, if any; the queue is empty afterwards.
    std::optional<std::string> take();

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

// Sharing is on and the screen is being shown.
bool clipboard_sharing_allowed(const SessionValues& values);

// The system clipboard as the thread uses it (the real one in
// clipboard_win.cpp, a fake in tests).
class ClipboardSystem {
public:
    virtual ~ClipboardSystem() = default;
    virtual std::uint32_t sequence_number() = 0;
    virtual bool set_text(std::string_view text) = 0;
    virtual std::optional<std::string> get_text() = 0;
    // Dispatches the window messages waiting for this thread.
    virtual void pump_messages() = 0;
};

struct ClipboardInputs {
    std::shared_ptr<ClipboardQueue> incoming;
    std::shared_ptr<SessionValues> values;
    std::shared_ptr<SessionWriter> writer;
};

// The thread's passes over a clipboard system.
class ClipboardSync {
public:
    // What is on the clipboard now is taken as seen (it is not sent).
    ClipboardSync(ClipboardSystem& system, ClipboardInputs& inputs);
    // Pumps messages, writes the viewer's texts, sends a local change.
    // False when a send failed: the thread ends.
    bool pass();
    std::uint32_t last_seq() const { return last_seq_; }

private:
    ClipboardSystem& system_;
    ClipboardInputs& inputs_;
    std::uint32_t last_seq_;
};

// The thread body: a message-only window owning the clipboard while it
// writes, a pass every 300 ms until `stop` or a failed send.
void run_clipboard_window(ClipboardInputs inputs);

// The clipboard's CF_UNICODETEXT, owned by `window` (an HWND) while it is
// written. False when the clipboard could not be opened or the memory could
// not be allocated, locked or handed over. Windows only; natively false.
bool set_clipboard_text(void* window, std::string_view text);
// The clipboard's text as UTF-8 (unpaired surrogates as U+FFFD); none when
// absent, unreadable or empty. Windows only; natively none.
std::optional<std::string> get_clipboard_text(void* window);

}  // namespace vantrel
