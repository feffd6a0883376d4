#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/main_paint_win.h"
#include "drawing/gfx.h"
#include "drawing/wide.h"
#include "support/white_dib_win.h"

namespace vantrel {
namespace {

// The shared white DIB with the checks these paintings need.
class Dib : public testing::WhiteDib {
public:
    using WhiteDib::WhiteDib;

    // Colour within a tolerance: GDI+ may or may not antialias the edges.
    bool close_to(int x, int y, std::uint32_t want, int tol = 8) const {
        const std::uint32_t got = rgb(x, y);
        for (int shift : {0, 8, 16}) {
            const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
            if (std::abs(a - b) > tol) return false;
        }
        return true;
    }
    // A one-unit line on a half-unit position: antialiased it covers pixel
    // (x, y); unantialiased it may land on the next one.
    bool line_at(int x, int y, int next_x, int next_y, std::uint32_t want, int tol = 12) const {
        return close_to(x, y, want, tol) || close_to(next_x, next_y, want, tol);
    }
    // Pixels within `tol` of `want` inside [x0, x1) × [y0, y1).
    int count(int x0, int y0, int x1, int y1, std::uint32_t want, int tol = 40) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += close_to(x, y, want, tol) ? 1 : 0;
        return n;
    }
    // Pixels that are not white inside [x0, x1) × [y0, y1).
    int marked(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += rgb(x, y) != 0xFFFFFF ? 1 : 0;
        return n;
    }
};

class Fonts {
public:
    explicit Fonts(float scale) : fonts_(create_main_fonts(scale)) {}
    ~Fonts() {
        for (HFONT f : fonts_)
            if (f) DeleteObject(f);
    }
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    const MainFonts& get() const { return fonts_; }

private:
    MainFonts fonts_;
};

MainView sample_view() {
    MainView v;
    v.id_text = "123 456 789";
    v.access_code_text = "4KQ7-29XZ";
    v.local_address = "192.168.1.20";
    v.status_line = "Έτοιμο για συνδέσεις.";
    return v;
}

class MainPaintTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(load_gdiplus(), nullptr) << "GDI+ did not load"; }

    // The page at scale 1 in a 960 × 690 picture.
    void paint(Dib& dib, const MainView& view) {
        ASSERT_TRUE(dib.ok());
        paint_main_page(dib.dc(), 960, 690, view, fonts_.get(), 1.0f);
    }

    // The width in pixels of one line of font 5 at scale 1.
    int text_px(const std::string& text) {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, fonts_.get()[4]);
        const std::wstring w = to_wide(text);
        RECT r{0, 0, 0, 0};
        DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
        DeleteDC(dc);
        return r.right - r.left;
    }

    Fonts fonts_{1.0f};
};

TEST_F(MainPaintTest, StatusDotTakesTheColourOfTheIdServerState) {
    const struct {
        std::uint8_t state;
        std::uint32_t rgb;
    } cases[] = {{0, 0xF59E0B}, {1, 0x22C55E}, {2, 0xA3AEBD}, {3, 0xA3AEBD}};
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.state));
        MainView view = sample_view();
        view.id_server_state = k.state;
        Dib dib(960, 690);
        paint(dib, view);
        EXPECT_TRUE(dib.close_to(51, 232, k.rgb)) << std::hex << dib.rgb(51, 232);
    }
}

TEST_F(MainPaintTest, PageIsScaledByTheWindowsFactor) {
    Fonts fonts(1.5f);
    Dib dib(1440, 1035);
    ASSERT_TRUE(dib.ok());
    MainView view = sample_view();
    view.id_server_state = 1;
    paint_main_page(dib.dc(), 1440, 1035, view, fonts.get(), 1.5f);
    EXPECT_TRUE(dib.close_to(76, 348, 0x22C55E)) << "logical (51, 232) × 1.5";
    EXPECT_TRUE(dib.close_to(15, 1000, 0xF3F6FB)) << "the page below the cards";
    EXPECT_TRUE(dib.close_to(900, 300, 0xFFFFFF)) << "the card of this computer";
}

