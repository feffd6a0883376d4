// Capture of the real screen (Wine's X display in the test run): a window of
// the test's own paints known colours and the capturer must read them back.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "ground/switches.h"
#include "host/capture.h"
#include "host/dxgi_win.h"
#include "host/pointer.h"

namespace vantrel {
namespace {

// The window covers x 200 to 519 and y 150 to 389, inside the 1280 by 800 screen. Both sides
// divide evenly by 4, so quadrant edges and centres fall on whole pixels.
constexpr int kLeft = 200, kTop = 150, kWidth = 320, kHeight = 240;
// Indexed as 2 * row + column. Pure colours make a swap of red and blue show at once.
constexpr COLORREF kQuadrants[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};

// The colour the window shows at window position (x, y), as 0x00RRGGBB.
std::uint32_t expected_at(int x, int y) {
    // Position (200, 100) is in the right half (200 >= 160) and the upper half (100 < 120), so the
    // index is 1: green, 0x0000FF00.
    const COLORREF c = kQuadrants[(y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0)];
    // A COLORREF keeps red in its lowest byte while frames keep it in bits 16 to 23, so the
    // channels are repacked.
    return (std::uint32_t{GetRValue(c)} << 16) | (std::uint32_t{GetGValue(c)} << 8) | GetBValue(c);
}

void pump_messages() {
    MSG msg;
    // Removes messages until the queue is empty and does not block. The window belongs to the
    // test's thread, so its posted messages are handled only when this runs.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A topmost borderless window painting four coloured quadrants:
// red | green over blue | white.
class PatternWindow {
public:
    PatternWindow() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &PatternWindow::proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"VantrelCapturePattern";
        // The class stays registered for the life of the process. For later windows this call
        // fails because the name exists, and creation then uses the first registration.
        RegisterClassExW(&wc);
        hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, kLeft,
                                kTop, kWidth, kHeight, nullptr, nullptr, wc.hInstance, nullptr);
        // Sends the pending WM_PAINT straight to proc, so the pattern is painted before the
        // constructor returns.
        UpdateWindow(hwnd_);
        pump_messages();
    }
    ~PatternWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
        pump_messages();
    }
    // A copy would destroy the same window twice.
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;
    HWND hwnd() const { return hwnd_; }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            for (int q = 0; q < 4; ++q) {
                // Quadrant 3 becomes (160, 120) to (320, 240). FillRect leaves out the right and
                // bottom edges, so neighbouring quadrants meet without overlap.
                const RECT r{(q % 2) * kWidth / 2, (q / 2) * kHeight / 2, (q % 2 + 1) * kWidth / 2,
                             (q / 2 + 1) * kHeight / 2};
                HBRUSH brush = CreateSolidBrush(kQuadrants[q]);
                FillRect(dc, &r, brush);
                DeleteObject(brush);
            }
            // BeginPaint and EndPaint mark the area as painted; without them Windows would keep
            // sending WM_PAINT and pump_messages would not come to an end.
            EndPaint(hwnd, &ps);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    HWND hwnd_ = nullptr;
};

std::uint32_t pixel(const Frame& f, int x, int y) {
    // Rows lie one after another with no padding. There is no range check, so x and y must be
    // inside the frame.
    return f.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width) + static_cast<std::size_t>(x)];
}

bool quadrant_centres_shown(const Frame& f) {
    for (int q = 0; q < 4; ++q) {
        // The centre of quadrant 3 is (160 + 80, 120 + 60) = (240, 180), frame pixel (440, 330).
        // Adding kLeft and kTop is enough because the monitor starts at (0, 0).
        const int x = (q % 2) * kWidth / 2 + kWidth / 4, y = (q / 2) * kHeight / 2 + kHeight / 4;
        if (pixel(f, kLeft + x, kTop + y) != expected_at(x, y)) return false;
    }
    return true;
}

