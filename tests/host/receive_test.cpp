/*
 * Checks how the host turns a viewer's messages into injected input, display changes, shared
 * session values and handler calls. The first tests call the mapping, expansion and display
 * helpers directly; the rest run the whole receive loop over an in-memory channel. There the
 * messages are written first, then the loop runs on the test's own thread until the input ends,
 * Bye arrives or stop is found set, and the replies are collected. Recording and fake objects take
 * the place of the injector and the display, and are inspected afterwards. Some state is
 * process-wide, so tests that depend on it reset it themselves.
 */
#include "host/receive.h"

#include <gtest/gtest.h>

#include "host/pointer_state.h"
#include "stream_support.h"
#include "transport/session_io.h"

namespace vantrel {
namespace {

using namespace stream_testing;

// Without a known geometry the position goes out unchanged and without MOUSE_VIRTUALDESK; mapped
// positions span the whole desktop and carry that flag.
constexpr std::uint32_t kMoveAbs = MOUSE_MOVE | MOUSE_ABSOLUTE;
constexpr std::uint32_t kMoveVirtual = MOUSE_MOVE | MOUSE_VIRTUALDESK | MOUSE_ABSOLUTE;

TEST(PointerMapping, Vectors) {
    const CaptureGeometry secondary{{1920, 0, 1280, 1024, false}, {0, 0, 3200, 1080}};
    const CaptureGeometry left{{-1280, 0, 1280, 1024, false}, {-1280, 0, 3200, 1080}};
    const CaptureGeometry single{{0, 0, 1920, 1080, true}, {0, 0, 1920, 1080}};
    const CaptureGeometry thin{{100, 0, 1, 1, false}, {0, 0, 200, 1}};
    struct Case {
        const char* name;
        std::optional<CaptureGeometry> geometry;
        std::uint16_t x, y;
        MouseInput expected;
    };
    // Mapping picks a pixel of the monitor, then aims at its centre. The secondary monitor's right
    // edge is pixel 1279, so 1920 + 1279 + 0.5 = 3199.5 of 3200 columns, and 3199.5 * 65536 / 3200
    // truncates to 65525. For the left monitor the desktop's origin of -1280 is subtracted first,
    // so its left edge is column 0 and gives 10. The half pixel also puts the one-pixel monitor at
    // 32768 vertically instead of 0.
    const Case cases[] = {
        {"no geometry yet", std::nullopt, 1234, 4321, {1234, 4321, 0, kMoveAbs}},
        {"one monitor", single, 65535, 7, {65535, 7, 0, kMoveVirtual}},
        {"secondary, bottom right", secondary, 65535, 65535, {65525, 62107, 0, kMoveVirtual}},
        {"secondary, top left", secondary, 0, 0, {39331, 30, 0, kMoveVirtual}},
        {"secondary, middle", secondary, 32768, 0, {52418, 30, 0, kMoveVirtual}},
        {"left of primary, top left", left, 0, 0, {10, 30, 0, kMoveVirtual}},
        {"one-pixel monitor", thin, 65535, 65535, {(100 * 65536 + 32768) / 200, 32768, 0, kMoveVirtual}},
    };
    for (const Case& c : cases) EXPECT_EQ(map_pointer(c.geometry, c.x, c.y), c.expected) << c.name;
}

TEST(Keys, ScanCodeWinsOverVirtualKey) {
    // A non-zero scan code makes the virtual key go out as 0; the virtual key is used only when
    // the scan code is 0.
    EXPECT_EQ(key_input(0x41, 0x1E, false, false), (KeyInput{0, 0x1E, KEY_EVENT_SCANCODE}));
    EXPECT_EQ(key_input(0x41, 0, false, true), (KeyInput{0x41, 0, KEY_EVENT_UP}));
    EXPECT_EQ(key_input(0x2E, 0x53, true, true), (KeyInput{0, 0x53, KEY_EVENT_SCANCODE | KEY_EVENT_EXTENDED | KEY_EVENT_UP}));
    EXPECT_EQ(button_flags(0), (std::array{MOUSE_LEFT_DOWN, MOUSE_LEFT_UP}));
    EXPECT_EQ(button_flags(2), (std::array{MOUSE_MIDDLE_DOWN, MOUSE_MIDDLE_UP}));
    EXPECT_FALSE(button_flags(3).has_value());
}

std::vector<InputEvent> unit(std::uint16_t u) {
    return {KeyInput{0, u, KEY_EVENT_UNICODE}, KeyInput{0, u, KEY_EVENT_UNICODE | KEY_EVENT_UP}};
}
std::vector<InputEvent> scan(std::uint16_t s) {
    return {KeyInput{0, s, KEY_EVENT_SCANCODE}, KeyInput{0, s, KEY_EVENT_SCANCODE | KEY_EVENT_UP}};
}
std::vector<InputEvent> join(std::initializer_list<std::vector<InputEvent>> parts) {
    std::vector<InputEvent> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TypeTextExpansion, ControlCharactersAndSurrogates) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<InputEvent> expected;
    };
    // U+1F600 minus 0x10000 is 0xF600: its upper ten bits give 0xD800 + 0x3D = 0xD83D and its
    // lower ten give 0xDC00 + 0x200 = 0xDE00. The NUL is added as a counted string, because
    // conversion from a plain literal would stop at the zero.
    const Case cases[] = {
        {"CR LF is two Enters", "a\r\nb", join({unit('a'), scan(SCAN_ENTER), scan(SCAN_ENTER), unit('b')})},
        {"tab", "\tx", join({scan(SCAN_TAB), unit('x')})},
        {"other controls skipped", std::string("\x01\x1b") + "y" + std::string(1, '\0'), unit('y')},
        {"Greek", "Ωλ", join({unit(0x03A9), unit(0x03BB)})},
        {"above U+FFFF", "\xF0\x9F\x98\x80", join({unit(0xD83D), unit(0xDE00)})},
        {"invalid byte typed as U+FFFD", "\xFF", unit(0xFFFD)},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(type_text_inputs(c.text), c.expected) << c.name;
}

// Appends each batch to one list, so tests compare the order of events and not how they were
// grouped into calls.
class RecordingInjector final : public InputInjector {
public:
    void send(std::span<const InputEvent> e) override { events.insert(events.end(), e.begin(), e.end()); }
    std::vector<InputEvent> events;
};

TEST(HeldInputTest, ReleaseSendsKeyUpsThenButtonsInOrder) {
    HeldInput held;
    held.keys.insert({0x10, 0x2A, false});
    // Held buttons are flags without a press order, so left is released before middle although it
    // is set second here.
    held.middle = true;
    held.left = true;
    RecordingInjector injector;
    release_held_input(held, injector);
    EXPECT_EQ(injector.events, (std::vector<InputEvent>{KeyInput{0, 0x2A, KEY_EVENT_SCANCODE | KEY_EVENT_UP},
                                                         MouseInput{0, 0, 0, MOUSE_LEFT_UP},
                                                         MouseInput{0, 0, 0, MOUSE_MIDDLE_UP}}));
    EXPECT_TRUE(held.empty());
    injector.events.clear();
    release_held_input(held, injector);
    EXPECT_TRUE(injector.events.empty());
}

TEST(DisplayModeChoice, LargestThatFitsElseSmallest) {
    const std::vector<DisplayMode> three = {{1920, 1080, 32}, {1280, 720, 32}, {800, 600, 32}};
    // 1280x720 is too wide for 1000, so 800x600 is the largest that fits on both sides. For
    // 640x480 nothing fits and the smallest mode is used instead.
    EXPECT_EQ(choose_display_mode(three, 1000, 700), (ModeSize{800, 600}));
    EXPECT_EQ(choose_display_mode(three, 640, 480), (ModeSize{800, 600}));
    EXPECT_EQ(choose_display_mode(three, 1280, 720), (ModeSize{1280, 720}));
    EXPECT_EQ(choose_display_mode(three, 5000, 5000), (ModeSize{1920, 1080}));
    // Equal areas: the last that fits wins.
    const std::vector<DisplayMode> equal = {{1600, 900, 32}, {1440, 1000, 32}, {1200, 1200, 32}};
    // All three cover 1,440,000 pixels. 1200x1200 is too tall here, so the tie is between the
    // first two and the later one wins.
    EXPECT_EQ(choose_display_mode(equal, 1600, 1000), (ModeSize{1440, 1000}));
    EXPECT_EQ(choose_display_mode(equal, 1600, 950), (ModeSize{1600, 900}));
    // Too few colours or too narrow modes do not count; repeats count once.
    const std::vector<DisplayMode> poor = {{1024, 768, 16}, {640, 480, 32}, {1024, 768, 24}, {1024, 768, 32}};
    // 640x480 would fit the request, yet it does not count, so nothing fits and the smallest mode
    // that does count is chosen.
    EXPECT_EQ(choose_display_mode(poor, 800, 600), (ModeSize{1024, 768}));
    const std::vector<DisplayMode> none = {{1024, 768, 16}, {640, 480, 32}};
    EXPECT_FALSE(choose_display_mode(none, 800, 600).has_value());
}

class FakeDisplay final : public DisplaySettings {
public:
    std::vector<DisplayMode> list = {{1920, 1080, 32}, {1280, 720, 32}, {800, 600, 32}};
    std::vector<std::int32_t> results;  // per change() call; then 0
    std::vector<std::pair<ModeSize, bool>> changes;
    ModeSize now{1920, 1080};
    int restores = 0;