TEST_F(MainPaintTest, PageHeaderAndCardsHaveTheirGrounds) {
    Dib dib(960, 690);
    paint(dib, sample_view());
    EXPECT_TRUE(dib.close_to(10, 660, 0xF3F6FB)) << std::hex << dib.rgb(10, 660);
    EXPECT_TRUE(dib.close_to(600, 200, 0xFFFFFF)) << "the card of this computer";
    EXPECT_TRUE(dib.close_to(600, 600, 0xFFFFFF)) << "the connection card";
    EXPECT_TRUE(dib.close_to(66, 120, 0xE8F0FE)) << "the icon tile";
    EXPECT_TRUE(dib.close_to(955, 30, 0xE2EBFA, 12)) << "the right end of the header band";
    EXPECT_TRUE(dib.close_to(300, 10, 0xFFFFFF, 40)) << "the left of the header band";
    EXPECT_TRUE(dib.close_to(10, 140, 0xF3F6FB)) << "the fade ends in the page";
    // The card's border, one unit, on its left edge.
    EXPECT_TRUE(dib.line_at(24, 170, 25, 170, 0xE0E6EF)) << std::hex << dib.rgb(24, 170);
}

TEST_F(MainPaintTest, InputBoxBorderTurnsBlueWithTheFocus) {
    MainView view = sample_view();
    Dib plain(960, 690);
    paint(plain, view);
    view.address_focused = true;
    Dib focused(960, 690);
    paint(focused, view);
    // Top, bottom and left edges: the focused border is 1.5 units from the
    // edge inwards, the plain one 1 unit on the half-unit line.
    const struct {
        int x, y, next_x, next_y;
    } edges[] = {{500, 480, 500, 481}, {500, 513, 500, 514}, {164, 497, 165, 497}};
    for (const auto& e : edges) {
        SCOPED_TRACE(::testing::Message() << e.x << "," << e.y);
        EXPECT_TRUE(focused.line_at(e.x, e.y, e.next_x, e.next_y, 0x2F6FE0, 24));
        EXPECT_TRUE(plain.line_at(e.x, e.y, e.next_x, e.next_y, 0xD8E0EB));
        EXPECT_EQ(plain.count(e.x, e.y, e.next_x + 1, e.next_y + 1, 0x2F6FE0, 24), 0);
    }
    EXPECT_TRUE(focused.close_to(500, 497, 0xFFFFFF)) << "the box stays white inside";
}

TEST_F(MainPaintTest, AConnectedViewerTurnsTheStatusLineAndTheMarkOrange) {
    MainView view = sample_view();
    view.status_line = "Συνδεδεμένος: «Μαρία» (192.168.1.7)";
    Dib idle(960, 690);
    paint(idle, view);
    view.peer_connected = true;
    Dib connected(960, 690);
    paint(connected, view);
    constexpr std::uint32_t ORANGE = 0xC2410C;
    EXPECT_GT(connected.count(68, 246, 676, 282, ORANGE), 20) << "the status line";
    EXPECT_EQ(idle.count(68, 246, 676, 282, ORANGE), 0);
    EXPECT_GT(connected.count(43, 247, 62, 266, ORANGE), 10) << "the mark";
    EXPECT_EQ(idle.count(43, 247, 62, 266, ORANGE), 0);
    EXPECT_GT(idle.count(43, 247, 62, 266, 0x8A97A8), 10) << "a grey mark while nobody is connected";
}

