#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "drawing/gfx.h"
#include "drawing/icons.h"
#include "drawing/wide.h"
#include "drawing/window_helpers.h"
#include "support/white_dib_win.h"

namespace vantrel {
namespace {

// The shared white DIB with the checks these drawings need.
class Dib : public testing::WhiteDib {
public:
    using WhiteDib::WhiteDib;

    int red(int x, int y) const { return (rgb(x, y) >> 16) & 0xFF; }
    int green(int x, int y) const { return (rgb(x, y) >> 8) & 0xFF; }
    int blue(int x, int y) const { return rgb(x, y) & 0xFF; }
    bool white(int x, int y) const { return rgb(x, y) == 0xFFFFFF; }
    // Colour within a tolerance: antialiasing may or may not be applied.
    bool close_to(int x, int y, std::uint32_t rgb, int tol = 40) const {
        return std::abs(red(x, y) - static_cast<int>((rgb >> 16) & 0xFF)) <= tol &&
               std::abs(green(x, y) - static_cast<int>((rgb >> 8) & 0xFF)) <= tol &&
               std::abs(blue(x, y) - static_cast<int>(rgb & 0xFF)) <= tol;
    }
    // Number of pixels that are no longer white inside [x0, x1) x [y0, y1).
    int changed(int x0, int y0, int x1, int y1) const {
        GdiFlush();
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += white(x, y) ? 0 : 1;
        return n;
    }
};

bool expect_no_gdiplus() {
    wchar_t v[8] = {};
    // An unset or empty variable returns 0 and counts as no. Only the first character is compared,
    // so "0" is a no as well.
    return GetEnvironmentVariableW(L"VANTREL_EXPECT_NO_GDIPLUS", v, 8) > 0 && v[0] == L'1';
}

// Gives the table as a reference for tests that cannot go on without it. There is nothing to refer
// to if loading failed, hence the abort after the failure is recorded.
const GdiplusApi& api() {
    const GdiplusApi* t = load_gdiplus();
    if (t == nullptr) {
        ADD_FAILURE() << "GDI+ did not load";
        std::abort();
    }
    return *t;
}

class GdiplusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so the tests of this fixture
        // need no check of their own.
        if (expect_no_gdiplus()) GTEST_SKIP() << "running without GDI+";
    }
};

TEST_F(GdiplusTest, LoadsEveryEntryPointOnceWithTheLogo) {
    const GdiplusApi* first = load_gdiplus();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(load_gdiplus(), first) << "one table per process";
    // Reads the table as an array of 32 pointers starting at GdiplusStartup. This relies on the
    // entries lying next to each other with nothing in between.
    const void* const* slots = reinterpret_cast<const void* const*>(&first->GdiplusStartup);
    for (int k = 0; k < 32; ++k) EXPECT_NE(slots[k], nullptr) << "entry " << k;
    // Pins the last entry to index 31. A function added to or removed from the table shifts this,
    // and both this index and the loop bound must follow.
    EXPECT_EQ(reinterpret_cast<const void*>(first->GdipDisposeImage), slots[31]);
    ASSERT_TRUE(first->logo.has_value());
    EXPECT_EQ(first->logo->width, 456u);
    EXPECT_EQ(first->logo->height, 128u);
}

TEST_F(GdiplusTest, ConcurrentFirstCallersShareOneTable) {
    // The vector has its full size before the threads start, so the references they capture stay
    // valid. Each thread writes its own element, and the joins come before the reads, so no lock
    // is needed.
    std::vector<const GdiplusApi*> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = load_gdiplus(); });
    for (auto& t : threads) t.join();
    for (const GdiplusApi* s : seen) EXPECT_EQ(s, load_gdiplus());
}

TEST(GdiplusLoadTest, MissingLibraryOrEntryPointGivesNoTable) {
    EXPECT_FALSE(load_gdiplus_from("vantrel-no-such-gdiplus.dll").has_value());
    // A library that exists but lacks the GDI+ functions.
    EXPECT_FALSE(load_gdiplus_from("kernel32.dll").has_value());
}