    std::vector<DisplayMode> modes() override { return list; }
    std::int32_t change(ModeSize size, bool keep) override {
        changes.emplace_back(size, keep);
        // The list already holds this call, so its size minus one is the index into results.
        // Clearing changes restarts the script from the first result, and calls past its end
        // succeed.
        const std::int32_t r = changes.size() <= results.size() ? results[changes.size() - 1] : 0;
        if (r == 0) now = size;
        return r;
    }
    void restore() override {
        ++restores;
        now = {1920, 1080};
    }
    ModeSize current() override { return now; }
};

TEST(SetResolutionTest, ChangeRetryFailureAndRestoreTexts) {
    ViewerFeedback feedback;
    FakeDisplay display;
    EXPECT_EQ(set_resolution(display, feedback, 1000, 700), "Ανάλυση 800×600");
    EXPECT_TRUE(feedback.display_mode_changed.load());
    EXPECT_EQ(display.changes, (std::vector<std::pair<ModeSize, bool>>{{{800, 600}, false}}));

    display.changes.clear();
    display.results = {-2, 0};  // refused without the refresh rate, taken with it
    EXPECT_EQ(set_resolution(display, feedback, 1280, 720), "Ανάλυση 1280×720");
    EXPECT_EQ(display.changes, (std::vector<std::pair<ModeSize, bool>>{{{1280, 720}, false}, {{1280, 720}, true}}));

    EXPECT_EQ(set_resolution(display, feedback, 0, 0), "Αρχική ανάλυση (1920×1080)");
    EXPECT_FALSE(feedback.display_mode_changed.load());
    EXPECT_EQ(display.restores, 1);

    display.changes.clear();
    // The retry with keep set fails as well; the text reports the second code, -1, and the changed
    // flag stays false.
    display.results = {-2, -1};
    EXPECT_EQ(set_resolution(display, feedback, 1280, 720),
              "Δεν άλλαξε η ανάλυση: η οθόνη δεν δέχτηκε την ανάλυση 1280×720 (κωδικός -1)");
    EXPECT_FALSE(feedback.display_mode_changed.load());

    display.list.clear();
    EXPECT_EQ(set_resolution(display, feedback, 1280, 720), "Δεν άλλαξε η ανάλυση: η οθόνη δεν δίνει λίστα αναλύσεων");
}

// The loop over an in-memory channel: the test writes the viewer's messages
// first, the loop reads them and ends at the end of what was written (a read
// error) or at Bye.
struct ReceiveHarness {
    // This wire carries viewer to host, and out carries host to viewer. viewer_out is built from
    // in, and viewer from out and clock, so the members must stay declared in this order.
    std::shared_ptr<Wire> in = std::make_shared<Wire>();
    std::shared_ptr<Wire> out = std::make_shared<Wire>();
    SecureWriter viewer_out = secure_writer_over(in);
    FakeClock clock;
    Viewer viewer{out, clock};
    std::shared_ptr<SessionValues> values = std::make_shared<SessionValues>(true);
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
    std::shared_ptr<ClipboardQueue> clipboard = std::make_shared<ClipboardQueue>();
    ReceiveHandlers handlers;

