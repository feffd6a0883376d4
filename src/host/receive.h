// The host's receive loop: one thread per session reads every message the
// viewer sends and acts on it: input injection, display mode, the viewer's
// feedback for the streaming loop, clipboard texts for the clipboard thread,
// and the messages of calls and file transfers for their handlers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "host/capture.h"
#include "host/clipboard.h"
#include "host/session_values.h"
#include "host/session_writer.h"
#include "transport/protocol.h"
#include "transport/secure.h"

namespace vantrel {

// MOUSEINPUT and KEYBDINPUT flags, as SendInput takes them.
inline constexpr std::uint32_t MOUSE_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSE_LEFT_DOWN = 0x0002;
inline constexpr std::uint32_t MOUSE_LEFT_UP = 0x0004;
inline constexpr std::uint32_t MOUSE_RIGHT_DOWN = 0x0008;
inline constexpr std::uint32_t MOUSE_RIGHT_UP = 0x0010;
inline constexpr std::uint32_t MOUSE_MIDDLE_DOWN = 0x0020;
inline constexpr std::uint32_t MOUSE_MIDDLE_UP = 0x0040;
inline constexpr std::uint32_t MOUSE_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSE_VIRTUALDESK = 0x4000;
inline constexpr std::uint32_t MOUSE_ABSOLUTE = 0x8000;
inline constexpr std::uint32_t KEY_EVENT_EXTENDED = 0x01;
inline constexpr std::uint32_t KEY_EVENT_UP = 0x02;
inline constexpr std::uint32_t KEY_EVENT_UNICODE = 0x04;
inline constexpr std::uint32_t KEY_EVENT_SCANCODE = 0x08;

inline constexpr std::uint16_t SCAN_TAB = 0x0F;
inline constexpr std::uint16_t SCAN_ENTER = 0x1C;

// One mouse INPUT: position or mouse data, and flags.
struct MouseInput {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::uint32_t mouse_data = 0;
    std::uint32_t flags = 0;
    bool operator==(const MouseInput&) const = default;
};

// One keyboard INPUT.
struct KeyInput {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;
    bool operator==(const KeyInput&) const = default;
};

using InputEvent = std::variant<MouseInput, KeyInput>;

// Where injected input goes: SendInput on Windows, a recorder in tests.
// Failures are not reported (the viewer sees the effect or not).
class InputInjector {
public:
    virtual ~InputInjector() = default;
    virtual void send(std::span<const InputEvent> events) = 0;
};

// SendInput on Windows; natively a sink that drops everything.
std::shared_ptr<InputInjector> system_input_injector();

// The mouse move for a viewer position (0..65535 across its picture of the
// captured monitor): unchanged across the primary monitor without geometry,
// unchanged across the virtual desktop with one monitor, else mapped into
// the monitor's rectangle within the virtual desktop.
MouseInput map_pointer(const std::optional<CaptureGeometry>& geometry, std::uint16_t x, std::uint16_t y);

// The down and up flags of a button (0 left, 1 right, 2 middle); none above 2.
std::optional<std::array<std::uint32_t, 2>> button_flags(std::uint8_t button);

// One key: by scan code when it is not 0, else by virtual key.
KeyInput key_input(std::uint16_t virtual_key, std::uint16_t scan_code, bool extended, bool up);

// The inputs that type `text`: TAB and Enter (each of CR and LF) by scan
// code, other control characters skipped, everything else as UTF-16 units
// (two for a character above U+FFFF), each unit down then up.
std::vector<InputEvent> type_text_inputs(std::string_view text);

// Keys and buttons the viewer holds down on this computer.
struct HeldKey {
    std::uint16_t virtual_key = 0;
    std::uint16_t scan_code = 0;
    bool extended = false;
    bool operator==(const HeldKey&) const = default;
};
struct HeldKeyHash {
    std::size_t operator()(const HeldKey& k) const {
        return (std::size_t{k.virtual_key} << 17) ^ (std::size_t{k.scan_code} << 1) ^ std::size_t{k.extended};
    }
};
struct HeldInput {
    std::unordered_set<HeldKey, HeldKeyHash> keys;
    bool left = false;
    bool right = false;
    bool middle = false;

