/*
 * Places the buttons for a client width, picks their colours, builds the popup menus and carries
 * out clicks. Widths and positions are logical units; they become pixels only in the hit boxes and
 * in the check whether labels fit. A click goes through toolbar_click to one handler, which copies
 * the shared state it needs under a lock, lets the platform show a menu, maps the returned id back
 * to a choice, stores it and sends a message to the other side. The locks are scoped to short
 * blocks, and platform calls and sends happen outside them.
 */
#include "viewer/toolbar.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "drawing/gfx.h"
#include "ground/env.h"
#include "ground/files.h"
#include "transport/device_id.h"
#include "transport/settings.h"

namespace vantrel {

namespace {

// Indexed by ToolbarButton, so the order must match that enum: entry 3 is TB_POINTER, entry 12 is
// TB_DISCONNECT. The last value has to be true exactly for the buttons whose click handler opens a
// menu, because it reserves the arrow's width.
const std::array<ToolbarButtonInfo, TOOLBAR_BUTTON_COUNT> BUTTONS = {{
    {"Οθόνη", std::nullopt, true},
    {"Ποιότητα", IconKind::Settings, true},
    {"Ανάλυση", std::nullopt, true},
    {"Δείκτης", IconKind::PointerRing, false},
    {"Πρόχειρο", IconKind::Board, false},
    {"Ήχος", IconKind::Sound, false},
    {"Πλήκτρα", IconKind::Keyboard, true},
    {"Chat", IconKind::Bubble, false},
    {"Κλήση", IconKind::Phone, false},
    {"Αρχεία", IconKind::Folder, false},
    {"Στιγμιότυπο", IconKind::Camera, false},
    {"Έξοδος πλήρους οθόνης", IconKind::FullScreen, false},
    {"Αποσύνδεση", IconKind::Power, false},
}};

// These sizes are logical units. Changing BUTTON_TOP or BUTTON_BOTTOM moves the mouse targets of
// the whole row, since hit_for uses them for each button.
constexpr float ICON_ONLY_WIDTH = 38.0f;
constexpr float TEXT_EXTRA = 6.0f;
constexpr float ARROW_WIDTH = 12.0f;
constexpr float BUTTON_GAP = 2.0f;
constexpr float BUTTON_TOP = 6.0f;
constexpr float BUTTON_BOTTOM = 38.0f;
constexpr float EDGE = 8.0f;

constexpr std::uint32_t FILL_PLAIN = 0xEEF1F7;
constexpr std::uint32_t INK = 0x0F1E33;
constexpr std::uint32_t INK_DISABLED = 0xA3AEBD;
constexpr std::uint32_t FILL_YELLOW = 0xFFF6D6;
constexpr std::uint32_t INK_YELLOW = 0xB7791F;
constexpr std::uint32_t RED = 0xC62828;

// Each entry is virtual key, scan code, extended flag. Array order is press order, so a key that
// must be held while another is struck comes first.
constexpr std::array<ComboKey, 1> COMBO_WINDOWS = {{{0x5B, 0x5B, true}}};
constexpr std::array<ComboKey, 2> COMBO_ALT_TAB = {{{0x12, 0x38, false}, {0x09, 0x0F, false}}};
constexpr std::array<ComboKey, 3> COMBO_TASK_MANAGER = {{{0x11, 0x1D, false}, {0x10, 0x2A, false}, {0x1B, 0x01, false}}};
constexpr std::array<ComboKey, 1> COMBO_PRINT_SCREEN = {{{0x2C, 0x37, true}}};

struct Size {
    std::uint32_t width, height;
};
// The position in this list is part of the menu id: resolution_menu adds it to 22 and
// resolution_for_choice subtracts it again, so id 24 is entry 2, 1366 × 768. Ids from 40 belong to
// the keys menu, which leaves room for 18 sizes.
constexpr std::array<Size, 6> RESOLUTIONS = {{{1920, 1080}, {1600, 900}, {1366, 768}, {1280, 1024}, {1280, 720}, {1024, 768}}};

// Id 0 is also what popup_menu returns when nothing was chosen, so no real item may use it.
MenuItem separator() { return {"", 0, false}; }

// Both edges are scaled and rounded on their own instead of rounding a width. With x 8, w 50 and
// scale 1.5 the box is left 12, top 9, right 87, bottom 57.
ToolbarHit hit_for(std::uint8_t button, float x, float w, float scale) {
    return {button, round_to_pixel(x * scale), round_to_pixel(BUTTON_TOP * scale), round_to_pixel((x + w) * scale),
            round_to_pixel(BUTTON_BOTTOM * scale)};
}

}  // namespace

// at() throws std::out_of_range for an index of 13 or more instead of reading past the table.
const ToolbarButtonInfo& toolbar_button(std::uint8_t index) { return BUTTONS.at(index); }

float toolbar_button_width(std::uint8_t index, bool with_text, float scale, const TextMeasure& measure) {
    const ToolbarButtonInfo& b = toolbar_button(index);
    float w = ICON_ONLY_WIDTH;
    // The measured label is in pixels and the rest is logical, hence the division. A 90 pixel
    // label at scale 1.5 on a button with a menu gives 38 + 60 + 6 + 12 = 116.
    if (with_text) w += measure(b.label) / scale + TEXT_EXTRA;
    if (b.menu) w += ARROW_WIDTH;
    return w;
}

// Works in two passes: the first adds up the widths with labels to decide whether they fit, the
// second places the left group from the left edge and the right group from the right edge. Boxes
// and hits are filled in step, so entry n of both is the same button.
ToolbarLayout toolbar_layout(std::int32_t client_width, float scale, bool full_screen, const TextMeasure& measure) {
    ToolbarLayout out;
    std::vector<std::uint8_t> right;
    if (full_screen) right.push_back(TB_LEAVE_FULL_SCREEN);
    right.push_back(TB_DISCONNECT);

    // Indexed by button number, not by position, so both groups share it. The entry of
    // TB_LEAVE_FULL_SCREEN stays 0 outside full screen and is not read then.
    float text_w[TOOLBAR_BUTTON_COUNT] = {};
    float needed = 0.0f;
    for (std::uint8_t i = 0; i <= TB_SCREENSHOT; ++i) needed += (text_w[i] = toolbar_button_width(i, true, scale, measure)) + BUTTON_GAP;
    for (std::uint8_t i : right) needed += (text_w[i] = toolbar_button_width(i, true, scale, measure)) + BUTTON_GAP;
    // The decision covers both groups at once, so labels in the left group disappear together.
    // With needed at 1000 and scale 1.5 the client must be at least (1000 + 16 + 120) × 1.5 = 1704
    // pixels wide.
    out.labels = (needed + 16.0f + 120.0f) * scale <= static_cast<float>(client_width);

    float x = EDGE;
    for (std::uint8_t i = 0; i <= TB_SCREENSHOT; ++i) {
        const float w = out.labels ? text_w[i] : toolbar_button_width(i, false, scale, measure);
        out.boxes.push_back({i, x, w});
        out.hits.push_back(hit_for(i, x, w, scale));
        x += w + BUTTON_GAP;
    }
    // The loop leaves x one gap past the last button; taking it off gives that button's real right
    // edge.
    out.left_end = x - BUTTON_GAP;

    std::vector<ToolbarBox> right_boxes;
    x = static_cast<float>(client_width) / scale - EDGE;
    // Walks the group backwards from the right edge and inserts each box at the front, so the
    // result still reads left to right. With a 1920 pixel client at scale 1.5 x starts at 1272; a
    // Disconnect 100 wide lands at 1172, and a full screen button 50 wide before it at 1120, which
    // is then right_start.
    for (auto it = right.rbegin(); it != right.rend(); ++it) {
        // Disconnect keeps its label however narrow the window.
        const bool text = *it == TB_DISCONNECT || out.labels;
        const float w = text ? text_w[*it] : toolbar_button_width(*it, false, scale, measure);
        x -= w;
        right_boxes.insert(right_boxes.begin(), ToolbarBox{*it, x, w});
        x -= BUTTON_GAP;
    }
    out.right_start = x + BUTTON_GAP;
    for (const ToolbarBox& b : right_boxes) {
        out.boxes.push_back(b);
        out.hits.push_back(hit_for(b.button, b.x, b.width, scale));
    }
    return out;
}

std::optional<MessageArea> toolbar_message_area(const ToolbarLayout& layout) {
    // Keeps 12 units clear on each side. A left_end of 500 and right_start of 600 give x 512 and
    // width 76.
    const MessageArea area{layout.left_end + 12.0f, layout.right_start - 12.0f - (layout.left_end + 12.0f)};
    // In a narrow window the width can be negative, which also ends here as no area. The negated
    // test rejects NaN too.
    if (!(area.width > 60.0f)) return std::nullopt;
    return area;
}

// Starts from the plain look and overrides it by state. Support is tested before the on state, and
// by_id before the call phase, so an unavailable button looks disabled whatever the other flags
// say.
ButtonLook toolbar_button_look(std::uint8_t button, const ToolbarLookState& s) {
    ButtonLook look{FILL_PLAIN, INK, INK, false};
    switch (button) {
        case TB_POINTER:
            if (!s.highlight_supported)
                look.foreground = INK_DISABLED;
            else if (s.highlight_on)
                look = {FILL_YELLOW, INK_YELLOW, INK_YELLOW, true};
            break;
        case TB_SOUND: look.foreground = INK_DISABLED; break;
        case TB_CLIPBOARD:
            if (s.clipboard_sharing) look = {0xE8F0FE, 0x1556CF, 0x1556CF, true};
            break;
        case TB_CALL:
            if (!s.by_id)
                look.foreground = INK_DISABLED;
            else if (s.call == CallStatus::Phase::Ringing)
                look = {FILL_YELLOW, INK_YELLOW, INK_YELLOW, true};
            else if (s.call == CallStatus::Phase::InCall)
                look = {0xE3F6EF, 0x0B8466, 0x0B8466, true};
            break;
        case TB_DISCONNECT: look = {0xFDECEA, RED, RED, false}; break;
        default: break;
    }
    // The disabled cases change only the foreground; this carries the grey over to the label. The
    // two excluded buttons already have equal colours.
    if (button != TB_LEAVE_FULL_SCREEN && button != TB_DISCONNECT) look.label = look.foreground;
    return look;
}

// The inverse of toolbar_button_width: a labelled button gets back its label width plus 6 (116
// with a menu gives 66), an icon-only one gets 0 and so shows no label.
float toolbar_label_space(std::uint8_t button, float width) {
    return width - ICON_ONLY_WIDTH - (toolbar_button(button).menu ? ARROW_WIDTH : 0.0f);
}

// ---- Menus

std::vector<MenuItem> screen_menu(const std::vector<MonitorEntry>& monitors, std::uint8_t current_monitor,
                                  std::uint8_t view_mode, bool full_screen) {
    std::vector<MenuItem> items;
    // A single monitor leaves nothing to choose, so the section and its separator are left out
    // together.
    if (monitors.size() >= 2) {
        // Ids stop at 255 + 50: the wire's index is one byte.
        for (std::size_t k = 0; k < monitors.size() && k <= 255; ++k) {
            const MonitorEntry& m = monitors[k];
            std::string label = "Οθόνη " + std::to_string(k + 1) + (m.primary ? " (κύρια)" : "") + " · " +
                                std::to_string(m.width) + "×" + std::to_string(m.height);
            items.push_back({std::move(label), MENU_MONITOR_FIRST + static_cast<unsigned>(k), k == current_monitor});
        }
        items.push_back(separator());
    }
    items.push_back({"Προσαρμογή στο παράθυρο", MENU_FIT, view_mode == 0});
    items.push_back({"Πραγματικό μέγεθος (1:1)", MENU_ACTUAL_SIZE, view_mode == 1});
    items.push_back(separator());
    items.push_back({full_screen ? "Έξοδος από πλήρη οθόνη" : "Πλήρης οθόνη", MENU_FULL_SCREEN, false});
    return items;
}

// The ids are the mode values added to 10, which lets quality_button recover the mode by
// subtraction.
std::vector<MenuItem> quality_menu(std::uint8_t quality_mode) {
    return {
        {"Αυτόματη (προσαρμόζεται στο δίκτυο)", MENU_QUALITY_FIRST + QUALITY_AUTOMATIC, quality_mode == QUALITY_AUTOMATIC},
        {"Καλύτερη εικόνα", MENU_QUALITY_FIRST + QUALITY_BETTER_IMAGE, quality_mode == QUALITY_BETTER_IMAGE},
        {"Ταχύτερη απόκριση", MENU_QUALITY_FIRST + QUALITY_FASTER_RESPONSE, quality_mode == QUALITY_FASTER_RESPONSE},
    };
}

// The check mark follows the stored request, so "fit" is never checked itself; if fitting asked
// for exactly 1280 × 720, that listed size is checked the next time.
std::vector<MenuItem> resolution_menu(std::uint32_t width, std::uint32_t height) {
    std::vector<MenuItem> items{
        {"Αρχική ανάλυση", MENU_RESOLUTION_HOST, width == 0 && height == 0},
        {"Ταίριασμα σε αυτό το παράθυρο", MENU_RESOLUTION_FIT, false},
        separator(),
    };
    for (std::size_t i = 0; i < RESOLUTIONS.size(); ++i) {
        const Size s = RESOLUTIONS[i];
        items.push_back({std::to_string(s.width) + " × " + std::to_string(s.height),
                         MENU_RESOLUTION_FIRST_SIZE + static_cast<unsigned>(i), s.width == width && s.height == height});
    }
    return items;
}

std::vector<MenuItem> keys_menu() {
    return {
        {"Πλήκτρο Windows", MENU_KEYS_FIRST, false},
        {"Alt + Tab", MENU_KEYS_FIRST + 1, false},
        {"Ctrl + Shift + Esc (Διαχείριση εργασιών)", MENU_KEYS_FIRST + 2, false},
        {"Print Screen", MENU_KEYS_FIRST + 3, false},
    };
}

// Id 0 from a dismissed menu matches no branch and gives none, which the caller takes as nothing
// to do.
std::optional<SetResolution> resolution_for_choice(unsigned id, ClientSize client, float scale, bool full_screen) {
    if (id == MENU_RESOLUTION_HOST) return SetResolution{0, 0};
    if (id == MENU_RESOLUTION_FIT) {
        // The strip takes up client height only outside full screen. The subtraction is done in
        // signed numbers and clamped to 1: a client 30 high with a strip of 44 would give -14, a
        // huge value once cast to unsigned, and 0 × 0 would mean the host's own resolution.
        std::int32_t h = client.height - (full_screen ? 0 : toolbar_strip_height(scale));
        if (h < 1) h = 1;
        const std::int32_t w = client.width < 1 ? 1 : client.width;
        return SetResolution{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
    if (id >= MENU_RESOLUTION_FIRST_SIZE && id < MENU_RESOLUTION_FIRST_SIZE + RESOLUTIONS.size()) {
        const Size s = RESOLUTIONS[id - MENU_RESOLUTION_FIRST_SIZE];
        return SetResolution{s.width, s.height};
    }
    return std::nullopt;
}

// ---- Key combinations

std::span<const ComboKey> key_combo(unsigned id) {
    // The spans view constants that live as long as the program, so callers may keep them.
    switch (id) {
        case MENU_KEYS_FIRST: return COMBO_WINDOWS;
        case MENU_KEYS_FIRST + 1: return COMBO_ALT_TAB;
        case MENU_KEYS_FIRST + 2: return COMBO_TASK_MANAGER;
        case MENU_KEYS_FIRST + 3: return COMBO_PRINT_SCREEN;
        default: return {};
    }
}

// The last field marks a release. Alt + Tab becomes press 0x12, press 0x09, release 0x09, release
// 0x12, so the held key outlasts the struck one. An empty span gives no messages.
std::vector<Key> key_combo_messages(std::span<const ComboKey> keys) {
    std::vector<Key> out;
    for (const ComboKey& k : keys) out.push_back({k.virtual_key, k.scan_code, k.extended, false});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) out.push_back({it->virtual_key, it->scan_code, it->extended, true});
    return out;
}

void send_key_combo(ViewerShared& shared, std::span<const ComboKey> keys) {
    // Send results are ignored on purpose of order: one failed send does not stop the loop before
    // the releases.
    for (const Key& k : key_combo_messages(keys)) (void)viewer_send(shared, k);
}

// ---- Screenshot

std::string screenshot_file_name(const LocalTime& t) {
    char buf[64];
    // The time uses dots because Windows file names cannot contain colons. Zero padding makes the
    // names sort by time.
    std::snprintf(buf, sizeof buf, "Vantrel %04d-%02d-%02d %02d.%02d.%02d.png", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

std::string screenshot_folder(const std::optional<std::string>& user_profile) {
    return join_path(join_path(user_profile.value_or("."), "Pictures"), "Vantrel");
}

void take_screenshot(ViewerShared& shared, ToolbarPlatform& platform) {
    std::vector<std::uint32_t> pixels;
    std::uint32_t width = 0, height = 0;
    {
        // Pixels and size are copied under one lock so that they belong to the same frame;
        // encoding and writing then run on the copy without holding up whoever needs the frame.
        std::lock_guard lock(shared.frame_lock);
        pixels = shared.frame.pixels;
        width = shared.frame.width;
        height = shared.frame.height;
    }
    const std::string folder = screenshot_folder(get_env("USERPROFILE"));
    (void)create_directories(folder);
    const std::string path = join_path(folder, screenshot_file_name(platform.local_time()));
    // Guards save_png against an empty or short buffer: 1920 × 1080 needs 2,073,600 pixels. The
    // factors are widened before multiplying so the product is not computed in 32 bits. A folder
    // that could not be created has no message of its own; it shows up as a failed save.
    const bool whole = width != 0 && height != 0 &&
                       pixels.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (whole && platform.save_png(path, pixels, width, height))
        platform.show_banner("Το στιγμιότυπο αποθηκεύτηκε στις Εικόνες\\Vantrel");
    else
        platform.show_banner("Δεν αποθηκεύτηκε το στιγμιότυπο");
}

// ---- Clicks

namespace {

bool has_picture(ViewerShared& shared) {
    std::lock_guard lock(shared.frame_lock);
    return shared.frame.width != 0 && shared.frame.height != 0;
}

void screen_button(ViewerShared& shared, ToolbarPlatform& platform, std::int32_t left, std::int32_t bottom) {
    if (!has_picture(shared)) {
        // exchange returns the old value, so the request and its banner go out once; later clicks
        // without a picture only repaint.
        if (!shared.screen_asked.exchange(true)) {
            (void)viewer_send(shared, ScreenRequest{});
            platform.show_banner("Ζητήθηκε η οθόνη του άλλου υπολογιστή…");
        }
        platform.repaint_all();
        return;
    }
    std::vector<MonitorEntry> monitors;
    std::uint8_t current = 0;
    std::uint8_t view_mode = 0;
    bool full_screen = false;
    {
        // The menu works on a copy, because it stays open until the user decides and ui_lock must
        // not be held that long.
        std::lock_guard lock(shared.ui_lock);
        monitors = shared.ui.monitors;
        current = shared.ui.current_monitor;
        view_mode = shared.ui.view_mode;
        full_screen = shared.ui.full_screen;
    }
    const unsigned id = platform.popup_menu(left, bottom, screen_menu(monitors, current, view_mode, full_screen));
    if (id >= MENU_MONITOR_FIRST) {
        const unsigned k = id - MENU_MONITOR_FIRST;
        // The id is checked against the copied list the menu was built from. Id 52 is k = 2, shown
        // to the user as monitor 3. Picking the current monitor sends nothing.
        if (monitors.size() < 2 || k >= monitors.size() || k > 255 || k == current) return;
        {
            std::lock_guard lock(shared.ui_lock);
            shared.ui.current_monitor = static_cast<std::uint8_t>(k);
        }
        (void)viewer_send(shared, SelectMonitor{static_cast<std::uint8_t>(k)});
        platform.show_banner("Οθόνη " + std::to_string(k + 1) + "…");
    } else if (id == MENU_FIT || id == MENU_ACTUAL_SIZE) {
        {
            std::lock_guard lock(shared.ui_lock);
            shared.ui.view_mode = id == MENU_FIT ? 0 : 1;
        }
        platform.repaint_all();
    } else if (id == MENU_FULL_SCREEN) {
        platform.toggle_full_screen();
    }
}

void quality_button(ViewerShared& shared, ToolbarPlatform& platform, std::int32_t left, std::int32_t bottom) {
    std::uint8_t mode = 0;
    {
        std::lock_guard lock(shared.ui_lock);
        mode = shared.ui.quality_mode;
    }
    const unsigned id = platform.popup_menu(left, bottom, quality_menu(mode));
    // Also catches 0 from a dismissed menu. The upper bound keeps chosen within BANNERS, whose
    // order must follow the mode values.
    if (id < MENU_QUALITY_FIRST || id > MENU_QUALITY_FIRST + QUALITY_FASTER_RESPONSE) return;
    const auto chosen = static_cast<std::uint8_t>(id - MENU_QUALITY_FIRST);
    {
        std::lock_guard lock(shared.ui_lock);
        shared.ui.quality_mode = chosen;
    }
    (void)viewer_send(shared, Quality{chosen});
    (void)viewer_send(shared, RefreshRequest{});
    static const char* const BANNERS[] = {"Ποιότητα: αυτόματη", "Ποιότητα: καλύτερη εικόνα",
                                          "Ποιότητα: ταχύτερη απόκριση"};
    platform.show_banner(BANNERS[chosen]);
}

void resolution_button(ViewerShared& shared, ToolbarPlatform& platform, std::int32_t left, std::int32_t bottom) {
    std::uint32_t w = 0, h = 0;
    {
        std::lock_guard lock(shared.ui_lock);
        w = shared.ui.requested_width;
        h = shared.ui.requested_height;
    }
    const unsigned id = platform.popup_menu(left, bottom, resolution_menu(w, h));
    float scale = 1.0f;
    bool full_screen = false;
    {
        // Scale and full screen are read after the menu closes, as is the client size, so "fit"
        // uses the window as it is at the moment of choice.
        std::lock_guard lock(shared.ui_lock);
        scale = shared.ui.scale;
        full_screen = shared.ui.full_screen;
    }
    const auto asked = resolution_for_choice(id, platform.client_size(), scale, full_screen);
    if (!asked) return;
    {
        std::lock_guard lock(shared.ui_lock);
        // A choice of the host's resolution stores 0 × 0, which makes resolution_menu check that
        // entry next time.
        shared.ui.requested_width = asked->width;
        shared.ui.requested_height = asked->height;
    }
    (void)viewer_send(shared, *asked);
    platform.show_banner("Αλλαγή ανάλυσης…");
}

void pointer_button(ViewerShared& shared, ToolbarPlatform& platform) {
    if (!shared.pointer_highlight_supported) {
        platform.show_banner(
            "Ο έντονος δείκτης χρειάζεται τη νεότερη έκδοση του Vantrel και στον άλλο υπολογιστή (ενημερώνεται "
            "μόνο του).");
        return;
    }
    bool on = false;
    {
        std::lock_guard lock(shared.ui_lock);
        // Flipped and copied under one lock; the file, the message and the banner below all use
        // the copy, so they agree with each other.
        on = shared.ui.highlight_on = !shared.ui.highlight_on;
    }
    // The setting survives the session; a failure to keep it is not shown.
    const std::string dir = data_dir();
    const std::string file = join_path(dir, "pointer-highlight");
    // On is kept as a file containing "1", off as no file at all.
    if (on) {
        if (create_directories(dir)) (void)write_file(file, std::string_view("1"));
    } else {
        (void)remove_file(file);
    }
    (void)viewer_send(shared, PointerHighlight{on});
    platform.show_banner(on ? "Έντονος δείκτης: ενεργός. Ο δείκτης του άλλου υπολογιστή φαίνεται μεγαλύτερος, με "
                              "κίτρινο κύκλο."
                            : "Έντονος δείκτης: ανενεργός.");
    platform.repaint_strip();
}

void clipboard_button(ViewerShared& shared, ToolbarPlatform& platform) {
    // Read before the switch is flipped, so a copy made after this point no longer matches the
    // stored number. It is stored when switching off as well.
    const std::uint32_t sequence = platform.clipboard_sequence();
    bool on = false;
    {
        // The present clipboard is not sent: only what is copied from now on.
        std::lock_guard lock(shared.ui_lock);
        on = shared.ui.clipboard_sharing = !shared.ui.clipboard_sharing;
        shared.ui.clipboard_seq = sequence;
    }
    (void)viewer_send(shared, ClipboardSharing{on});
    platform.show_banner(on ? "Κοινό πρόχειρο: ενεργό (αντιγραφή/επικόλληση και στους δύο)"
                            : "Κοινό πρόχειρο: ανενεργό");
}

void keys_button(ViewerShared& shared, ToolbarPlatform& platform, std::int32_t left, std::int32_t bottom) {
    // A dismissed menu returns 0, for which key_combo gives an empty span, so nothing is sent.
    const auto keys = key_combo(platform.popup_menu(left, bottom, keys_menu()));
    if (!keys.empty()) send_key_combo(shared, keys);
}

void call_button_click(ViewerShared& shared, ToolbarPlatform& platform) {
    if (!shared.by_id) {
        platform.show_banner("Η κλήση γίνεται σε υπολογιστές του χώρου σας, όταν συνδέεστε με το ID τους.");
        return;
    }
    // Only the parsed device ID goes on the command line, never typed text.
    if (auto started = platform.start_call_process(format_device_id(shared.device_id)); started)
        platform.show_banner("Η κλήση ανοίγει σε δικό της παράθυρο…");
    else
        platform.show_banner("Δεν ξεκίνησε η κλήση: " + started.error().text);
}

}  // namespace

// Only the four menu buttons use left and bottom. A button number without a case is ignored.
void toolbar_click(ViewerShared& shared, ToolbarPlatform& platform, std::uint8_t button, std::int32_t left,
                   std::int32_t bottom) {
    switch (button) {
        case TB_SCREEN: screen_button(shared, platform, left, bottom); return;
        case TB_QUALITY: quality_button(shared, platform, left, bottom); return;
        case TB_RESOLUTION: resolution_button(shared, platform, left, bottom); return;
        case TB_POINTER: pointer_button(shared, platform); return;
        case TB_CLIPBOARD: clipboard_button(shared, platform); return;
        case TB_SOUND: platform.show_banner("Ο ήχος του άλλου υπολογιστή έρχεται σύντομα σε επόμενη έκδοση."); return;
        case TB_KEYS: keys_button(shared, platform, left, bottom); return;
        case TB_CHAT: platform.show_chat(); return;
        case TB_CALL: call_button_click(shared, platform); return;
        case TB_FILES: platform.pick_file(); return;
        case TB_SCREENSHOT: take_screenshot(shared, platform); return;
        case TB_LEAVE_FULL_SCREEN: platform.toggle_full_screen(); return;
        case TB_DISCONNECT: platform.close_window(); return;
        default: return;
    }
}

}  // namespace vantrel