    void send(const Message& m) { ASSERT_TRUE(write_message(viewer_out, m).has_value()); }

    void run() {
        // The handlers are copied here, so a test has to set them before run. The session values,
        // clipboard, injector and display are shared pointers, which lets the test look at them
        // after the loop has returned.
        ReceiveLoopInputs inputs{secure_reader_over(in), "«Άννα» (127.0.0.1)", values, writer_over(out),
                                 clipboard, handlers, injector, display};
        host_receive_loop(std::move(inputs));
        viewer.poll();
    }
};

TEST(ReceiveLoop, ViewerRequestsReachTheSharedValues) {
    ReceiveHarness h;
    // Cleared first, so that a true at the end can only have come from the loop.
    h.values->keyframe_request.store(false);
    // This flag belongs to the process and not to the session, so it is turned off before and
    // after.
    pointer_highlight.store(false);
    h.send(FramesShown{41});
    h.send(Quality{QUALITY_FASTER_RESPONSE});
    h.send(ClipboardSharing{false});
    h.send(SelectMonitor{3});
    h.send(ScreenRequest{});
    h.send(PointerHighlight{true});
    h.send(KeepAlive{});
    h.run();
    const SessionValues& v = *h.values;
    EXPECT_EQ(v.feedback.frames_shown.load(), 41u);
    EXPECT_TRUE(v.feedback.acks_seen.load());
    EXPECT_EQ(v.feedback.quality.load(), QUALITY_FASTER_RESPONSE);
    EXPECT_FALSE(v.feedback.clipboard_sharing.load());
    EXPECT_EQ(v.requested_monitor.load(), 3);
    EXPECT_TRUE(v.screen_requested.load());
    EXPECT_TRUE(v.keyframe_request.load());
    EXPECT_TRUE(pointer_highlight.load());
    EXPECT_TRUE(v.stop.load());  // the end of the stream ended the loop and stopped the session
    pointer_highlight.store(false);

    ReceiveHarness r;
    r.values->keyframe_request.store(false);
    r.send(RefreshRequest{});
    r.run();
    EXPECT_TRUE(r.values->keyframe_request.load());
}

TEST(ReceiveLoop, ByeEndsTheLoopBeforeLaterMessages) {
    ReceiveHarness h;
    h.send(Bye{});
    h.send(SelectMonitor{2});
    h.run();
    EXPECT_TRUE(h.values->stop.load());
    EXPECT_EQ(h.values->requested_monitor.load(), 0);
}

TEST(ReceiveLoop, StopAlreadySetReadsNothing) {
    ReceiveHarness h;
    // The flag is tested before the first read, so even a message that is already waiting has no
    // effect.
    h.values->stop.store(true);
    h.send(SelectMonitor{2});
    h.run();
    EXPECT_EQ(h.values->requested_monitor.load(), 0);
}

TEST(ReceiveLoop, InputIsInjectedAndHeldInputLetGoAtTheEnd) {
    ReceiveHarness h;
    last_remote_input.store(0);
    h.send(PointerMove{1000, 2000});
    // The viewer never releases this button, nor Shift below, so the expected list ends with the
    // loop's own releases: Shift up, then left up.
    h.send(MouseButton{BUTTON_LEFT, true});
    h.send(MouseButton{3, true});  // no such button
    // The wheel amount travels as unsigned data: 2^32 - 120 = 0xFFFFFF88.
    h.send(Wheel{-120});
    h.send(Key{0x10, 0x2A, false, false});  // Shift down, still held when the viewer goes
    h.send(Key{0x41, 0x1E, false, false});
    h.send(Key{0x41, 0x1E, false, true});
    h.send(TypeText{"a\n"});
    h.run();
    EXPECT_NE(last_remote_input.load(), 0u);
    // The capture geometry is process-wide and may have been set elsewhere, so the expected move
    // is computed from whatever is current.
    const MouseInput move = map_pointer(current_capture_geometry(), 1000, 2000);
    const std::vector<InputEvent> expected = join({
        {move, MouseInput{0, 0, 0, MOUSE_LEFT_DOWN}, MouseInput{0, 0, 0xFFFFFF88u, MOUSE_WHEEL},
         KeyInput{0, 0x2A, KEY_EVENT_SCANCODE}, KeyInput{0, 0x1E, KEY_EVENT_SCANCODE},
         KeyInput{0, 0x1E, KEY_EVENT_SCANCODE | KEY_EVENT_UP}},
        unit('a'),
        scan(SCAN_ENTER),
        {KeyInput{0, 0x2A, KEY_EVENT_SCANCODE | KEY_EVENT_UP}, MouseInput{0, 0, 0, MOUSE_LEFT_UP}},
    });
    EXPECT_EQ(h.injector->events, expected);
    last_remote_input.store(0);
}

TEST(ReceiveLoop, InputWithoutControlIsDroppedAndHeldKeysReleased) {
    ReceiveHarness h;
    bool ringing = false;
    // The chat sink runs inside the loop, so ringing flips between the Shift press and the next
    // input. From then on moves, keys and text are dropped, and Shift gets exactly one release
    // although the viewer sent none.
    h.handlers.call_ringing = [&] { return ringing; };
    h.handlers.chat_sink = [&](std::uint8_t, const std::string&) { ringing = true; };  // a call starts ringing
    h.send(Key{0x10, 0x2A, false, false});
    h.send(Chat{"ring"});
    h.send(PointerMove{5, 5});
    h.send(Key{0x42, 0x30, false, false});
    h.send(TypeText{"x"});
    h.run();
    EXPECT_EQ(h.injector->events, (std::vector<InputEvent>{KeyInput{0, 0x2A, KEY_EVENT_SCANCODE},
                                                            KeyInput{0, 0x2A, KEY_EVENT_SCANCODE | KEY_EVENT_UP}}));

    ReceiveHarness chat;  // a chat session before the screen was granted
    chat.values->screen_active.store(false);
    chat.send(PointerMove{5, 5});
    chat.send(MouseButton{BUTTON_RIGHT, true});
    chat.send(Key{0x41, 0x1E, false, false});
    chat.run();
    EXPECT_TRUE(chat.injector->events.empty());
}

TEST(ReceiveLoop, ClipboardTextsOnlyWhileSharingAndScreenShown) {
    ReceiveHarness h;
    h.send(Clipboard{"one"});
    h.send(ClipboardSharing{false});
    h.send(Clipboard{"dropped"});
    h.send(ClipboardSharing{true});  // does not bring the dropped one back
    // The queue holds only the latest text: this one replaces the first, so one take returns it
    // and the next finds nothing.
    h.send(Clipboard{"two"});
    h.run();
    EXPECT_EQ(h.clipboard->take(), "two");
    EXPECT_EQ(h.clipboard->take(), std::nullopt);

    ReceiveHarness off;
    off.send(Clipboard{"one"});
    // Turning sharing off stops later texts but keeps the one already queued.
    off.send(ClipboardSharing{false});
    off.send(Clipboard{"dropped"});
    off.run();
    EXPECT_EQ(off.clipboard->take(), "one");

    ReceiveHarness chat;
    chat.values->screen_active.store(false);
    chat.send(Clipboard{"secret"});
    chat.run();
    EXPECT_EQ(chat.clipboard->take(), std::nullopt);
}

TEST(ReceiveLoop, CallRequestIsDeclinedAtOnceWithoutACallHandler) {
    ReceiveHarness h;
    // Only the request is answered; the accept and the hang-up bring no reply.
    h.send(CallRequest{});
    h.send(CallAccepted{});
    h.send(HangUp{});
    h.run();
    ASSERT_EQ(h.viewer.messages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CallDeclined>(h.viewer.messages[0].message));

    ReceiveHarness with;
    std::vector<std::pair<std::uint8_t, std::string>> calls;
    // With a handler set, the loop no longer declines by itself; it passes on the message and the
    // viewer's label, and answering is left to the handler.
    with.handlers.call_message = [&](const Message& m, const std::string& label) {
        calls.emplace_back(wire_type_of(m), label);
    };
    with.send(CallRequest{});
    with.send(CallAccepted{});  // the host never calls, so this is ignored
    with.send(CallAudio{{1, 2}});
    with.send(ShareSound{true});
    with.send(HangUp{});
    with.run();
    EXPECT_TRUE(with.viewer.messages.empty());
    const std::string label = "«Άννα» (127.0.0.1)";
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint8_t, std::string>>{
                         {CallRequest::WIRE_TYPE, label},
                         {CallAudio::WIRE_TYPE, label},
                         {ShareSound::WIRE_TYPE, label},
                         {HangUp::WIRE_TYPE, label}}));
}