// Captures until the window shows (it reaches the X screen a little after
// painting), for at most 10 s.
CaptureOutcome capture_when_shown(ScreenCapturer& cap, Frame& f) {
    CaptureOutcome outcome = CaptureOutcome::Failed;
    for (int i = 0; i < 200; ++i) {
        pump_messages();
        outcome = cap.capture_frame(33, f);
        // Captured alone is not enough, since the first frames may predate the window. If the
        // pattern does not show in time the last outcome is still returned, so a test that needs
        // the pattern must check the pixels too.
        if (outcome == CaptureOutcome::Captured && quadrant_centres_shown(f)) break;
        Sleep(50);
    }
    return outcome;
}

// Counts the pixels of the window's area that differ from the pattern.
int pattern_mismatches(const Frame& f) {
    int bad = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (pixel(f, kLeft + x, kTop + y) != expected_at(x, y)) ++bad;
        }
    }
    return bad;
}

// A null value removes the variable, which is different from setting it to an empty string.
void set_env(const wchar_t* name, const wchar_t* value) { SetEnvironmentVariableW(name, value); }

// Screen tests start from a known pointer state: off the window, drawn plainly.
class ScreenCapture : public ::testing::Test {
protected:
    void SetUp() override {
        pointer_highlight = false;
        last_remote_input = 0;
        // The window ends at x 520 and y 390, so a pointer parked here cannot cover the pattern.
        SetCursorPos(1200, 760);
        set_env(L"KIVRA_CAPTURE", nullptr);
    }
    void TearDown() override {
        pointer_highlight = false;
        last_remote_input = 0;
        set_env(L"KIVRA_CAPTURE", nullptr);
    }
    // As a member it is created before SetUp and destroyed after TearDown, so it is on screen for
    // the whole test body.
    PatternWindow window;
};

TEST(Monitors, WineShowsOnePrimaryMonitor) {
    EXPECT_EQ(list_monitors(), (std::vector<MonitorRect>{{0, 0, 1280, 800, true}}));
}

TEST(CaptureSettingWin, ReadsTheProcessEnvironment) {
    struct Case {
        const wchar_t* value;
        bool dxgi;
    };
    // The last value is a lone surrogate. It cannot be turned into UTF-8, counts as unset and
    // therefore leaves DXGI on.
    const Case cases[] = {{nullptr, true}, {L"gdi", false}, {L"GDI", false}, {L"Gdi", false},
                          {L"gdi2", true}, {L"", true},     {L"\xD800", true}};
    for (const Case& c : cases) {
        set_env(L"KIVRA_CAPTURE", c.value);
        EXPECT_EQ(use_dxgi_capture(), c.dxgi) << (c.value ? "set" : "unset") << " case " << (&c - cases);
    }
    set_env(L"KIVRA_CAPTURE", L"\xD800");
    EXPECT_EQ(process_env("KIVRA_CAPTURE"), std::nullopt);  // a lone surrogate is not Unicode
    set_env(L"KIVRA_CAPTURE", L"\x03B1\x03B2");
    EXPECT_EQ(process_env("KIVRA_CAPTURE"), std::optional<std::string>("αβ"));
    // A value this long checks that the text comes back whole and is not cut to a short buffer.
    set_env(L"KIVRA_CAPTURE", std::wstring(300, L'x').c_str());
    EXPECT_EQ(process_env("KIVRA_CAPTURE"), std::optional<std::string>(std::string(300, 'x')));
    set_env(L"KIVRA_CAPTURE", nullptr);
}