TEST_F(MainPaintTest, AnEmptyLanListShowsItsTextAndGlyphOnlyWhenEmpty) {
    MainView view = sample_view();
    view.lan_empty = true;
    Dib empty(960, 690);
    paint(empty, view);
    view.lan_empty = false;
    Dib listed(960, 690);
    paint(listed, view);
    EXPECT_GT(empty.count(300, 438, 660, 460, 0x5B6B80), 20) << "the centred text";
    EXPECT_GT(empty.count(466, 400, 494, 432, 0xA3AEBD), 10) << "the glyph at x 480";
    EXPECT_EQ(listed.marked(56, 396, 904, 466), 0) << "the list box covers a white box";
}

TEST_F(MainPaintTest, IpTextStartsFourteenUnitsAfterTheMeasuredStateText) {
    for (const std::uint8_t state : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{3}}) {
        SCOPED_TRACE(static_cast<int>(state));
        // Two addresses that differ from their first digit: the first column
        // where the pictures differ is where the address begins.
        MainView view = sample_view();
        view.id_server_state = state;
        view.local_address = "1.1.1.1";
        Dib one(960, 690);
        paint(one, view);
        view.local_address = "8.8.8.8";
        Dib eight(960, 690);
        paint(eight, view);
        int first = -1;
        for (int x = 64; x < 960 && first < 0; ++x)
            for (int y = 222; y < 242; ++y)
                if (one.rgb(x, y) != eight.rgb(x, y)) {
                    first = x;
                    break;
                }
        const int expected = 64 + text_px(id_server_state_text(state)) + 14 + text_px("IP ");
        EXPECT_NEAR(first, expected, 3);
    }
}

TEST_F(MainPaintTest, HeaderShowsTheAccountRightAlignedByItsState) {
    constexpr std::uint32_t DARK = 0x0F1E33;
    const auto header = [&](AccountView account) {
        MainView view = sample_view();
        view.account = std::move(account);
        auto dib = std::make_unique<Dib>(960, 690);
        paint(*dib, view);
        return dib;
    };
    const auto none = header({AccountView::Kind::NotLinked, "", ""});
    const auto unnamed = header({AccountView::Kind::Linked, "", ""});
    const auto named = header({AccountView::Kind::Linked, "", "Νίκος"});
    const auto linking = header({AccountView::Kind::Linking, "QX7-42", ""});
    EXPECT_EQ(none->count(420, 8, 730, 50, DARK, 60), 0);
    EXPECT_EQ(unnamed->count(420, 8, 730, 50, DARK, 60), 0);
    EXPECT_GT(named->count(660, 12, 725, 30, DARK, 60), 10) << "the name ends at x 724";
    EXPECT_EQ(named->count(420, 8, 620, 50, DARK, 60), 0) << "a short name stays right";
    EXPECT_EQ(named->count(420, 31, 730, 50, DARK, 60), 0) << "one line at y 12";
    EXPECT_GT(linking->count(640, 27, 725, 47, DARK, 60), 10) << "the approval code below";
    EXPECT_GT(linking->count(600, 12, 725, 28, 0x5B6B80, 30), 10) << "its label above";
}

DRAWITEMSTRUCT item_for(const Dib& dib, int id, int w, int h, UINT state) {
    DRAWITEMSTRUCT d{};
    d.CtlType = ODT_BUTTON;
    d.CtlID = static_cast<UINT>(id);
    d.itemAction = ODA_DRAWENTIRE;
    d.itemState = state;
    d.hDC = dib.dc();
    d.rcItem = RECT{0, 0, w, h};
    return d;
}

TEST_F(MainPaintTest, UpdateButtonWithANewReleaseIsLightBlueOnThePage) {
    Dib dib(600, 40);
    ASSERT_TRUE(dib.ok());
    ButtonView b;
    b.id = MainButton::Install;
    b.update = {UpdateView::Kind::Available, "1.2.0", ""};
    draw_main_button(item_for(dib, 107, 600, 40, 0), b, fonts_.get(), 1.0f);
    EXPECT_TRUE(dib.close_to(590, 20, 0xEEF4FE)) << std::hex << dib.rgb(590, 20);
    EXPECT_TRUE(dib.close_to(0, 0, 0xF3F6FB)) << "the rounded corner shows the page";
    // The block starts 18 units from the left: the icon, blue, from there on.
    EXPECT_EQ(dib.count(2, 4, 18, 36, 0x1556CF), 0);
    EXPECT_GT(dib.count(18, 4, 38, 36, 0x1556CF), 10);
}