TEST(ReceiveLoop, FileMessagesAndHostKindsGoToTheFileHandler) {
    ReceiveHarness h;
    std::vector<std::uint8_t> kinds;
    h.handlers.file_message = [&](const Message& m) { kinds.push_back(wire_type_of(m)); };
    h.send(FileOffer{7, 10, "α.txt"});
    h.send(FileData{7, {1, 2, 3}});
    h.send(FileEnd{7});
    h.send(FileCancel{7});
    // A host kind such as FrameEnd reaches the same handler, so a handler must be ready for kinds
    // that are not about files.
    h.send(FrameEnd{});
    h.run();
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{FileOffer::WIRE_TYPE, FileData::WIRE_TYPE, FileEnd::WIRE_TYPE,
                                                FileCancel::WIRE_TYPE, FrameEnd::WIRE_TYPE}));
}

TEST(ReceiveLoop, ChatReachesTheSink) {
    ReceiveHarness h;
    std::vector<std::pair<std::uint8_t, std::string>> shown;
    h.handlers.chat_sink = [&](std::uint8_t kind, const std::string& text) { shown.emplace_back(kind, text); };
    h.send(Chat{"γεια σου"});
    h.run();
    EXPECT_EQ(shown, (std::vector<std::pair<std::uint8_t, std::string>>{{1, "γεια σου"}}));
}