    bool empty() const { return keys.empty() && !left && !right && !middle; }
};

// Key-up for every held key, then button-up for left, right, middle; empties it.
void release_held_input(HeldInput& held, InputInjector& injector);

// ---- Display mode.

struct DisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits_per_pixel = 0;
};

struct ModeSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ModeSize&) const = default;
};

// The mode for a wish of W x H out of the primary display's modes (in
// enumeration order): the largest distinct size of at least 24 bits and 800
// wide that fits (the last of equal areas), else the smallest; none when no
// mode qualifies.
std::optional<ModeSize> choose_display_mode(std::span<const DisplayMode> modes, std::uint32_t width,
                                            std::uint32_t height);

// The primary display's settings (ChangeDisplaySettingsExW on Windows).
class DisplaySettings {
public:
    virtual ~DisplaySettings() = default;
    virtual std::vector<DisplayMode> modes() = 0;
    // A temporary change to the size (0 = success, else the system's result);
    // `keep_frequency` adds the current refresh rate to the fields.
    virtual std::int32_t change(ModeSize size, bool keep_frequency) = 0;
    // Back to the mode stored in the system.
    virtual void restore() = 0;
    virtual ModeSize current() = 0;
};

// The real one on Windows; natively a display without modes.
std::shared_ptr<DisplaySettings> system_display_settings();

// Changes (W and H non-zero) or restores the display mode, keeps
// `display_mode_changed` and returns the Notice text for the viewer.
std::string set_resolution(DisplaySettings& display, ViewerFeedback& feedback, std::uint32_t width,
                           std::uint32_t height);

// The calls of one session, as the role that runs the host makes them (it
// owns the call window and the audio devices); the session hands the call
// messages to it, asks it whether a call rings and ends it with the session.
struct SessionCalls {
    std::function<void(const Message& message, const std::string& peer_label)> on_message;
    std::function<bool()> ringing;
    std::function<void()> finish;
};
struct SessionCallContext {
    std::function<void(const Message& message)> send;         // through the session's writer; errors dropped
    std::function<void(const std::string& text)> notice;      // a status notice for the person at the host
    std::function<bool()> accepts_calls;                      // read when a call arrives
};
using SessionCallsFactory = std::function<SessionCalls(const SessionCallContext& context)>;

// ---- The loop.

// How the loop hands on what it does not do itself. Unset members take the
// stated behaviour, so a host without calls or file transfers still works.
struct ReceiveHandlers {
    // A notice for the person at this computer (kind 1 a chat text, 2 a
    // status notice). Unset: dropped.
    std::function<void(std::uint8_t kind, const std::string& text)> chat_sink;
    // Whether a call is ringing on this host (input is then not injected). Unset: never.
    std::function<bool()> call_ringing;
    // CallRequest, HangUp, CallAudio and ShareSound, with the peer label.
    // Unset: a CallRequest is declined at once (CallDeclined), the rest ignored.
    std::function<void(const Message& message, const std::string& peer_label)> call_message;
    // FileOffer, FileData, FileEnd, FileCancel and every host-to-viewer kind. Unset: ignored.
    std::function<void(const Message& message)> file_message;
};

struct ReceiveLoopInputs {
    SecureReader reader;     // the channel's reading half; owned by the loop
    std::string peer_label;  // names the viewer for the call handler
    std::shared_ptr<SessionValues> values;
    std::shared_ptr<SessionWriter> writer;
    std::shared_ptr<ClipboardQueue> clipboard;  // the clipboard thread's queue; null drops texts
    ReceiveHandlers handlers;
    std::shared_ptr<InputInjector> injector;   // null: system_input_injector()
    std::shared_ptr<DisplaySettings> display;  // null: system_display_settings()
};

// The thread body: runs until Bye, a read error (the 45 s time-out
// included) or `stop`; then releases every held key and button and sets
// `stop`. Reports nothing.
void host_receive_loop(ReceiveLoopInputs inputs);

// Restores the display mode stored in the system (the session's end, when
// `display_mode_changed` is set).
void restore_display_mode();

}  // namespace vantrel