TEST_F(MainPaintTest, DisabledNewCodeButtonIsGrey) {
    Dib dib(200, 34);
    ASSERT_TRUE(dib.ok());
    ButtonView b;
    b.id = MainButton::NewCode;
    b.disabled = true;
    draw_main_button(item_for(dib, 102, 200, 34, ODS_DISABLED), b, fonts_.get(), 1.0f);
    EXPECT_TRUE(dib.close_to(192, 17, 0xF6F8FB, 3)) << std::hex << dib.rgb(192, 17);
    EXPECT_TRUE(dib.line_at(0, 17, 1, 17, 0xE1E6EE)) << "the border";
    EXPECT_GT(dib.count(0, 0, 200, 34, 0x8A97A8, 24), 10) << "the grey text";
    EXPECT_EQ(dib.count(0, 0, 200, 34, 0x1556CF, 24), 0) << "no blue left";
}

TEST_F(MainPaintTest, ConnectButtonIsBlueWithAWhiteTextAndDarkerWhenPressed) {
    ButtonView b;
    b.id = MainButton::Connect;
    Dib normal(160, 44);
    ASSERT_TRUE(normal.ok());
    draw_main_button(item_for(normal, 1, 160, 44, 0), b, fonts_.get(), 1.0f);
    b.pressed = true;
    Dib down(160, 44);
    ASSERT_TRUE(down.ok());
    draw_main_button(item_for(down, 1, 160, 44, ODS_SELECTED), b, fonts_.get(), 1.0f);
    EXPECT_TRUE(normal.close_to(150, 2, 0x1A6BE6, 24)) << std::hex << normal.rgb(150, 2);
    EXPECT_TRUE(normal.close_to(150, 40, 0x0B4CC0, 24)) << std::hex << normal.rgb(150, 40);
    EXPECT_TRUE(down.close_to(150, 22, 0x0A3F9E)) << std::hex << down.rgb(150, 22);
    EXPECT_GT(normal.count(20, 0, 140, 44, 0xFFFFFF, 10), 40) << "white icon and text";
}

TEST_F(MainPaintTest, CopyButtonTurnsGreenWhileCopied) {
    ButtonView b;
    b.id = MainButton::CopyId;
    Dib plain(32, 32);
    ASSERT_TRUE(plain.ok());
    draw_main_button(item_for(plain, 109, 32, 32, 0), b, fonts_.get(), 1.0f);
    b.copied = true;
    Dib copied(32, 32);
    ASSERT_TRUE(copied.ok());
    draw_main_button(item_for(copied, 109, 32, 32, 0), b, fonts_.get(), 1.0f);
    EXPECT_GT(plain.count(0, 0, 32, 32, 0x1556CF), 10);
    EXPECT_EQ(plain.count(0, 0, 32, 32, 0x22C55E), 0);
    EXPECT_GT(copied.count(0, 0, 32, 32, 0x22C55E), 10);
    EXPECT_EQ(copied.count(0, 0, 32, 32, 0x1556CF), 0);
    // Centred: the icon, 20 wide, lies between 6 and 26.
    EXPECT_EQ(copied.marked(0, 0, 5, 32), 0);
    EXPECT_EQ(copied.marked(27, 0, 32, 32), 0);
}

