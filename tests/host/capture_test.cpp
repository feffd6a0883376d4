/*
 * Checks the parts of screen capture that need no real screen: monitor order and choice, desktop
 * geometry and its hand-over between threads, the KIVRA_CAPTURE switch, pixel copying and error
 * texts. The second half drives ScreenCapturer itself. FakeDevice plays back results queued in a
 * DeviceScript and logs its calls there, while FakeClock moves only when a test advances it, so
 * retry times can be hit to the millisecond. The capturer owns the device, but script and clock
 * stay with the test and must be declared first so that they outlive it. Pixel colours tell which
 * path filled a frame.
 */
#include "host/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <thread>

#include "host/hresult_text.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(MonitorSort, PrimaryFirstThenByXThenByY) {
    struct Case {
        const char* name;
        std::vector<MonitorRect> input;
        std::vector<MonitorRect> sorted;
    };
    const MonitorRect left{-1920, 0, 1920, 1080, false};
    // The primary goes first although left has the smaller x (-1920 against 0); position decides
    // only among the others.
    const MonitorRect primary{0, 0, 1920, 1080, true};
    const MonitorRect low{3000, 900, 800, 600, false};
    const MonitorRect mid{3000, 300, 800, 600, false};
    const MonitorRect high{3000, -300, 800, 600, false};
    const MonitorRect right{1920, 0, 1280, 1024, false};
    const Case cases[] = {
        {"secondary left of primary", {left, primary}, {primary, left}},
        {"equal x ordered by y", {low, high, mid}, {high, mid, low}},
        {"mixed", {right, low, primary, left, high}, {primary, left, right, high, low}},
        {"single", {left}, {left}},
    };
    for (const Case& c : cases) {
        // The sort works in place and the cases are const, so it gets a copy.
        std::vector<MonitorRect> list = c.input;
        sort_monitors(list);
        EXPECT_EQ(list, c.sorted) << c.name;
    }
}

TEST(MonitorSort, EqualPositionsKeepEnumerationOrder) {
    // Mirrored monitors share a position; their order must not change between calls.
    std::vector<MonitorRect> list = {{0, 0, 800, 600, false}, {0, 0, 1024, 768, false}, {0, 0, 640, 480, true}};
    // The primary moves up from last place, but 800 stays ahead of 1024 because nothing in the
    // sort key separates them. This needs a stable sort.
    sort_monitors(list);
    EXPECT_EQ(list, (std::vector<MonitorRect>{{0, 0, 640, 480, true}, {0, 0, 800, 600, false}, {0, 0, 1024, 768, false}}));
}

TEST(MonitorList, FallbackIsPrimaryAndAtLeastOneByOne) {
    EXPECT_EQ(fallback_monitor(0, 0), (MonitorRect{0, 0, 1, 1, true}));
    EXPECT_EQ(fallback_monitor(-5, 1), (MonitorRect{0, 0, 1, 1, true}));
    EXPECT_EQ(fallback_monitor(2, 1080), (MonitorRect{0, 0, 2, 1080, true}));
    EXPECT_EQ(fallback_monitor(1920, 1080), (MonitorRect{0, 0, 1920, 1080, true}));
}

// The index counts from zero, so it is valid while below the count: 1 of 2 is kept, 2 of 2 falls
// back to 0, where sorting puts the primary.
TEST(MonitorList, RequestedIndexBeyondCountSelectsPrimary) {
    EXPECT_EQ(choose_monitor_index(0, 1), 0);
    EXPECT_EQ(choose_monitor_index(1, 2), 1);
    EXPECT_EQ(choose_monitor_index(2, 2), 0);
    EXPECT_EQ(choose_monitor_index(255, 3), 0);
}

TEST(CaptureGeometryTest, VirtualDesktopSpansAllMonitors) {
    const std::vector<MonitorRect> two = {{0, 0, 1920, 1080, true}, {-1280, 0, 1280, 1024, false}};
    const CaptureGeometry g = capture_geometry_of(two, 1);
    EXPECT_EQ(g.monitor, two[1]);
    // The left edge is min(0, -1280) = -1280 and the right edge max(1920, 0) = 1920, so the width
    // is 3200. The height is the taller 1080, as both tops are 0.
    EXPECT_EQ(g.desktop, (VirtualDesktop{-1280, 0, 3200, 1080}));

    const std::vector<MonitorRect> stacked = {{0, 0, 1920, 1080, true}, {320, -1024, 1280, 1024, false}};
    // The top is -1024 and the bottom 1080, giving a height of 2104. The upper monitor spans x 320
    // to 1600, inside 0 to 1920, so the width stays 1920.
    EXPECT_EQ(virtual_desktop_of(stacked), (VirtualDesktop{0, -1024, 1920, 2104}));

    const std::vector<MonitorRect> one = {{0, 0, 1280, 800, true}};
    EXPECT_EQ(virtual_desktop_of(one), (VirtualDesktop{0, 0, 1280, 800}));
}