TEST_F(GdiplusTest, RoundedRectangleFillsInsideAndCutsItsCorners) {
    Dib dib(80, 80);
    ASSERT_TRUE(dib.ok());
    {
        // The inner block ends the canvas before the pixels are checked, because GDI+ may hold
        // drawing back until its graphics object is flushed or deleted.
        PaintCanvas paint(&api(), dib.dc(), 1.0f);
        ASSERT_TRUE(paint.active());
        fill_rounded_rect(paint.canvas(), 8, 8, 64, 64, 12, 0xFFE02010);
    }
    EXPECT_TRUE(dib.close_to(40, 40, 0xE02010));
    EXPECT_TRUE(dib.close_to(10, 40, 0xE02010));
    EXPECT_TRUE(dib.close_to(40, 70, 0xE02010));
    // The shape spans 8 to 72 and its top left corner circle is centred on (20, 20) with radius
    // 12. Pixel (9, 9) is about 15 away from that centre, so it stays white although it is inside
    // the square.
    EXPECT_TRUE(dib.white(9, 9)) << "corner outside the radius";
    EXPECT_TRUE(dib.white(70, 70)) << "corner outside the radius";
    EXPECT_TRUE(dib.white(4, 40));
    EXPECT_TRUE(dib.white(76, 40));
}

TEST_F(GdiplusTest, LineAndCircleAreScaledByTheCanvas) {
    Dib dib(120, 80);
    ASSERT_TRUE(dib.ok());
    {
        PaintCanvas paint(&api(), dib.dc(), 2.0f);
        ASSERT_TRUE(paint.active());
        draw_line(paint.canvas(), 5, 10, 30, 10, 0xFF1030D0, 3);  // pixels (10, 20)-(60, 20), 6 wide
        fill_circle(paint.canvas(), 45, 28, 8, 0xFF20A040);        // centre (90, 56), radius 16
    }
    // The 6 pixel pen covers y from 17 to 23 around the line at 20: row 18 is inside, rows 13 and
    // 26 are outside.
    EXPECT_TRUE(dib.close_to(35, 20, 0x1030D0));
    EXPECT_TRUE(dib.close_to(35, 18, 0x1030D0));
    EXPECT_TRUE(dib.white(35, 26)) << "the pen is 6 pixels wide, not more";
    EXPECT_TRUE(dib.white(35, 13));
    // The cap adds half the pen width, 3 pixels, so the line reaches x = 63. Pixel 61 lies on the
    // curved part and gets a wider tolerance, while 68 is beyond it.
    EXPECT_TRUE(dib.close_to(61, 20, 0x1030D0, 80)) << "round cap past the end";
    EXPECT_TRUE(dib.white(68, 20));
    EXPECT_TRUE(dib.close_to(90, 56, 0x20A040));
    // The circle's top is at 56 - 16 = 40, which puts row 44 inside and row 36 outside. Pixel (78,
    // 44) is 12 off in both directions, about 17 from the centre and so just past the radius.
    EXPECT_TRUE(dib.close_to(90, 44, 0x20A040));
    EXPECT_TRUE(dib.white(90, 36));
    EXPECT_TRUE(dib.white(78, 44)) << "outside the circle, inside its square";
}

TEST_F(GdiplusTest, GradientRunsFromTheFirstColourToTheSecond) {
    Dib dib(100, 40);
    ASSERT_TRUE(dib.ok());
    {
        PaintCanvas paint(&api(), dib.dc(), 1.0f);
        // Radius 0 keeps the corners square, so pixels near the edges can be sampled. The colours
        // run from blue on the left to red on the right, which makes the middle about half of
        // each.
        fill_rounded_rect_gradient(paint.canvas(), 0, 0, 100, 40, 0, 0xFF0000FF, 0xFFFF0000, true);
    }
    EXPECT_GT(dib.blue(2, 20), 200);
    EXPECT_LT(dib.red(2, 20), 40);
    EXPECT_GT(dib.red(97, 20), 200) << "no wrap back to the first colour at the end";
    EXPECT_LT(dib.blue(97, 20), 40);
    EXPECT_NEAR(dib.red(50, 20), 128, 30);
}