TEST_F(ScreenCapture, GdiReadsTheWindowExactly) {
    set_env(L"KIVRA_CAPTURE", L"gdi");
    ASSERT_FALSE(use_dxgi_capture());
    Result<ScreenCapturer> cap = create_screen_capturer(use_dxgi_capture(), 0);
    ASSERT_TRUE(cap.has_value()) << cap.error().text;
    EXPECT_FALSE(cap->dxgi_wanted());
    EXPECT_EQ(cap->monitor(), (MonitorRect{0, 0, 1280, 800, true}));
    EXPECT_EQ(cap->monitor_count(), 1u);

    Frame f;
    ASSERT_EQ(capture_when_shown(*cap, f), CaptureOutcome::Captured);
    ASSERT_EQ(f.width, 1280);
    ASSERT_EQ(f.height, 800);
    ASSERT_EQ(f.pixels.size(), 1280u * 800u);
    // All 320 * 240 = 76800 window pixels must match, not just the centres that capture_when_shown
    // looks at.
    EXPECT_EQ(pattern_mismatches(f), 0);
    // The top byte of a pixel is unused and must be zero over the whole screen, outside the window
    // as well.
    for (std::uint32_t p : f.pixels) ASSERT_EQ(p >> 24, 0u);
}

TEST_F(ScreenCapture, DefaultPathFallsBackToGdiSilently) {
    // Our own output goes to a file meanwhile: a DXGI failure must not show.
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"cap", 0, path);
    // Text buffered earlier must go out to its real target first; otherwise it would land in the
    // file and look like output of the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    // Keeps the real stdout and stderr open under new numbers, so they can be put back after
    // descriptors 1 and 2 have been pointed at the file.
    const int saved_out = _dup(1), saved_err = _dup(2);
    const int sink = _wopen(path, _O_WRONLY | _O_TRUNC | _O_BINARY);
    ASSERT_GE(sink, 0);
    _dup2(sink, 1);
    _dup2(sink, 2);

    ASSERT_TRUE(use_dxgi_capture());
    // Taken before the capturer exists, so its first attempt cannot be earlier and the check at
    // the end holds however long the start takes.
    const auto created = std::chrono::steady_clock::now();
    Result<ScreenCapturer> cap = create_screen_capturer(use_dxgi_capture(), 0);
    Frame f;
    CaptureOutcome outcome = CaptureOutcome::Failed;
    if (cap) outcome = capture_when_shown(*cap, f);

    // Flushed while the descriptors still lead to the file, so anything the capture left in the
    // buffers is counted.
    std::fflush(stdout);
    std::fflush(stderr);
    _dup2(saved_out, 1);
    _dup2(saved_err, 2);
    _close(saved_out);
    _close(saved_err);
    _close(sink);
    WIN32_FILE_ATTRIBUTE_DATA attrs{};
    GetFileAttributesExW(path, GetFileExInfoStandard, &attrs);
    DeleteFileW(path);

    // The results are checked only now that the real output is back, so a failure message is
    // visible and does not end up in the file.
    ASSERT_TRUE(cap.has_value()) << cap.error().text;
    EXPECT_TRUE(cap->dxgi_wanted());
    ASSERT_EQ(outcome, CaptureOutcome::Captured);
    EXPECT_EQ(pattern_mismatches(f), 0);
    EXPECT_EQ(attrs.nFileSizeLow, 0u) << "the capture printed something";
    if (!cap->dxgi_active()) {
        // Wine has no desktop duplication: the attempt failed and the next
        // one waits at least 3 s.
        EXPECT_GE(cap->dxgi_retry_at(), created + kDxgiRetryAfterFailedStart);
    }
}

TEST(Duplication, FailsWithAFormedErrorOrDeliversTheScreen) {
    // The rectangle is that of the monitor wanted. Either outcome passes: a duplication that can
    // be read, or an error in one of the known forms.
    Result<std::unique_ptr<DxgiDuplication>> dup = open_desktop_duplication(0, 0, 1280, 800);
    if (!dup) {
        // Under Wine: DuplicateOutput is not implemented, or there is no device.
        const std::string& t = dup.error().text;
        const bool known = t.starts_with("DuplicateOutput: 0x") || t.starts_with("D3D11CreateDevice: 0x") ||
                           t == "δεν υπάρχει d3d11.dll" || t.starts_with("EnumOutputs: 0x") ||
                           t == "η οθόνη δεν είναι σε αυτή την κάρτα γραφικών";
        EXPECT_TRUE(known) << t;
        std::printf("desktop duplication: %s\n", t.c_str());
        return;
    }
    std::vector<std::uint32_t> dib(1280 * 800);
    // The target takes the buffer, its width and height, and the stride in pixels. NoNewFrame is
    // also a value, so a quiet screen passes here.
    const Result<DxgiGrab> grab = grab_duplication_frame(**dup, 100, {dib.data(), 1280, 800, 1280});
    EXPECT_TRUE(grab.has_value()) << grab.error().text;
}