// The position is kept and only the zero sides are raised, so code that divides by the desktop
// size has no zero to meet.
TEST(CaptureGeometryTest, DegenerateSidesBecomeOne) {
    const std::vector<MonitorRect> flat = {{5, 7, 0, 0, true}};
    EXPECT_EQ(virtual_desktop_of(flat), (VirtualDesktop{5, 7, 1, 1}));
}

TEST(CaptureGeometryTest, ReadersNeverSeeHalfWrittenRecord) {
    // The two records differ in both the monitor and the desktop part, so one half of a joined to
    // the other half of b equals neither and counts as torn.
    const CaptureGeometry a{{0, 0, 1920, 1080, true}, {0, 0, 1920, 1080}};
    const CaptureGeometry b{{-1280, 0, 1280, 1024, false}, {-1280, 0, 3200, 1080}};
    // Published before the writer starts, so that even the first read in the loop finds a record.
    publish_capture_geometry(a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) publish_capture_geometry(i % 2 ? a : b);
        done = true;
    });
    int torn = 0;
    while (!done) {
        const std::optional<CaptureGeometry> g = current_capture_geometry();
        ASSERT_TRUE(g.has_value());
        if (*g != a && *g != b) ++torn;
    }
    // The thread must be joined before done and the records go out of scope, and before a
    // std::thread is destroyed.
    writer.join();
    EXPECT_EQ(torn, 0);
}

// The whole value has to match apart from case: "gdi2", " gdi" and "gd" leave DXGI on, as do an
// empty and an unset variable.
TEST(CaptureSetting, GdiInAnyCaseTurnsDxgiOff) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"gdi", false}, {"GDI", false}, {"Gdi", false}, {"gDi", false},
        {"", true},           {"gdi2", true}, {" gdi", true}, {"gd", true},   {"dxgi", true},
    };
    for (const auto& [value, want] : cases) {
        // The lookup is passed in, so the process environment stays untouched, and it checks the
        // name it is asked for.
        const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            EXPECT_EQ(name, "KIVRA_CAPTURE");
            return value;
        };
        EXPECT_EQ(use_dxgi_capture(env), want) << (value ? "\"" + *value + "\"" : "unset");
    }
}

TEST(PixelCopy, ClearsTopByteAndSkipsRowPadding) {
    // Three pixels per row in a 16-byte pitch: the fourth word is padding.
    const std::uint32_t src[] = {
        0xFF102030, 0x80405060, 0x00708090, 0xDEADBEEF,  //
        0x01A0B0C0, 0xFFFFFFFF, 0x7F000001, 0xDEADBEEF,
    };
    std::vector<std::uint32_t> dst(2 * 5, 0x12345678);  // stride 5
    // The source pitch is in bytes (16, four words) but the target stride is in pixels (5). Three
    // words per row are copied, so 0xDEADBEEF must not turn up and the 0x12345678 filler in the
    // last two columns must survive.
    copy_pixels_clear_top(src, 16, 3, 2, dst.data(), 5);
    const std::vector<std::uint32_t> want = {
        0x00102030, 0x00405060, 0x00708090, 0x12345678, 0x12345678,
        0x00A0B0C0, 0x00FFFFFF, 0x00000001, 0x12345678, 0x12345678,
    };
    EXPECT_EQ(dst, want);
}

TEST(HresultText, EightUpperCaseHexDigits) {
    // The code has its top bit set and so does not fit a positive int32. It is cast to the signed
    // type here and back to unsigned below to compare the same bits.
    const Error lost = hresult_error("AcquireNextFrame", static_cast<std::int32_t>(0x887A0026));
    EXPECT_EQ(lost.text, "AcquireNextFrame: 0x887A0026");
    EXPECT_EQ(static_cast<std::uint32_t>(lost.os_code), 0x887A0026u);
    EXPECT_EQ(hresult_error("Map", 0x1).text, "Map: 0x00000001");
    EXPECT_EQ(hresult_error("DuplicateOutput", static_cast<std::int32_t>(0x80004001)).text,
              "DuplicateOutput: 0x80004001");
    EXPECT_EQ(null_result_error("CreateTexture2D").text, "CreateTexture2D: null");
}

// The wait follows the request up to the cap, so 33 stays 33 and 1000 becomes 100.
TEST(DxgiWait, NeverLongerThan100Ms) {
    EXPECT_EQ(dxgi_wait_ms(0), 0u);
    EXPECT_EQ(dxgi_wait_ms(33), 33u);
    EXPECT_EQ(dxgi_wait_ms(100), 100u);
    EXPECT_EQ(dxgi_wait_ms(1000), 100u);
}