TEST_F(GdiplusTest, IconsDrawStrokesInTheirColour) {
    Dib dib(48, 48);
    ASSERT_TRUE(dib.ok());
    {
        PaintCanvas paint(&api(), dib.dc(), 2.0f);
        draw_icon(paint.canvas(), IconKind::Settings, 0, 0, 24, 0xFF202020, 0);
    }
    // The middle slider's knob at grid (8, 12), scaled by 2.
    EXPECT_TRUE(dib.close_to(16, 24, 0x202020));
    // Pixel (40, 24) is grid (20, 12), on the same slider line but clear of the knob.
    EXPECT_TRUE(dib.close_to(40, 24, 0x202020)) << "slider line";
    EXPECT_TRUE(dib.white(24, 3)) << "between the top slider and the edge";
}

TEST_F(GdiplusTest, EmbeddedLogoDecodesAndDraws) {
    const std::optional<GdiplusImage> img = load_image_from_memory(api(), embedded_logo_png());
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 456u);
    EXPECT_EQ(img->height, 128u);
    // The bitmap is a raw handle that the caller disposes of through the table, here before the
    // separate drawing check.
    api().GdipDisposeImage(img->bitmap);

    Dib dib(240, 64);
    ASSERT_TRUE(dib.ok());
    {
        PaintCanvas paint(&api(), dib.dc(), 2.0f);
        // At half size the 456 by 128 picture covers 228 by 64 pixels, which is why the count
        // below stops at x = 228 and pixel 236 lies to the right of the picture.
        draw_logo(paint.canvas(), 0, 0, 32);  // 64 pixels high: half size
    }
    // The blue tile left of its screen, and transparent space at the right end.
    EXPECT_GT(dib.blue(9, 32), dib.red(9, 32) + 80);
    EXPECT_TRUE(dib.white(236, 4));
    EXPECT_GT(dib.changed(70, 0, 228, 64), 200) << "the name is drawn";
}

TEST_F(GdiplusTest, UndecodableBytesGiveNoImage) {
    // The first four bytes match a PNG signature and the rest do not, so a look at the start alone
    // would not be enough. Empty input must fail in the same way.
    const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
    EXPECT_FALSE(load_image_from_memory(api(), junk).has_value());
    EXPECT_FALSE(load_image_from_memory(api(), {}).has_value());
}