TEST_F(ScreenCapture, PublishesGeometryAndPicksPrimaryForAnIndexBeyondTheList) {
    // With one monitor, index 7 is out of range and becomes 0.
    Result<ScreenCapturer> cap = create_screen_capturer(false, 7);
    ASSERT_TRUE(cap.has_value()) << cap.error().text;
    EXPECT_EQ(cap->monitor_index(), 0);
    EXPECT_EQ(current_capture_geometry(),
              (std::optional<CaptureGeometry>{{{0, 0, 1280, 800, true}, {0, 0, 1280, 800}}}));
}

// Whether any pixel of the rectangle (relative to the spot) is dark, as the
// pointer's black outline is.
bool has_dark_pixel(const Frame& f, int spot_x, int spot_y, int x0, int y0, int x1, int y1) {
    for (int y = spot_y + y0; y <= spot_y + y1; ++y) {
        for (int x = spot_x + x0; x <= spot_x + x1; ++x) {
            const std::uint32_t p = pixel(f, x, y);
            // All three channels have to be low. Each pattern colour and the orange ring have at
            // least one channel far above 64, so only pointer pixels can count.
            if (((p >> 16) & 0xFF) < 64 && ((p >> 8) & 0xFF) < 64 && (p & 0xFF) < 64) return true;
        }
    }
    return false;
}

// The middle of the white quadrant, with room for the ring all around.
constexpr int kSpotX = kLeft + 3 * kWidth / 4, kSpotY = kTop + 3 * kHeight / 4;

TEST_F(ScreenCapture, HighlightDrawsTheRingAndALargerPointer) {
    Result<ScreenCapturer> cap = create_screen_capturer(false, 0);
    ASSERT_TRUE(cap.has_value()) << cap.error().text;
    Frame plain, lit;
    // Waits for the pattern first, because the pixel checks below rely on a white background
    // around the pointer.
    ASSERT_EQ(capture_when_shown(*cap, plain), CaptureOutcome::Captured);
    // The spot is (440, 330), 80 pixels from the sides of the white quadrant and 60 from its top
    // and bottom, so a ring of radius 28 stays on white.
    SetCursorPos(kSpotX, kSpotY);
    pump_messages();
    Sleep(100);
    ASSERT_EQ(cap->capture_frame(33, plain), CaptureOutcome::Captured);
    // The switch is the only thing changed between the two captures, so differences come from the
    // highlight.
    pointer_highlight = true;
    ASSERT_EQ(cap->capture_frame(33, lit), CaptureOutcome::Captured);

    // Without highlight: the arrow at its own size, no ring.
    EXPECT_TRUE(has_dark_pixel(plain, kSpotX, kSpotY, 0, 0, 3, 3));
    // This point is about 14 pixels from the spot, inside the ring. It is white here and tinted in
    // the highlighted frame.
    EXPECT_EQ(pixel(plain, kSpotX - 10, kSpotY - 10), 0x00FFFFFFu);
    EXPECT_FALSE(has_dark_pixel(plain, kSpotX, kSpotY, 0, 24, 40, 40));
    // With it: tint inside, orange ring (the 32-pixel arrow gives R 28,
    // inner edge 25), white beyond, and the arrow reaching further down.
    EXPECT_EQ(pixel(lit, kSpotX - 10, kSpotY - 10), 0x00FFEE9Bu);
    // 26 pixels out lies between the inner edge 25 and the radius 28, so it is ring colour, while
    // 30 pixels out is beyond it. The point above the spot shows that the ring is round and not
    // just a side mark.
    EXPECT_EQ(pixel(lit, kSpotX - 26, kSpotY), 0x00F19719u);
    EXPECT_EQ(pixel(lit, kSpotX, kSpotY - 26), 0x00F19719u);
    EXPECT_EQ(pixel(lit, kSpotX - 30, kSpotY), 0x00FFFFFFu);
    EXPECT_TRUE(has_dark_pixel(lit, kSpotX, kSpotY, 0, 24, 40, 40));
}