// ---- the capturer's choice of path, with a scripted device and a hand clock

class FakeClock final : public CaptureClock {
public:
    time_point now() const override { return t; }
    void advance(std::chrono::milliseconds d) { t += d; }
    // Starts away from the epoch, so a time taken from this clock cannot be mistaken for a default
    // time_point.
    time_point t = time_point{} + 1h;
};

// Shared between a test and its FakeDevice. The device disappears into the capturer, so this is
// how the test queues results and reads back what was called.
struct DeviceScript {
    std::deque<Status> starts;            // results of start_duplication, in order
    std::deque<Result<DxgiGrab>> grabs;   // results of grab_duplication, in order
    bool gdi_ok = true;
    std::vector<std::string> log;
    std::vector<std::uint32_t> waits;
};

class FakeDevice final : public CaptureDevice {
public:
    explicit FakeDevice(DeviceScript& s) : s_(s) {}
    Status start_duplication() override {
        s_.log.push_back("start");
        // Once the queue is empty each further start fails, so a start that a test did not plan
        // shows up as lost DXGI.
        Status r = s_.starts.empty() ? Status(fail(ErrorKind::Other, "unscripted")) : s_.starts.front();
        if (!s_.starts.empty()) s_.starts.pop_front();
        return r;
    }
    Result<DxgiGrab> grab_duplication(std::uint32_t wait_ms) override {
        s_.log.push_back("dxgi");
        s_.waits.push_back(wait_ms);
        // Unlike the starts, grabs have no fallback result: a test has to queue one for each grab
        // it causes.
        Result<DxgiGrab> r = s_.grabs.front();
        s_.grabs.pop_front();
        // Only a copied frame changes the source colour. A later 0x00D0D0D0 in the output
        // therefore means the duplication supplied it, and 0x00606060 means GDI did.
        if (r && *r == DxgiGrab::Copied) source_ = 0x00D0D0D0;
        return r;
    }
    void drop_duplication() override { s_.log.push_back("drop"); }
    bool grab_gdi() override {
        s_.log.push_back("gdi");
        if (s_.gdi_ok) source_ = 0x00606060;
        return s_.gdi_ok;
    }
    void finish_frame(Frame& out) override {
        // Logged as its own step, so tests can see that output is written after a successful grab
        // and not after a quiet or failed one.
        s_.log.push_back("finish");
        out.width = 4;
        out.height = 2;
        out.pixels.assign(8, source_);
    }

private:
    DeviceScript& s_;
    std::uint32_t source_ = 0;
};

// The 4 by 2 size agrees with the 8 pixels FakeDevice writes, and the position away from zero
// makes the origin checks meaningful.
const MonitorRect kMonitor{100, 50, 4, 2, false};

using Log = std::vector<std::string>;

TEST(CapturerPaths, WithoutDxgiEveryFrameIsGdi) {
    DeviceScript s;
    FakeClock clock;
    ScreenCapturer cap(std::make_unique<FakeDevice>(s), kMonitor, 1, 2, false, clock);
    Frame f;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::Captured);
        // 5 s is longer than the 3 s retry delay, yet the log holds no "start": with DXGI switched
        // off, no retry comes due.
        clock.advance(5s);
    }
    EXPECT_EQ(s.log, (Log{"gdi", "finish", "gdi", "finish", "gdi", "finish"}));
    EXPECT_EQ(f.pixels, std::vector<std::uint32_t>(8, 0x00606060));
    EXPECT_FALSE(cap.dxgi_active());
    EXPECT_EQ(cap.monitor_index(), 1);
    EXPECT_EQ(cap.monitor_count(), 2u);
    EXPECT_EQ(cap.origin_x(), 100);
    EXPECT_EQ(cap.origin_y(), 50);
    EXPECT_EQ(cap.layout_checked_at, FakeClock{}.t);
}

TEST(CapturerPaths, FailedSetUpRetriesOnlyAfterThreeSeconds) {
    DeviceScript s;
    s.starts = {fail(ErrorKind::Other, "DuplicateOutput: 0x80004001"), fail(ErrorKind::Other, "again")};
    FakeClock clock;
    const auto created = clock.t;
    ScreenCapturer cap(std::make_unique<FakeDevice>(s), kMonitor, 0, 1, true, clock);
    EXPECT_EQ(s.log, Log{"start"});  // tried at creation
    EXPECT_EQ(cap.dxgi_retry_at(), created + 3s);
    s.log.clear();

    Frame f;
    // One millisecond short of the retry time, so the frame goes to GDI without a new attempt.
    clock.advance(2999ms);
    EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::Captured);
    EXPECT_EQ(s.log, (Log{"gdi", "finish"}));
    s.log.clear();

    // Now exactly 3 s have passed and the attempt is made, so the retry time itself counts as due.
    // It fails too, and the next one moves to 3 s after this moment, 6 s after creation. GDI still
    // serves the frame.
    clock.advance(1ms);
    EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::Captured);
    EXPECT_EQ(s.log, (Log{"start", "gdi", "finish"}));
    EXPECT_EQ(cap.dxgi_retry_at(), created + 6s);
    EXPECT_FALSE(cap.dxgi_active());
}

