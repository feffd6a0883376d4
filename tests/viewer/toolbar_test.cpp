/*
 * Checks the toolbar in two ways. The functions that compute widths, positions, colours, menus,
 * key sequences and file names are called directly with fixed inputs, and button presses go
 * through toolbar_click with a recorded viewer and a FakePlatform. A click reads and changes the
 * viewer's shared state, asks the platform for menus, banners and window actions, and queues
 * messages that the tests collect with sent(). Each sent() returns only what was queued since the
 * previous one, so a test with several clicks collects after each. The platform's answers, such as
 * the menu choice, must be set before the click that uses them.
 */
#include <gtest/gtest.h>

#include <variant>

#include "ground/files.h"
#include "support/recorded_viewer.h"
#include "support/scratch.h"
#include "viewer/toolbar.h"

namespace vantrel {
namespace {

using Viewer = testing::RecordedViewer;

// Every label measures 50 pixels.
float fifty(const std::string&) { return 50.0f; }

// ---- Layout

TEST(ToolbarLayoutTest, ButtonWidthWithAndWithoutText) {
    // Widths are in units: 38 for the icon, 12 more for a menu arrow, and 6 plus the measured text
    // for a label. The text is measured in pixels and divided by the scale, so 50 pixels count as
    // 25 units at scale 2, giving 69 for Disconnect, and as 40 at 1.25, giving 96 for the
    // resolution button.
    struct Case {
        std::uint8_t button;
        bool text;
        float scale;
        float expected;
    } cases[] = {
        {TB_SCREEN, true, 1.0f, 50 + 6 + 38 + 12},  // a menu arrow
        {TB_SCREEN, false, 1.0f, 38 + 12},
        {TB_KEYS, false, 1.0f, 50},
        {TB_POINTER, true, 1.0f, 94},
        {TB_POINTER, false, 1.0f, 38},
        {TB_DISCONNECT, true, 2.0f, 25 + 6 + 38},  // pixels measured, units returned
        {TB_RESOLUTION, true, 1.25f, 40 + 6 + 38 + 12},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(toolbar_button_width(c.button, c.text, c.scale, fifty), c.expected)
            << int(c.button) << " text " << c.text << " scale " << c.scale;
}

// Left group with labels: 4 buttons of 106 and 7 of 94, 11 gaps of 2 (1104);
// the right group 94 + 2 (and 96 more in full screen); then 16 + 120.
TEST(ToolbarLayoutTest, LabelsOnlyWhenEverythingFits) {
    // The cases sit on both sides of the limit: 1104 + 96 + 16 + 120 = 1336 still fits and 1335
    // does not. Full screen adds a button and its gap, which moves the limit to 1432. A change to
    // a width, gap or margin shifts these numbers.
    struct Case {
        std::int32_t width;
        bool full_screen;
        bool labels;
    } cases[] = {
        {1336, false, true}, {1335, false, false}, {1432, true, true}, {1431, true, false}, {400, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolbar_layout(c.width, 1.0f, c.full_screen, fifty).labels, c.labels)
            << c.width << " full screen " << c.full_screen;
}

TEST(ToolbarLayoutTest, WideWindowPlacesBothGroupsWithGaps) {
    const ToolbarLayout l = toolbar_layout(1600, 1.0f, false, fifty);
    ASSERT_TRUE(l.labels);
    // Eleven buttons on the left plus Disconnect. Full screen adds one more on the right, which
    // moves Disconnect from index 11 to 12.
    ASSERT_EQ(l.boxes.size(), 12u);
    ASSERT_EQ(l.hits.size(), 12u);
    EXPECT_EQ(l.boxes[0], (ToolbarBox{TB_SCREEN, 8.0f, 106.0f}));
    // Each button starts where the last one ended plus the gap: 8 + 106 + 2 = 116. Two more menu
    // buttons of 106 bring the pointer button to 332.
    EXPECT_EQ(l.boxes[1], (ToolbarBox{TB_QUALITY, 116.0f, 106.0f}));
    EXPECT_EQ(l.boxes[3], (ToolbarBox{TB_POINTER, 332.0f, 94.0f}));
    // In the left group a button's number is also its index in boxes, so reordering either one
    // breaks this loop.
    for (std::size_t i = 1; i <= TB_SCREENSHOT; ++i) {
        EXPECT_EQ(l.boxes[i].button, i);
        EXPECT_FLOAT_EQ(l.boxes[i].x, l.boxes[i - 1].x + l.boxes[i - 1].width + 2.0f);
    }
    // The 1104 counts a gap after each of the eleven buttons, but left_end is the edge of the last
    // button, hence 2 less: 1110.
    EXPECT_FLOAT_EQ(l.left_end, 8.0f + 1104.0f - 2.0f);
    // Disconnect ends 8 units from the right edge.
    EXPECT_EQ(l.boxes[11], (ToolbarBox{TB_DISCONNECT, 1600.0f - 8.0f - 94.0f, 94.0f}));
    EXPECT_FLOAT_EQ(l.right_start, 1600.0f - 8.0f - 94.0f);
    // The hit rectangles run parallel to the boxes but hold whole pixels. At scale 1 the first
    // spans 8 to 8 + 106 = 114 across and 6 to 38 down.
    EXPECT_EQ(l.hits[0].button, TB_SCREEN);
    EXPECT_EQ(l.hits[0].left, 8);
    EXPECT_EQ(l.hits[0].top, 6);
    EXPECT_EQ(l.hits[0].right, 114);
    EXPECT_EQ(l.hits[0].bottom, 38);
    EXPECT_EQ(l.hits[11].right, 1592);
}

// Labels are dropped for the left group and the leave-full-screen button, while Disconnect stays
// 94 wide. From the right edge of 900 that puts Disconnect at 798 and the leave button at 798 - 2
// - 38 = 758.
TEST(ToolbarLayoutTest, NarrowWindowShowsIconsButDisconnectKeepsItsLabel) {
    const ToolbarLayout l = toolbar_layout(900, 1.0f, true, fifty);
    ASSERT_FALSE(l.labels);
    ASSERT_EQ(l.boxes.size(), 13u);
    for (std::size_t i = 0; i <= TB_SCREENSHOT; ++i)
        EXPECT_FLOAT_EQ(l.boxes[i].width, toolbar_button(l.boxes[i].button).menu ? 50.0f : 38.0f) << i;
    EXPECT_EQ(l.boxes[11], (ToolbarBox{TB_LEAVE_FULL_SCREEN, 900.0f - 8.0f - 94.0f - 2.0f - 38.0f, 38.0f}));
    EXPECT_EQ(l.boxes[12], (ToolbarBox{TB_DISCONNECT, 900.0f - 8.0f - 94.0f, 94.0f}));
    // Icon-only buttons leave no room for a label; Disconnect's does.
    EXPECT_FALSE(toolbar_label_space(TB_SCREEN, 50.0f) > 8.0f);
    EXPECT_FALSE(toolbar_label_space(TB_CHAT, 38.0f) > 8.0f);
    EXPECT_TRUE(toolbar_label_space(TB_DISCONNECT, 94.0f) > 8.0f);
    // Of the 106 units, 38 go to the icon and 12 to the arrow. The remaining 56 hold the 50 of
    // text and the 6 in front of it.
    EXPECT_FLOAT_EQ(toolbar_label_space(TB_QUALITY, 106.0f), 56.0f);
}

// The window width is given in pixels but laid out in units: 900 pixels at 1.5 are 600 units. Hit
// rectangles are converted back to pixels, since mouse positions are compared with them.
TEST(ToolbarLayoutTest, PixelRectanglesAreRoundedFromScaledUnits) {
    const float s = 1.5f;
    const ToolbarLayout l = toolbar_layout(900, s, false, fifty);
    ASSERT_FALSE(l.labels);
    // Button 1 starts at 8 + 50 + 2 = 60 units: 90 pixels, and is 50 wide.
    EXPECT_EQ(l.hits[1].left, 90);
    // The right edge is scaled from its own position, (60 + 50) x 1.5 = 165. The vertical edges 6
    // and 38 become 9 and 57 in the same way.
    EXPECT_EQ(l.hits[1].right, 165);
    EXPECT_EQ(l.hits[1].top, 9);
    EXPECT_EQ(l.hits[1].bottom, 57);
    // Disconnect: 600 - 8 - (50 / 1.5 + 44) units from the left.
    const float w = 50.0f / s + 44.0f;
    // The label takes 50 / 1.5 = 33.33 units, so the button starts at about 514.67 units, which is
    // pixel 772, and ends at 592 units, pixel 888.
    EXPECT_EQ(l.hits.back().left, round_to_pixel((600.0f - 8.0f - w) * s));
    EXPECT_EQ(l.hits.back().right, round_to_pixel((600.0f - 8.0f) * s));
}

// The area keeps 12 units clear of each group. At 1600 it runs from 1110 + 12 = 1122 to 1498 - 12
// = 1486.
TEST(ToolbarLayoutTest, MessageAreaLiesBetweenTheGroupsWhenWideEnough) {
    const ToolbarLayout wide = toolbar_layout(1600, 1.0f, false, fifty);
    const auto area = toolbar_message_area(wide);
    ASSERT_TRUE(area);
    EXPECT_FLOAT_EQ(area->x, wide.left_end + 12.0f);
    EXPECT_FLOAT_EQ(area->x + area->width, wide.right_start - 12.0f);
    // Icon-only left group ends at 8 + 4 x 50 + 7 x 38 + 10 x 2 = 494; the
    // area needs more than 60 units between 506 and (W - 8 - 94 - 12).
    EXPECT_FALSE(toolbar_message_area(toolbar_layout(680, 1.0f, false, fifty)));
    // At 680 the right end is 566, leaving exactly 60 units, which is not enough. One more pixel
    // gives 61, so the comparison is strict.
    EXPECT_TRUE(toolbar_message_area(toolbar_layout(681, 1.0f, false, fifty)));
}

// ---- Look

TEST(ToolbarLookTest, ColoursPerButtonAndState) {
    using P = CallStatus::Phase;
    // The first colour is the fill. The flag at the end is true for looks that stay filled without
    // the pointer over them; the others get their fill only while hovered.
    const ButtonLook plain{0xEEF1F7, 0x0F1E33, 0x0F1E33, false};
    const ButtonLook grey{0xEEF1F7, 0xA3AEBD, 0xA3AEBD, false};
    const ButtonLook yellow{0xFFF6D6, 0xB7791F, 0xB7791F, true};
    // The state lists, in order: highlight supported, highlight on, clipboard sharing, connected
    // by ID, call phase. Missing support wins over a highlight that is on, and a connection by
    // address wins over a running call: both stay grey.
    struct Case {
        const char* what;
        std::uint8_t button;
        ToolbarLookState state;
        ButtonLook expected;
    } cases[] = {
        {"highlight on", TB_POINTER, {true, true, false, false, P::None}, yellow},
        {"highlight off", TB_POINTER, {true, false, false, false, P::None}, plain},
        {"highlight unsupported", TB_POINTER, {false, true, false, false, P::None}, grey},
        {"sound", TB_SOUND, {true, true, true, true, P::None}, grey},
        {"sharing on", TB_CLIPBOARD, {false, false, true, false, P::None}, {0xE8F0FE, 0x1556CF, 0x1556CF, true}},
        {"sharing off", TB_CLIPBOARD, {}, plain},
        {"call by address", TB_CALL, {false, false, false, false, P::InCall}, grey},
        {"ringing", TB_CALL, {false, false, false, true, P::Ringing}, yellow},
        {"in a call", TB_CALL, {false, false, false, true, P::InCall}, {0xE3F6EF, 0x0B8466, 0x0B8466, true}},
        {"idle call", TB_CALL, {false, false, false, true, P::None}, plain},
        {"disconnect", TB_DISCONNECT, {}, {0xFDECEA, 0xC62828, 0xC62828, false}},
        {"leave full screen", TB_LEAVE_FULL_SCREEN, {}, plain},
        {"keys", TB_KEYS, {}, plain},
    };
    for (const Case& c : cases) EXPECT_EQ(toolbar_button_look(c.button, c.state), c.expected) << c.what;
}

// ---- Menus

TEST(ToolbarMenuTest, ScreenMenuListsMonitorsOnlyWhenThereAreTwo) {
    // Monitor ids are 50 plus the index, while the labels count from 1. Entries with id 0 only
    // divide the groups; 0 is also the answer of a cancelled menu, so it can never stand for an
    // action.
    const std::vector<MonitorEntry> two = {{1920, 1080, true}, {1280, 1024, false}};
    const std::vector<MenuItem> expected = {
        {"Οθόνη 1 (κύρια) · 1920×1080", 50, false},
        {"Οθόνη 2 · 1280×1024", 51, true},
        {"", 0, false},
        {"Προσαρμογή στο παράθυρο", 1, false},
        {"Πραγματικό μέγεθος (1:1)", 2, true},
        {"", 0, false},
        {"Έξοδος από πλήρη οθόνη", 3, false},
    };
    // The arguments after the list are the current monitor's index, the view mode (0 fits the
    // window, 1 is actual size) and whether the window is in full screen.
    EXPECT_EQ(screen_menu(two, 1, 1, true), expected);
    const std::vector<MenuItem> single = {
        {"Προσαρμογή στο παράθυρο", 1, true},
        {"Πραγματικό μέγεθος (1:1)", 2, false},
        {"", 0, false},
        {"Πλήρης οθόνη", 3, false},
    };
    // With one monitor the monitor group disappears along with its divider. The full-screen entry
    // keeps id 3 in both states and changes only its label.
    EXPECT_EQ(screen_menu({{1920, 1080, true}}, 0, 0, false), single);
}

TEST(ToolbarMenuTest, QualityAndResolutionMenusCheckTheCurrentChoice) {
    // Quality ids are 10 plus the mode, so the mode sent to the host can be derived from the
    // chosen id.
    const auto q = quality_menu(QUALITY_FASTER_RESPONSE);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0], (MenuItem{"Αυτόματη (προσαρμόζεται στο δίκτυο)", 10, false}));
    EXPECT_EQ(q[2], (MenuItem{"Ταχύτερη απόκριση", 12, true}));

    // A requested size of 0 x 0 means the host's own resolution and checks id 20. The nine entries
    // are ids 20 and 21, a divider, and the six sizes 22 to 27.
    const auto host_own = resolution_menu(0, 0);
    ASSERT_EQ(host_own.size(), 9u);
    EXPECT_EQ(host_own[0], (MenuItem{"Αρχική ανάλυση", 20, true}));
    EXPECT_EQ(host_own[1], (MenuItem{"Ταίριασμα σε αυτό το παράθυρο", 21, false}));
    EXPECT_EQ(host_own[2].id, 0u);
    EXPECT_EQ(host_own[3], (MenuItem{"1920 × 1080", 22, false}));
    EXPECT_EQ(host_own[8], (MenuItem{"1024 × 768", 27, false}));
    // A listed size checks its own entry and no other; the entry for fitting the window stays
    // unchecked.
    const auto asked = resolution_menu(1280, 720);
    for (const MenuItem& m : asked) EXPECT_EQ(m.checked, m.id == 26) << m.label;
}

TEST(ToolbarMenuTest, ResolutionChoices) {
    // Choice 21 takes the client area less the toolbar strip: 760 - 44 = 716, or 760 - 66 = 694 at
    // 150 %. Full screen subtracts nothing, and a window lower than the strip is held at height 1
    // instead of going negative. An empty result means nothing is to be sent, unlike 0 x 0, which
    // is a real request.
    struct Case {
        const char* what;
        unsigned id;
        ClientSize client;
        float scale;
        bool full_screen;
        std::optional<SetResolution> expected;
    } cases[] = {
        {"host's own", 20, {1280, 760}, 1.0f, false, SetResolution{0, 0}},
        {"fit below the toolbar", 21, {1280, 760}, 1.0f, false, SetResolution{1280, 716}},
        {"fit at 150 %", 21, {1280, 760}, 1.5f, false, SetResolution{1280, 694}},
        {"fit in full screen", 21, {1920, 1080}, 1.0f, true, SetResolution{1920, 1080}},
        {"fit in a window lower than the toolbar", 21, {300, 30}, 1.0f, false, SetResolution{300, 1}},
        {"first size", 22, {1280, 760}, 1.0f, false, SetResolution{1920, 1080}},
        {"1366", 24, {1280, 760}, 1.0f, false, SetResolution{1366, 768}},
        {"last size", 27, {1280, 760}, 1.0f, false, SetResolution{1024, 768}},
        {"past the list", 28, {1280, 760}, 1.0f, false, std::nullopt},
        {"cancelled", 0, {1280, 760}, 1.0f, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolution_for_choice(c.id, c.client, c.scale, c.full_screen), c.expected) << c.what;
}

// ---- Key combinations

TEST(KeyComboTest, PressedInOrderReleasedInReverse) {
    // The last flag is false for a press and true for a release. A combination of n keys gives 2n
    // messages, six for id 42, with the first key pressed released last. An id outside the menu
    // gives none.
    struct Case {
        unsigned id;
        std::vector<Key> expected;
    } cases[] = {
        {40, {{0x5B, 0x5B, true, false}, {0x5B, 0x5B, true, true}}},
        {41, {{0x12, 0x38, false, false}, {0x09, 0x0F, false, false}, {0x09, 0x0F, false, true}, {0x12, 0x38, false, true}}},
        {42,
         {{0x11, 0x1D, false, false},
          {0x10, 0x2A, false, false},
          {0x1B, 0x01, false, false},
          {0x1B, 0x01, false, true},
          {0x10, 0x2A, false, true},
          {0x11, 0x1D, false, true}}},
        {43, {{0x2C, 0x37, true, false}, {0x2C, 0x37, true, true}}},
        {44, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(key_combo_messages(key_combo(c.id)), c.expected) << c.id;
}

// ---- Screenshot name and folder

TEST(ScreenshotNameTest, LocalTimeWithLeadingZeros) {
    // Month, day and time parts are padded to two digits, so names sort by time. Dots separate the
    // time because Windows does not allow a colon in a file name.
    EXPECT_EQ(screenshot_file_name({2026, 1, 5, 7, 8, 9}), "Vantrel 2026-01-05 07.08.09.png");
    EXPECT_EQ(screenshot_file_name({2026, 12, 31, 23, 59, 59}), "Vantrel 2026-12-31 23.59.59.png");
    EXPECT_EQ(screenshot_folder(std::string("/home/χρήστης")),
              join_path(join_path("/home/χρήστης", "Pictures"), "Vantrel"));
    // Without a home directory the folder is relative to the current directory.
    EXPECT_EQ(screenshot_folder(std::nullopt), join_path(join_path(".", "Pictures"), "Vantrel"));
}

// ---- Clicks

// Records what the toolbar asked of its window; menus answer `choice`.
struct FakePlatform final : ToolbarPlatform {
    std::vector<std::string> banners;
    std::vector<std::vector<MenuItem>> menus;
    std::vector<std::pair<std::int32_t, std::int32_t>> menu_places;
    std::vector<std::string> calls_started;
    std::vector<std::string> saved;
    // The window actions share one list, so a test can check their order as well as their number.
    std::vector<std::string> actions;
    // The default of 0 acts as a cancelled menu, so a test that picks an entry must set this
    // first.
    unsigned choice = 0;
    ClientSize client{1280, 760};
    std::uint32_t sequence = 77;
    // A default Status counts as success; tests of a failed start replace it.
    Status call_result;
    bool save_ok = true;
    LocalTime time{2026, 3, 4, 10, 11, 12};

    void show_banner(const std::string& text) override { banners.push_back(text); }
    void repaint_strip() override { actions.push_back("repaint strip"); }
    void repaint_all() override { actions.push_back("repaint all"); }
    unsigned popup_menu(std::int32_t x, std::int32_t y, const std::vector<MenuItem>& items) override {
        menus.push_back(items);
        menu_places.emplace_back(x, y);
        return choice;
    }
    ClientSize client_size() override { return client; }
    std::uint32_t clipboard_sequence() override { return sequence; }
    void toggle_full_screen() override { actions.push_back("full screen"); }
    void show_chat() override { actions.push_back("chat"); }
    void pick_file() override { actions.push_back("pick file"); }
    Status start_call_process(const std::string& id) override {
        calls_started.push_back(id);
        return call_result;
    }
    LocalTime local_time() override { return time; }
    bool save_png(const std::string& path, const std::vector<std::uint32_t>& px, std::uint32_t w,
                  std::uint32_t h) override {
        // The path is recorded before the result is decided, so a failed save still shows that it
        // was attempted. An empty list therefore means the toolbar never got as far as saving.
        saved.push_back(path);
        // The cast comes before the multiplication, so that the product is computed as size_t and
        // not in 32 bits.
        return save_ok && px.size() == static_cast<std::size_t>(w) * h;
    }
    void close_window() override { actions.push_back("close"); }
};

TEST(ToolbarClickTest, ScreenWithoutPictureAsksOnce) {
    // A 0 x 0 viewer has no picture, and then the screen button requests one instead of opening
    // its menu. screen_asked remembers the request: the second click sends nothing and shows no
    // banner, but still repaints.
    Viewer v(0, 0);
    FakePlatform p;
    toolbar_click(v.shared, p, TB_SCREEN, 8, 38);
    toolbar_click(v.shared, p, TB_SCREEN, 8, 38);
    const auto sent = v.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ScreenRequest>(sent[0]));
    EXPECT_EQ(p.banners, std::vector<std::string>{"Ζητήθηκε η οθόνη του άλλου υπολογιστή…"});
    EXPECT_TRUE(v.shared.screen_asked.load());
    EXPECT_TRUE(p.menus.empty());
    EXPECT_EQ(p.actions, (std::vector<std::string>{"repaint all", "repaint all"}));
}

TEST(ToolbarClickTest, ScreenMenuMonitorChoices) {
    // The id less 50 is the monitor's index: 52 selects index 2, shown to the user as 3. The
    // current monitor changes at once, without waiting for the host. With three monitors, 53 gives
    // index 3 and is ignored.
    struct Case {
        const char* what;
        unsigned choice;
        std::vector<Message> sent;
        std::uint8_t current_after;
        std::vector<std::string> banners;
    } cases[] = {
        {"the monitor already shown", 50, {}, 0, {}},
        {"another monitor", 52, {SelectMonitor{2}}, 2, {"Οθόνη 3…"}},
        {"an id past the list", 53, {}, 0, {}},
        {"cancelled", 0, {}, 0, {}},
    };
    for (const Case& c : cases) {
        Viewer v;
        v.shared.ui.monitors = {{1920, 1080, true}, {1280, 1024, false}, {800, 600, false}};
        FakePlatform p;
        p.choice = c.choice;
        toolbar_click(v.shared, p, TB_SCREEN, 8, 38);
        EXPECT_EQ(v.sent(), c.sent) << c.what;
        EXPECT_EQ(v.shared.ui.current_monitor, c.current_after) << c.what;
        EXPECT_EQ(p.banners, c.banners) << c.what;
        ASSERT_EQ(p.menus.size(), 1u);
        // The expected menu marks monitor 0 even where the choice then changes it, because the
        // menu is built before the answer is known.
        EXPECT_EQ(p.menus[0], screen_menu(v.shared.ui.monitors, 0, 0, false)) << c.what;
        EXPECT_EQ(p.menu_places[0], (std::pair<std::int32_t, std::int32_t>{8, 38}));
    }
}

TEST(ToolbarClickTest, ScreenMenuViewModesAndFullScreen) {
    Viewer v;
    FakePlatform p;
    p.choice = 2;
    toolbar_click(v.shared, p, TB_SCREEN, 0, 38);
    EXPECT_EQ(v.shared.ui.view_mode, 1);
    p.choice = 1;
    toolbar_click(v.shared, p, TB_SCREEN, 0, 38);
    EXPECT_EQ(v.shared.ui.view_mode, 0);
    // The second menu opened while the mode was still 1. Entry 1 is actual size only because fewer
    // than two monitors are listed here; with more, the monitor entries come first.
    EXPECT_EQ(p.menus[1][1].checked, true) << "actual size is checked once chosen";
    p.choice = 3;
    toolbar_click(v.shared, p, TB_SCREEN, 0, 38);
    EXPECT_EQ(p.actions, (std::vector<std::string>{"repaint all", "repaint all", "full screen"}));
    // View mode and full screen concern this window alone, so the host hears nothing.
    EXPECT_TRUE(v.sent().empty());
}

TEST(ToolbarClickTest, QualityChoiceIsSentThenARefresh) {
    Viewer v;
    FakePlatform p;
    p.choice = 11;
    toolbar_click(v.shared, p, TB_QUALITY, 116, 38);
    // The order matters to this test: the new mode goes first, so that the refresh requested after
    // it falls under that mode.
    EXPECT_EQ(v.sent(), (std::vector<Message>{Quality{1}, RefreshRequest{}}));
    EXPECT_EQ(v.shared.ui.quality_mode, 1);
    EXPECT_EQ(p.banners, std::vector<std::string>{"Ποιότητα: καλύτερη εικόνα"});
    p.choice = 0;
    toolbar_click(v.shared, p, TB_QUALITY, 116, 38);
    EXPECT_TRUE(v.sent().empty());
    // The reopened menu checks the mode chosen before, and cancelling it leaves that mode in
    // place.
    EXPECT_EQ(p.menus.back(), quality_menu(1));
    EXPECT_EQ(v.shared.ui.quality_mode, 1);
}

TEST(ToolbarClickTest, ResolutionFitAsksForTheAreaBelowTheToolbar) {
    Viewer v;
    FakePlatform p;
    p.choice = 21;
    toolbar_click(v.shared, p, TB_RESOLUTION, 224, 38);
    EXPECT_EQ(v.sent(), (std::vector<Message>{SetResolution{1280, 716}}));
    // The size asked for is kept in the shared state, apart from the message, and choosing the
    // host's own resolution resets it to 0.
    EXPECT_EQ(v.shared.ui.requested_width, 1280u);
    EXPECT_EQ(v.shared.ui.requested_height, 716u);
    EXPECT_EQ(p.banners, std::vector<std::string>{"Αλλαγή ανάλυσης…"});
    p.choice = 20;
    toolbar_click(v.shared, p, TB_RESOLUTION, 224, 38);
    EXPECT_EQ(v.sent(), (std::vector<Message>{SetResolution{0, 0}}));
    EXPECT_EQ(v.shared.ui.requested_width, 0u);
    p.choice = 0;
    toolbar_click(v.shared, p, TB_RESOLUTION, 224, 38);
    EXPECT_TRUE(v.sent().empty());
    EXPECT_EQ(p.banners.size(), 2u);
}

// Sends settings to one scratch place and pictures to another, so the tests do not touch the
// user's own folders. Members are destroyed in reverse order, so env goes before the directories
// its variables name; keep home declared first.
class ToolbarHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("KIVRA_HOME", home.path() + "/data");
        env.set("USERPROFILE", home.path());
    }
    testing::ScratchDir home{"toolbar-πίνακας"};
    testing::ScopedEnv env;
};

TEST_F(ToolbarHomeTest, PointerHighlightKeepsItsSettingFileAndTellsTheHost) {
    Viewer v;
    // Support is off in a fresh viewer, and without it the click stops at an explanation.
    v.shared.pointer_highlight_supported = true;
    FakePlatform p;
    const std::string file = join_path(home.path() + "/data", "pointer-highlight");
    toolbar_click(v.shared, p, TB_POINTER, 0, 38);
    EXPECT_EQ(v.sent(), (std::vector<Message>{PointerHighlight{true}}));
    EXPECT_TRUE(v.shared.ui.highlight_on);
    EXPECT_EQ(read_file_text(file).value_or(""), "1");
    toolbar_click(v.shared, p, TB_POINTER, 0, 38);
    EXPECT_EQ(v.sent(), (std::vector<Message>{PointerHighlight{false}}));
    // Off is stored as the absence of the file, not as another value in it.
    EXPECT_FALSE(read_file(file).has_value());
    EXPECT_EQ(p.banners,
              (std::vector<std::string>{
                  "Έντονος δείκτης: ενεργός. Ο δείκτης του άλλου υπολογιστή φαίνεται μεγαλύτερος, με κίτρινο κύκλο.",
                  "Έντονος δείκτης: ανενεργός."}));
    EXPECT_EQ(p.actions, (std::vector<std::string>{"repaint strip", "repaint strip"}));
}

TEST_F(ToolbarHomeTest, PointerHighlightWithoutHostSupportOnlyExplains) {
    Viewer v;
    FakePlatform p;
    toolbar_click(v.shared, p, TB_POINTER, 0, 38);
    // No message, no changed state and no setting file: a click that cannot take effect must not
    // leave a setting behind for later.
    EXPECT_TRUE(v.sent().empty());
    EXPECT_FALSE(v.shared.ui.highlight_on);
    EXPECT_FALSE(read_file(join_path(home.path() + "/data", "pointer-highlight")).has_value());
    EXPECT_EQ(p.banners, std::vector<std::string>{"Ο έντονος δείκτης χρειάζεται τη νεότερη έκδοση του Vantrel και "
                                                  "στον άλλο υπολογιστή (ενημερώνεται μόνο του)."});
}

TEST(ToolbarClickTest, ClipboardToggleSkipsWhatIsOnTheClipboardNow) {
    Viewer v;
    // Any value other than the platform's 77 would do; it shows that the toggle takes over the
    // current sequence number, even when it switches sharing off.
    v.shared.ui.clipboard_seq = 5;
    FakePlatform p;
    toolbar_click(v.shared, p, TB_CLIPBOARD, 0, 38);
    EXPECT_EQ(v.sent(), (std::vector<Message>{ClipboardSharing{false}}));
    EXPECT_FALSE(v.shared.ui.clipboard_sharing);
    EXPECT_EQ(v.shared.ui.clipboard_seq, 77u);
    // Stands for a copy made while sharing was off. Switching it back on records 78 as already
    // seen.
    p.sequence = 78;
    toolbar_click(v.shared, p, TB_CLIPBOARD, 0, 38);
    EXPECT_EQ(v.sent(), (std::vector<Message>{ClipboardSharing{true}}));
    // The poll that follows finds no change, so the old text stays here.
    EXPECT_FALSE(clipboard_poll(v.shared, 78, [] { return std::optional<std::string>("παλιό"); }));
    EXPECT_EQ(p.banners, (std::vector<std::string>{"Κοινό πρόχειρο: ανενεργό",
                                                   "Κοινό πρόχειρο: ενεργό (αντιγραφή/επικόλληση και στους δύο)"}));
}

TEST(ToolbarClickTest, AltTabFromTheKeysMenuLeavesNoKeyHeld) {
    Viewer v;
    FakePlatform p;
    p.choice = 41;
    toolbar_click(v.shared, p, TB_KEYS, 500, 38);
    EXPECT_EQ(v.sent(), (std::vector<Message>{Key{0x12, 0x38, false, false}, Key{0x09, 0x0F, false, false},
                                              Key{0x09, 0x0F, false, true}, Key{0x12, 0x38, false, true}}));
    // Each press was matched by its release, so nothing is left for the viewer to release later.
    EXPECT_TRUE(v.shared.held_keys.empty());
    EXPECT_EQ(p.menus.at(0), keys_menu());
    p.choice = 0;
    toolbar_click(v.shared, p, TB_KEYS, 500, 38);
    EXPECT_TRUE(v.sent().empty());
}

TEST(ToolbarClickTest, CallStartsTheCallCommandOnlyForADeviceId) {
    // The number 123456789 is passed on in groups of three, as "123 456 789". Connected by address
    // there is no ID to call, so no process is started; a failed start adds its error text to the
    // banner.
    struct Case {
        const char* what;
        bool by_id;
        Status result;
        std::vector<std::string> started;
        std::string banner;
    } cases[] = {
        {"by address", false, {}, {}, "Η κλήση γίνεται σε υπολογιστές του χώρου σας, όταν συνδέεστε με το ID τους."},
        {"by ID", true, {}, {"123 456 789"}, "Η κλήση ανοίγει σε δικό της παράθυρο…"},
        {"start fails", true, fail(ErrorKind::Other, "δεν βρέθηκε"), {"123 456 789"}, "Δεν ξεκίνησε η κλήση: δεν βρέθηκε"},
    };
    for (const Case& c : cases) {
        Viewer v;
        v.shared.by_id = c.by_id;
        v.shared.device_id = 123456789;
        FakePlatform p;
        p.call_result = c.result;
        toolbar_click(v.shared, p, TB_CALL, 0, 38);
        EXPECT_EQ(p.calls_started, c.started) << c.what;
        EXPECT_EQ(p.banners, std::vector<std::string>{c.banner}) << c.what;
        // The call runs in a process of its own, so this session carries no message for it.
        EXPECT_TRUE(v.sent().empty()) << c.what;
    }
}

TEST_F(ToolbarHomeTest, ScreenshotIsSavedUnderPicturesOrExplainsWhyNot) {
    const std::string folder = join_path(join_path(home.path(), "Pictures"), "Vantrel");
    const std::string path = join_path(folder, "Vantrel 2026-03-04 10.11.12.png");
    const std::string saved_banner = "Το στιγμιότυπο αποθηκεύτηκε στις Εικόνες\\Vantrel";
    const std::string failed = "Δεν αποθηκεύτηκε το στιγμιότυπο";
    // The pixel count must match the size, 4 x 3 = 12. With 11 pixels, or no picture, the click
    // fails before save_png and nothing is recorded; when the encoder fails, the path is recorded
    // but the banner is the same.
    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::size_t pixels;
        bool save_ok;
        std::vector<std::string> saved;
        std::string banner;
    } cases[] = {
        {"a picture", 4, 3, 12, true, {path}, saved_banner},
        {"the encoder fails", 4, 3, 12, false, {path}, failed},
        {"no picture", 0, 0, 0, true, {}, failed},
        {"fewer pixels than the size", 4, 3, 11, true, {}, failed},
    };
    for (const Case& c : cases) {
        // The frame is filled by hand, so that its pixel count can disagree with its width and
        // height.
        Viewer v(0, 0);
        v.shared.frame.width = c.width;
        v.shared.frame.height = c.height;
        v.shared.frame.pixels.assign(c.pixels, 0x123456);
        FakePlatform p;
        p.save_ok = c.save_ok;
        toolbar_click(v.shared, p, TB_SCREENSHOT, 0, 38);
        EXPECT_EQ(p.saved, c.saved) << c.what;
        EXPECT_EQ(p.banners, std::vector<std::string>{c.banner}) << c.what;
    }
    // FakePlatform writes nothing to disk, so the folder must have been created by the click
    // itself.
    EXPECT_TRUE(is_directory(folder));
}

TEST(ToolbarClickTest, ButtonsThatActOnTheWindow) {
    // These buttons send nothing themselves. Leaving full screen uses the same toggle as the
    // screen menu, and Disconnect only asks the window to close.
    struct Case {
        std::uint8_t button;
        std::vector<std::string> actions;
        std::vector<std::string> banners;
    } cases[] = {
        {TB_SOUND, {}, {"Ο ήχος του άλλου υπολογιστή έρχεται σύντομα σε επόμενη έκδοση."}},
        {TB_CHAT, {"chat"}, {}},
        {TB_FILES, {"pick file"}, {}},
        {TB_LEAVE_FULL_SCREEN, {"full screen"}, {}},
        {TB_DISCONNECT, {"close"}, {}},
    };
    for (const Case& c : cases) {
        Viewer v;
        FakePlatform p;
        toolbar_click(v.shared, p, c.button, 0, 38);
        EXPECT_EQ(p.actions, c.actions) << int(c.button);
        EXPECT_EQ(p.banners, c.banners) << int(c.button);
        EXPECT_TRUE(v.sent().empty()) << int(c.button);
    }
}

}  // namespace
}  // namespace vantrel