// The loop itself prints nothing: whoever runs the host decides where a chat
// text goes (the console host prints it through its sink).
TEST(ReceiveLoop, ChatWithoutASinkIsDroppedAndTheLoopGoesOn) {
    ReceiveHarness h;
    h.values->keyframe_request.store(false);
    h.send(Chat{"γεια"});
    // Sent after the chat, so its effect shows that the loop went on reading.
    h.send(RefreshRequest{});
    ::testing::internal::CaptureStdout();
    h.run();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(h.values->keyframe_request.load());
}

TEST(ReceiveLoop, SetResolutionIsAnsweredWithANotice) {
    ReceiveHarness h;
    h.send(SetResolution{1000, 700});
    // A size of 0x0 asks for the original mode and clears the changed flag that the first request
    // set. Each request yields one notice, in the order sent.
    h.send(SetResolution{0, 0});
    h.run();
    ASSERT_EQ(h.viewer.messages.size(), 2u);
    EXPECT_EQ(std::get<Notice>(h.viewer.messages[0].message).text, "Ανάλυση 800×600");
    EXPECT_EQ(std::get<Notice>(h.viewer.messages[1].message).text, "Αρχική ανάλυση (1920×1080)");
    EXPECT_FALSE(h.values->feedback.display_mode_changed.load());
}

}  // namespace
}  // namespace vantrel