TEST_F(GdiplusTest, BitmapSavedAsPngLoadsBackWithItsSize) {
    const GdiplusApi& t = api();
    // 21 rows of 37 pixels at 4 bytes each, with a stride of 148. GDI+ uses this memory in place
    // rather than copying it, so the vector has to outlive bmp.
    std::vector<std::uint8_t> pixels(37 * 4 * 21, 0x80);
    GpImage* bmp = nullptr;
    ASSERT_EQ(t.GdipCreateBitmapFromScan0(37, 21, 37 * 4, GDIP_PIXEL_FORMAT_32BPP_ARGB, pixels.data(), &bmp), 0);
    wchar_t dir[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
    // The Greek letters check that the path reaches GDI+ as wide text, with no loss through a code
    // page.
    const std::wstring path = std::wstring(dir) + L"εικόνα_gfx.png";
    const GdipGuid png{0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
    EXPECT_EQ(t.GdipSaveImageToFile(bmp, path.c_str(), &png, nullptr), 0);
    t.GdipDisposeImage(bmp);

    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> bytes(1 << 16);
    DWORD got = 0;
    ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    // The handle was opened without delete sharing, so it is closed before DeleteFileW. The file
    // is removed before the remaining checks, and a failure there leaves nothing in the temp
    // directory.
    CloseHandle(f);
    DeleteFileW(path.c_str());
    // Cuts the 64 KiB buffer down to the bytes really read, so that the decoder is given the file
    // and no trailing zeros.
    bytes.resize(got);
    const std::optional<GdiplusImage> back = load_image_from_memory(t, bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, 37u);
    EXPECT_EQ(back->height, 21u);
    t.GdipDisposeImage(back->bitmap);
}

HFONT test_font() {
    // The negative height asks for 28 pixel characters rather than 28 pixel cells. Without
    // antialiasing the glyph pixels take the plain text colour, which the colour check needs. The
    // caller deletes the font.
    return CreateFontW(-28, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, L"Segoe UI");
}

// Text goes through GDI alone, so it needs no GDI+ table: this runs in the
// process without GDI+ as well.
TEST(GdiTextTest, TextStaysInItsScaledRectangleInItsColour) {
    Dib dib(200, 100);
    ASSERT_TRUE(dib.ok());
    HFONT font = test_font();
    ASSERT_NE(font, nullptr);
    // Logical (10, 10, 50 by 20) at scale 2: pixels {20, 20, 120, 60}; the
    // text is longer than the box and is clipped at its right edge.
    draw_text_scaled(2.0f, dib.dc(), "ΣΦΑΛΜΑ ΣΦΑΛΜΑ ΣΦΑΛΜΑ", font, 0xD01010, 10, 10, 50, 20,
                     DT_LEFT | DT_TOP | DT_SINGLELINE);
    EXPECT_GT(dib.changed(20, 20, 120, 60), 100);
    // This strip and the three below together cover the whole bitmap outside the text box.
    EXPECT_EQ(dib.changed(120, 0, 200, 100), 0) << "clipped at the right edge";
    EXPECT_EQ(dib.changed(0, 0, 20, 100), 0);
    EXPECT_EQ(dib.changed(0, 0, 200, 20), 0);
    EXPECT_EQ(dib.changed(0, 60, 200, 100), 0);
    // The colour is 0xRRGGBB: the darkest-red pixel is red, not blue.
    int best_x = -1, best_y = -1;
    // Looks for the pixel with the least green, the one furthest from white for this red. The
    // best_x < 0 test has to come first, since it keeps green() from being called with (-1, -1).
    for (int y = 20; y < 60; ++y)
        for (int x = 20; x < 120; ++x)
            if (!dib.white(x, y) && (best_x < 0 || dib.green(x, y) < dib.green(best_x, best_y))) {
                best_x = x;
                best_y = y;
            }
    ASSERT_GE(best_x, 0);
    // With red and blue swapped the pixel would be 0x1010D0, whose red of 16 is far outside 208
    // give or take 60.
    EXPECT_TRUE(dib.close_to(best_x, best_y, 0xD01010, 60));
    // A "&" is drawn, not taken as a mnemonic prefix: "&&&&" shows glyphs.
    Dib amp(200, 60);
    draw_text_scaled(1.0f, amp.dc(), "&", font, 0x000000, 0, 0, 200, 60, DT_LEFT | DT_TOP | DT_SINGLELINE);
    EXPECT_GT(amp.changed(0, 0, 200, 60), 10);
    DeleteObject(font);
}

TEST(GdiTextTest, WithoutATablePrimitivesDrawNothingAndTextStillDraws) {
    Dib dib(100, 60);
    ASSERT_TRUE(dib.ok());
    HFONT font = test_font();
    {
        // Without a table the canvas is inactive but still carries its scale, which the text call
        // below uses.
        PaintCanvas paint(nullptr, dib.dc(), 1.0f);
        EXPECT_FALSE(paint.active());
        fill_rounded_rect(paint.canvas(), 0, 0, 100, 60, 4, 0xFF000000);
        draw_icon(paint.canvas(), IconKind::Phone, 0, 0, 24, 0xFF000000, 0);
        draw_logo(paint.canvas(), 0, 0, 26);
        // Has to come before the text, which marks the same bitmap.
        EXPECT_EQ(dib.changed(0, 0, 100, 60), 0);
        draw_text_scaled(paint.canvas().scale, dib.dc(), "Κλήση", font, 0x000000, 0, 0, 100, 60,
                         DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    EXPECT_GT(dib.changed(0, 0, 100, 60), 20);
    DeleteObject(font);
}

// The kit in a process where gdiplus.dll cannot be loaded: ctest runs this
// binary a second time with WINEDLLOVERRIDES=gdiplus=d and
// VANTREL_EXPECT_NO_GDIPLUS=1 (test drawing_without_gdiplus).
TEST(GdiplusDisabledTest, NoTableAndPaintingStillWorks) {
    if (!expect_no_gdiplus()) GTEST_SKIP() << "only in the run without GDI+";
    EXPECT_EQ(load_gdiplus(), nullptr);
    // Asks again to show that a failed load gives null on later calls too.
    EXPECT_EQ(load_gdiplus(), nullptr);
    Dib dib(100, 60);
    HFONT font = test_font();
    {
        PaintCanvas paint(load_gdiplus(), dib.dc(), 1.0f);
        EXPECT_FALSE(paint.active());
        fill_circle(paint.canvas(), 50, 30, 20, 0xFF000000);
        draw_logo(paint.canvas(), 0, 0, 26);
        EXPECT_EQ(dib.changed(0, 0, 100, 60), 0);
        draw_text_scaled(1.0f, dib.dc(), "Αποδοχή", font, 0x000000, 0, 0, 100, 60, DT_CENTER | DT_SINGLELINE);
    }
    EXPECT_GT(dib.changed(0, 0, 100, 60), 20);
    DeleteObject(font);
}

TEST(WindowHelpersTest, CaptionColourLeavesTheWindowUsable) {
    // Created without WS_VISIBLE, so nothing appears on screen during the test.
    HWND w = CreateWindowExW(0, L"STATIC", L"Δοκιμή", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    set_caption_color(w);
    set_caption_color(w);  // each call looks dwmapi up again
    wchar_t title[32] = {};
    GetWindowTextW(w, title, 32);
    EXPECT_EQ(std::wstring(title), L"Δοκιμή");
    EXPECT_TRUE(IsWindow(w));
    DestroyWindow(w);
}

TEST(WindowHelpersTest, OwnerlessMessageBoxShowsTheTextUnderTheProgramsName) {
    std::atomic<bool> found_text{false};
    std::atomic<bool> closed{false};
    // The message box blocks its caller until it is closed, so the thread that closes it must be
    // running beforehand. It polls up to 200 times, 50 ms apart, for about 10 seconds.
    std::thread closer([&] {
        for (int k = 0; k < 200 && !closed; ++k) {
            // "#32770" is the window class Windows uses for dialogs, message boxes included.
            HWND box = FindWindowW(L"#32770", L"Vantrel");
            if (box != nullptr) {
                EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
                EnumChildWindows(
                    box,
                    [](HWND child, LPARAM p) -> BOOL {
                        // The callback must be a plain function pointer and so cannot capture; the
                        // flag travels through the LPARAM instead. Returning TRUE goes on to the
                        // next child, and since a mismatch writes nothing, one match is enough.
                        wchar_t text[128] = {};
                        GetWindowTextW(child, text, 128);
                        if (from_wide(text) == "Η υπηρεσία εγκαταστάθηκε.")
                            reinterpret_cast<std::atomic<bool>*>(p)->store(true);
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&found_text));
                // Acts like a press of OK. Posting returns at once, without waiting for the box to
                // handle it.
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                closed = true;
                return;
            }
            Sleep(50);
        }
    });
    ownerless_message_box("Η υπηρεσία εγκαταστάθηκε.", MB_ICONINFORMATION);
    // The thread uses the two flags by reference, so it has to finish before they are read for the
    // result and go out of scope.
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(found_text);
}

}  // namespace
}  // namespace vantrel