TEST_F(ScreenCapture, HiddenPointerShowsAsArrowOnlyAfterRemoteInput) {
    Result<ScreenCapturer> cap = create_screen_capturer(false, 0);
    ASSERT_TRUE(cap.has_value()) << cap.error().text;
    Frame f;
    ASSERT_EQ(capture_when_shown(*cap, f), CaptureOutcome::Captured);
    SetCursorPos(kSpotX, kSpotY);
    // Lowers a display count, which the matching ShowCursor(TRUE) at the end raises again so that
    // later tests have a pointer.
    ShowCursor(FALSE);
    pump_messages();
    Sleep(100);

    ASSERT_EQ(cap->capture_frame(33, f), CaptureOutcome::Captured);
    EXPECT_EQ(pattern_mismatches(f), 0) << "a hidden pointer was drawn";

    // Marks remote input as having just happened. Nothing else changes, so the arrow in the next
    // frame comes from this stamp.
    last_remote_input = remote_input_stamp();
    ASSERT_EQ(cap->capture_frame(33, f), CaptureOutcome::Captured);
    EXPECT_TRUE(has_dark_pixel(f, kSpotX, kSpotY, 0, 0, 3, 3)) << "no arrow after remote input";
    // More than 20 changed pixels means a real arrow shape and not a stray dot.
    EXPECT_GT(pattern_mismatches(f), 20);
    ShowCursor(TRUE);
}

std::wstring thread_desktop_name() {
    wchar_t name[128] = {};
    DWORD needed = 0;
    // The size is given in bytes, which sizeof supplies for the wide buffer. The buffer starts
    // zeroed, so a failed call gives an empty name.
    GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, name, sizeof name, &needed);
    return name;
}

TEST(InputDesktop, FollowedOnlyInTheAgentRole) {
    AGENT_MODE = false;
    // Outside the agent role the answer is false whatever desktop the thread is on.
    EXPECT_FALSE(follow_input_desktop());
    AGENT_MODE = true;
    EXPECT_FALSE(follow_input_desktop()) << "already on the input desktop";

    // A thread parked on another desktop is moved back to the input desktop.
    HDESK other = CreateDesktopW(L"VantrelTestDesktop", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(other, nullptr);
    std::wstring before, after, input_name;
    bool moved = false, again = true;
    // SetThreadDesktop fails for a thread that owns windows or hooks, so the switch is done on a
    // fresh thread with neither.
    std::thread worker([&] {
        // If the switch fails, the names stay empty and moved stays false, and the checks after
        // the join report it.
        if (!SetThreadDesktop(other)) return;
        before = thread_desktop_name();
        moved = follow_input_desktop();
        after = thread_desktop_name();
        // The thread is back on the input desktop, so a second call has nothing to move. again
        // starts as true, so the false checked later must come from this call.
        again = follow_input_desktop();
    });
    // The worker writes the locals by reference, so they may be read only after it has ended. Its
    // end also releases the desktop before the handle is closed.
    worker.join();
    AGENT_MODE = false;
    CloseDesktop(other);
    EXPECT_EQ(before, L"VantrelTestDesktop");
    EXPECT_TRUE(moved);
    EXPECT_EQ(after, L"Default");
    EXPECT_FALSE(again);
}

}  // namespace
}  // namespace vantrel
