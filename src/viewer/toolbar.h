// The viewer's toolbar, portable half: the thirteen buttons, where they go
// for a client width, how each looks in each state, the menus and what a
// click does. The Windows half (toolbar_win.cpp) draws, tracks the menus and
// reaches the window through ToolbarPlatform.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drawing/icons.h"
#include "ground/clock.h"
#include "ground/error.h"
#include "transport/protocol.h"
#include "viewer/state.h"
#include "viewer/window.h"

namespace vantrel {

inline constexpr std::uint8_t TOOLBAR_BUTTON_COUNT = 13;

enum ToolbarButton : std::uint8_t {
    TB_SCREEN = 0,
    TB_QUALITY = 1,
    TB_RESOLUTION = 2,
    TB_POINTER = 3,
    TB_CLIPBOARD = 4,
    TB_SOUND = 5,
    TB_KEYS = 6,
    TB_CHAT = 7,
    TB_CALL = 8,
    TB_FILES = 9,
    TB_SCREENSHOT = 10,
    TB_LEAVE_FULL_SCREEN = 11,
    TB_DISCONNECT = 12,
};

struct ToolbarButtonInfo {
    const char* label;
    std::optional<IconKind> icon;  // none: the button draws its own shape
    bool menu;
};

// The button's label, icon and whether it opens a menu; `index` below 13.
const ToolbarButtonInfo& toolbar_button(std::uint8_t index);

// The pixel width of a label in the toolbar's font (DrawTextW with
// DT_CALCRECT on Windows, anything in tests).
using TextMeasure = std::function<float(const std::string& label)>;

// Logical width: with text the label's pixel width / scale + 6 + 38,
// without 38; buttons with a menu get 12 more for the arrow.
float toolbar_button_width(std::uint8_t index, bool with_text, float scale, const TextMeasure& measure);

// One button placed: logical x and width, and whether it carries its label.
struct ToolbarBox {
    std::uint8_t button = 0;
    float x = 0.0f;
    float width = 0.0f;
    bool operator==(const ToolbarBox&) const = default;
};

struct ToolbarLayout {
    bool labels = false;             // the left group shows its labels
    std::vector<ToolbarBox> boxes;   // left group, then the right group left to right
    std::vector<ToolbarHit> hits;    // the same in pixels, for the mouse
    float left_end = 0.0f;           // right edge of the left group (logical)
    float right_start = 0.0f;        // left edge of the right group (logical)
};

// The toolbar for a client `client_width` pixels wide: buttons 0-10 on the
// left, 12 (preceded by 11 in full screen) on the right.
ToolbarLayout toolbar_layout(std::int32_t client_width, float scale, bool full_screen, const TextMeasure& measure);

// Logical x and width of the message area between the groups, or none when
// it is 60 units or narrower.
struct MessageArea {
    float x = 0.0f;
    float width = 0.0f;
};
std::optional<MessageArea> toolbar_message_area(const ToolbarLayout& layout);

// What the buttons' colours depend on.
struct ToolbarLookState {
    bool highlight_supported = false;
    bool highlight_on = false;
    bool clipboard_sharing = false;
    bool by_id = false;
    CallStatus::Phase call = CallStatus::Phase::None;
};

// Colours 0xRRGGBB of one button; the rounded fill is drawn always or only
// while the pointer is over the button.
struct ButtonLook {
    std::uint32_t fill = 0;
    std::uint32_t foreground = 0;  // icon (and label, unless `label` differs)
    std::uint32_t label = 0;
    bool always_filled = false;
    bool operator==(const ButtonLook&) const = default;
};
ButtonLook toolbar_button_look(std::uint8_t button, const ToolbarLookState& state);

// Room left for the label in a button `width` units wide; the label is drawn
// only when this is more than 8.
float toolbar_label_space(std::uint8_t button, float width);

// ---- Menus

struct MenuItem {
    std::string label;
    unsigned id = 0;  // 0: a separator
    bool checked = false;
    bool operator==(const MenuItem&) const = default;
};

inline constexpr unsigned MENU_FIT = 1;
inline constexpr unsigned MENU_ACTUAL_SIZE = 2;
inline constexpr unsigned MENU_FULL_SCREEN = 3;
inline constexpr unsigned MENU_QUALITY_FIRST = 10;
inline constexpr unsigned MENU_RESOLUTION_HOST = 20;
inline constexpr unsigned MENU_RESOLUTION_FIT = 21;
inline constexpr unsigned MENU_RESOLUTION_FIRST_SIZE = 22;
inline constexpr unsigned MENU_KEYS_FIRST = 40;
inline constexpr unsigned MENU_MONITOR_FIRST = 50;

// Monitors (when 2 or more), fit, actual size, full screen in or out.
std::vector<MenuItem> screen_menu(const std::vector<MonitorEntry>& monitors, std::uint8_t current_monitor,
                                  std::uint8_t view_mode, bool full_screen);
std::vector<MenuItem> quality_menu(std::uint8_t quality_mode);
// `width` x `height` is the requested resolution (0 x 0: the host's own).
std::vector<MenuItem> resolution_menu(std::uint32_t width, std::uint32_t height);
std::vector<MenuItem> keys_menu();

// The resolution a choice of the resolution menu asks for: 0 x 0 for the
// host's own, the client area below the toolbar for "fit", a listed size;
// none for any other id.
std::optional<SetResolution> resolution_for_choice(unsigned id, ClientSize client, float scale, bool full_screen);

// ---- Key combinations

struct ComboKey {
    std::uint16_t virtual_key = 0;
    std::uint16_t scan_code = 0;
    bool extended = false;
};

// The keys of combination `id` (40-43), empty for any other.
std::span<const ComboKey> key_combo(unsigned id);

// Presses in order, then releases in reverse order.
std::vector<Key> key_combo_messages(std::span<const ComboKey> keys);

// Sends those messages, past held_keys (the combination never stays down).
void send_key_combo(ViewerShared& shared, std::span<const ComboKey> keys);

// ---- Screenshot

// "Vantrel YYYY-MM-DD hh.mm.ss.png".
std::string screenshot_file_name(const LocalTime& t);

// Pictures\Vantrel under the user's profile folder ("." when it is unset).
std::string screenshot_folder(const std::optional<std::string>& user_profile);

// ---- Clicks

// What the toolbar needs of its window. Everything runs on the UI thread.
class ToolbarPlatform {
public:
    virtual ~ToolbarPlatform() = default;
    // Stores the banner, starts its timer and repaints the strip.
    virtual void show_banner(const std::string& text) = 0;
    virtual void repaint_strip() = 0;
    virtual void repaint_all() = 0;
    // Tracks a popup menu at client (x, y + 2); the chosen id or 0.
    virtual unsigned popup_menu(std::int32_t x, std::int32_t y, const std::vector<MenuItem>& items) = 0;
    virtual ClientSize client_size() = 0;
    virtual std::uint32_t clipboard_sequence() = 0;
    virtual void toggle_full_screen() = 0;
    virtual void show_chat() = 0;
    virtual void pick_file() = 0;
    // Starts the program's own executable with "call" and `formatted_id`.
    virtual Status start_call_process(const std::string& formatted_id) = 0;
    virtual LocalTime local_time() = 0;
    // Writes a PNG of `width` x `height` 0x00RRGGBB pixels, replacing a file
    // of that name; false on any failure (also without GDI+).
    virtual bool save_png(const std::string& path, const std::vector<std::uint32_t>& pixels, std::uint32_t width,
                          std::uint32_t height) = 0;
    virtual void close_window() = 0;
};

// Runs button `button`'s command; a menu opens at (left, bottom).
void toolbar_click(ViewerShared& shared, ToolbarPlatform& platform, std::uint8_t button, std::int32_t left,
                   std::int32_t bottom);

// The screenshot alone: the picture saved under screenshot_folder, a banner
// either way.
void take_screenshot(ViewerShared& shared, ToolbarPlatform& platform);

}  // namespace vantrel