TEST_F(MainPaintTest, NarrowButtonStartsItsBlockSixFromTheLeft) {
    ButtonView b;
    b.id = MainButton::Security;
    Dib dib(60, 30);
    ASSERT_TRUE(dib.ok());
    draw_main_button(item_for(dib, 112, 60, 30, 0), b, fonts_.get(), 1.0f);
    EXPECT_EQ(dib.count(0, 0, 6, 30, 0x1556CF, 40), 0);
    EXPECT_GT(dib.count(6, 0, 22, 30, 0x1556CF, 40), 5) << "the lock from x 6";
}

TEST_F(MainPaintTest, FocusedButtonShowsItsRing) {
    ButtonView b;
    b.id = MainButton::Chat;
    b.focused = true;
    Dib dib(160, 34);
    ASSERT_TRUE(dib.ok());
    draw_main_button(item_for(dib, 108, 160, 34, ODS_FOCUS), b, fonts_.get(), 1.0f);
    // The ring is two units wide, one unit in.
    EXPECT_TRUE(dib.close_to(80, 1, 0x2F6FE0, 24)) << std::hex << dib.rgb(80, 1);
    EXPECT_TRUE(dib.close_to(80, 32, 0x2F6FE0, 24)) << std::hex << dib.rgb(80, 32);
}

TEST_F(MainPaintTest, LanRowShowsNameAndAddressAndTheSelection) {
    const LanItemView row{"Γραφείο-Λογιστηρίου", "192.168.1.33"};
    Dib plain(480, 34);
    ASSERT_TRUE(plain.ok());
    DRAWITEMSTRUCT d = item_for(plain, 104, 480, 34, 0);
    d.CtlType = ODT_LISTBOX;
    draw_discovery_item(d, row, fonts_.get(), 1.0f);
    Dib selected(480, 34);
    ASSERT_TRUE(selected.ok());
    d = item_for(selected, 104, 480, 34, ODS_SELECTED);
    d.CtlType = ODT_LISTBOX;
    draw_discovery_item(d, row, fonts_.get(), 1.0f);

    EXPECT_TRUE(plain.close_to(300, 4, 0xFFFFFF));
    EXPECT_TRUE(selected.close_to(300, 4, 0xEAF1FD, 3)) << std::hex << selected.rgb(300, 4);
    EXPECT_TRUE(selected.close_to(0, 17, 0xFFFFFF)) << "inset by one unit";
    EXPECT_GT(plain.count(10, 0, 30, 34, 0x1556CF), 10) << "the monitor glyph";
    EXPECT_GT(plain.count(38, 0, 290, 34, 0x0F1E33), 10) << "the name";
    EXPECT_GT(plain.count(400, 0, 470, 34, 0x5B6B80), 10) << "the address, right-aligned";
    EXPECT_EQ(plain.marked(470, 0, 480, 34), 0) << "ten units free at the right";
}

TEST_F(MainPaintTest, LongLanNameIsCutBeforeTheAddressColumn) {
    const LanItemView row{std::string(60, 'W'), "fe80::1"};
    Dib dib(480, 34);
    ASSERT_TRUE(dib.ok());
    draw_discovery_item(item_for(dib, 104, 480, 34, 0), row, fonts_.get(), 1.0f);
    EXPECT_GT(dib.count(38, 0, 290, 34, 0x0F1E33), 40);
    EXPECT_EQ(dib.count(291, 0, 480, 34, 0x0F1E33, 60), 0) << "the name ends 190 before the right edge";
}

TEST_F(MainPaintTest, RowBeyondTheListIsOnlyWhite) {
    Dib dib(480, 34);
    ASSERT_TRUE(dib.ok());
    // Paint something first so that the white fill shows.
    paint_main_page(dib.dc(), 480, 34, sample_view(), fonts_.get(), 1.0f);
    ASSERT_GT(dib.marked(0, 0, 480, 34), 0);
    draw_discovery_item(item_for(dib, 104, 480, 34, ODS_SELECTED), std::nullopt, fonts_.get(), 1.0f);
    EXPECT_EQ(dib.marked(0, 0, 480, 34), 0);
}

}  // namespace
}  // namespace vantrel
