// What the main window paints, as plain values: the window copies them out
// of its shared state under short locks and the painters draw from them
// without any lock, so painting never waits for another thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "drawing/icons.h"

namespace vantrel {

// Control ids of the main window's owner-drawn buttons.
enum class MainButton : int {
    Connect = 1,
    NewCode = 102,
    Disconnect = 103,
    Install = 107,
    Chat = 108,
    CopyId = 109,
    CopyCode = 110,
    Account = 111,
    Security = 112,
    Call = 113,
};

// The twelve fonts of the main window, in creation order (size in logical
// points, weight 400 normal, 600 semibold, 700 bold). Index 0 is font 1.
struct MainFontSpec {
    float size;
    int weight;
};
inline constexpr std::array<MainFontSpec, 12> MAIN_FONTS = {{
    {19.0f, 700},  // 1 card titles
    {13.5f, 400},  // 2 card subtitles
    {13.0f, 400},  // 3 labels of the ID and code boxes
    {24.0f, 700},  // 4 the ID and the access code
    {14.0f, 400},  // 5 state, address, status line, hints; the list box
    {14.0f, 600},  // 6 account name, approval code, list item name
    {15.0f, 600},  // 7 "ID ή IP"
    {14.0f, 600},  // 8 every button
    {17.0f, 600},  // 9 the connect button's text
    {13.0f, 600},  // 10 new-code and security buttons' texts
    {15.0f, 400},  // 11 the address field
    {12.5f, 400},  // 12 "Κωδικός έγκρισης"
}};

// The logical client size the window is laid out in.
inline constexpr float MAIN_LOGICAL_WIDTH = 960.0f;
inline constexpr float MAIN_LOGICAL_HEIGHT = 690.0f;

// The account panel as painted.
struct AccountView {
    enum class Kind : std::uint8_t { NotLinked, Linking, Linked };
    Kind kind = Kind::NotLinked;
    std::string approval_code;  // Linking
    std::string name;           // Linked (may be empty)
    bool operator==(const AccountView&) const = default;
};

// The install/update bar as painted.
struct UpdateView {
    enum class Kind : std::uint8_t { Idle, Available, Downloading };
    Kind kind = Kind::Idle;
    std::string version;  // Available, Downloading
    std::string title;    // Available (may be empty)
    bool operator==(const UpdateView&) const = default;
};

// Everything the page painter needs.
struct MainView {
    std::string id_text;           // "123 456 789"
    std::string access_code_text;  // shown only with strict_mode
    std::string local_address;
    std::string status_line;
    std::uint8_t id_server_state = 0;  // 0 trying, 1 online, 2 offline, 3 service mode before the agent answers
    bool peer_connected = false;
    bool strict_mode = false;
    bool lan_empty = true;
    bool address_focused = false;  // the address field has the keyboard focus
    AccountView account;
    bool operator==(const MainView&) const = default;
};

// One owner-drawn button as painted.
struct ButtonView {
    MainButton id = MainButton::Connect;
    bool pressed = false;
    bool disabled = false;
    bool focused = false;  // ODS_FOCUS without ODS_NOFOCUSRECT
    bool copied = false;   // copy buttons: this one is the window's copied control
    bool has_permanent_password = false;  // security button
    AccountView account;                  // account button
    UpdateView update;                    // install/update button
    bool installed_copy = false;          // install/update button: runs from the install folder
    bool installed_file_exists = false;   // install/update button: an installed program file exists
};

// The look of one button: the selector below decides it from a ButtonView,
// so every (button, state) pair is checked natively.
struct MainButtonLook {
    std::uint32_t ground = 0xFFFFFFFF;  // the whole rectangle first (ARGB)
    std::uint32_t body = 0;             // ARGB; 0: no body
    std::uint32_t gradient_top = 0;     // with gradient_bottom: a vertical gradient instead of `body`
    std::uint32_t gradient_bottom = 0;
    std::uint32_t shadow = 0;  // ARGB, one unit down; 0: none
    std::uint32_t border = 0;  // ARGB; 0: none
    float radius = 0.0f;
    std::string text;            // empty: none
    std::uint32_t text_rgb = 0;  // 0xRRGGBB
    int font = 8;                // 1-based index into MAIN_FONTS
    std::optional<IconKind> icon;
    float icon_size = 18.0f;
    std::uint32_t icon_argb = 0;
    std::uint32_t icon_accent = 0xFFFFFFFF;
    float gap = 9.0f;           // between icon and text
    float left_start = -1.0f;   // the block starts here; negative: centred, at least 6 from the left
    std::uint32_t ring = 0;     // focus ring ARGB when focused; 0: none
    float ring_inset = 1.0f;
    float ring_width = 2.0f;
    bool operator==(const MainButtonLook&) const = default;
};

MainButtonLook main_button_look(const ButtonView& button);

// The x of the icon-and-text block inside a button `width` wide: centred,
// never closer than 6 units to the left edge, or at look.left_start.
float main_button_block_x(const MainButtonLook& look, float width, float block_width);

// The width of the icon-and-text block: the icon, the gap and the measured
// text width, without the gap when either part is missing.
float main_button_block_width(const MainButtonLook& look, float text_width);

// The ID-server state dot's colour (ARGB) and the state text.
std::uint32_t id_server_dot_argb(std::uint8_t state);
const char* id_server_state_text(std::uint8_t state);

// One row of the LAN list as painted.
struct LanItemView {
    std::string name;
    std::string address;  // IPv4 or IPv6 text
};

}  // namespace vantrel