TEST(CapturerPaths, LostDuplicationFallsBackForThatFrameAndReturnsAfterOneSecond) {
    DeviceScript s;
    s.starts = {Status{}, Status{}};
    s.grabs = {DxgiGrab::Copied, fail(ErrorKind::Other, "η λήψη DXGI χάθηκε"), DxgiGrab::Copied};
    FakeClock clock;
    ScreenCapturer cap(std::make_unique<FakeDevice>(s), kMonitor, 0, 1, true, clock);
    ASSERT_TRUE(cap.dxgi_active());
    // Drops the "start" logged by the constructor, so the log below holds only what the frames
    // caused.
    s.log.clear();

    Frame f;
    EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::Captured);
    EXPECT_EQ(f.pixels.front(), 0x00D0D0D0u);  // from the duplication

    clock.advance(40ms);
    const auto lost_at = clock.t;
    EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::Captured);
    EXPECT_EQ(f.pixels.front(), 0x00606060u);  // same frame, through GDI
    EXPECT_FALSE(cap.dxgi_active());
    // A duplication that worked and was lost is retried after 1 s, sooner than the 3 s after a
    // failed start.
    EXPECT_EQ(cap.dxgi_retry_at(), lost_at + 1s);

    clock.advance(999ms);
    EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::Captured);
    clock.advance(1ms);
    EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::Captured);
    EXPECT_TRUE(cap.dxgi_active());
    EXPECT_EQ(f.pixels.front(), 0x00D0D0D0u);
    EXPECT_EQ(s.log, (Log{"dxgi", "finish",                  // DXGI frame
                          "dxgi", "drop", "gdi", "finish",   // lost: GDI for the same frame
                          "gdi", "finish",                   // 999 ms later: still GDI
                          "start", "dxgi", "finish"}));      // 1 s later: DXGI again
}

TEST(CapturerPaths, QuietScreenIsNoNewFrameAndLeavesOutputAlone) {
    DeviceScript s;
    s.starts = {Status{}};
    s.grabs = {DxgiGrab::NoNewFrame, DxgiGrab::NoNewFrame};
    FakeClock clock;
    ScreenCapturer cap(std::make_unique<FakeDevice>(s), kMonitor, 0, 1, true, clock);
    s.log.clear();
    Frame f;
    // Marker pixels: if the capturer touched the frame without new content, they would change.
    f.pixels = {1, 2, 3};
    EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::NoNewFrame);
    EXPECT_EQ(cap.capture_frame(1000, f), CaptureOutcome::NoNewFrame);
    EXPECT_EQ(f.pixels, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(s.log, (Log{"dxgi", "dxgi"}));
    // The wait of the second call, 1000 ms, reaches the device as 100.
    EXPECT_EQ(s.waits, (std::vector<std::uint32_t>{33, 100}));
    EXPECT_TRUE(cap.dxgi_active());
}

TEST(CapturerPaths, FailedBlitIsFailedWithoutOutput) {
    DeviceScript s;
    s.starts = {Status{}};
    s.grabs = {fail(ErrorKind::Other, "Map: άκυρα δεδομένα")};
    s.gdi_ok = false;
    FakeClock clock;
    ScreenCapturer cap(std::make_unique<FakeDevice>(s), kMonitor, 0, 1, true, clock);
    s.log.clear();
    Frame f;
    EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::Failed);
    // The first failure dropped the duplication and the clock stands still, so no retry is due and
    // this call goes straight to GDI. That is why the log has a single "dxgi".
    EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::Failed);
    EXPECT_TRUE(f.pixels.empty());
    EXPECT_EQ(s.log, (Log{"dxgi", "drop", "gdi", "gdi"}));
}

TEST(CapturerPaths, MovedCapturerKeepsItsState) {
    DeviceScript s;
    s.starts = {Status{}};
    s.grabs = {DxgiGrab::Copied};
    FakeClock clock;
    ScreenCapturer first(std::make_unique<FakeDevice>(s), kMonitor, 0, 1, true, clock);
    // The only scripted start is used up by the first capturer. If the move started the
    // duplication again, that start would fail and DXGI would no longer be active.
    ScreenCapturer cap = std::move(first);
    Frame f;
    EXPECT_TRUE(cap.dxgi_active());
    EXPECT_EQ(cap.capture_frame(33, f), CaptureOutcome::Captured);
    EXPECT_EQ(f.pixels.front(), 0x00D0D0D0u);
}

}  // namespace
}  // namespace vantrel
