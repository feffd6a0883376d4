/*
 * Checks the viewer's window logic by calling its functions directly with sizes, positions and
 * lParam values, so no real window is needed. Picture placement comes first, because pointer
 * mapping, panning and the strip's hit area all build on that rectangle. The input and clipboard
 * tests pass events to functions that work on the viewer's shared state, then check both that
 * state and the messages queued for the host. Reading those messages with sent() also takes them
 * out, so each later read shows only what was queued since the one before, and the order of the
 * reads matters. The last tests compare texts, colours and sizes that depend only on their
 * arguments.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <variant>

#include "support/recorded_viewer.h"
#include "transport/session_io.h"
#include "viewer/run.h"
#include "viewer/window.h"

namespace vantrel {
namespace {

using Viewer = testing::RecordedViewer;

// ---- picture_rect

struct RectCase {
    // Printed when the row fails, since all rows share one EXPECT_EQ.
    const char* what;
    PictureLayout layout;
    PictureRect expected;
};

// Lets a row name only the values it varies. The defaults are fit mode, pointer at (0, 0), scale 1
// and not full screen; mode 1 shows the picture at its actual size.
PictureLayout layout(std::uint32_t pw, std::uint32_t ph, std::int32_t cw, std::int32_t ch, std::uint8_t mode = 0,
                     std::int32_t px = 0, std::int32_t py = 0, float scale = 1.0f, bool full = false) {
    PictureLayout l;
    l.picture_width = pw;
    l.picture_height = ph;
    l.client = {cw, ch};
    l.view_mode = mode;
    l.pointer_x = px;
    l.pointer_y = py;
    l.scale = scale;
    l.full_screen = full;
    return l;
}

// The strip takes 44 rows at scale 1 and 66 at 1.5, so a 1000x606 client leaves 1000x562 for the
// picture. At actual size a side that is too long pans in proportion to the pointer: 1920 - 1000 =
// 920 columns are hidden, so a pointer at 500 of 1000 gives x = -460. A side that fits is centred
// instead, as with (1000 - 800) / 2 = 100. Width and height stay at least 1 even for an empty
// client, and a side above INT32_MAX is cut to it before the offset is worked out.
TEST(PictureRectTest, FitActualSizeAndNoPicture) {
    const RectCase cases[] = {
        // 1920 x 562/1080 = 999.11, truncated; the integer half of 1 is 0.
        {"fit reduces", layout(1920, 1080, 1000, 606), {0, 44, 999, 562}},
        {"fit enlarges", layout(100, 50, 1000, 544), {0, 44, 1000, 500}},
        {"fit centres the narrow side", layout(1000, 1000, 1000, 544), {250, 44, 500, 500}},
        {"fit keeps one pixel", layout(16384, 1, 100, 144), {0, 93, 100, 1}},
        {"toolbar scales with DPI", layout(1920, 1080, 1000, 628, 0, 0, 0, 1.5f), {0, 66, 999, 562}},
        {"full screen has no strip", layout(1920, 1080, 1920, 1080, 0, 0, 0, 1.0f, true), {0, 0, 1920, 1080}},
        {"pan: pointer at the left", layout(1920, 1080, 1000, 606, 1, 0, 44), {0, 44, 1920, 1080}},
        {"pan: pointer in the middle", layout(1920, 1080, 1000, 606, 1, 500, 44), {-460, 44, 1920, 1080}},
        {"pan: pointer at the right edge", layout(1920, 1080, 1000, 606, 1, 1000, 44), {-920, 44, 1920, 1080}},
        {"pan: pointer past the right", layout(1920, 1080, 1000, 606, 1, 5000, 44), {-920, 44, 1920, 1080}},
        {"pan: pointer at the bottom", layout(1920, 1080, 1000, 606, 1, 0, 606), {0, 44 - 518, 1920, 1080}},
        {"pan: pointer above the picture", layout(1920, 1080, 1000, 606, 1, 0, -50), {0, 44, 1920, 1080}},
        {"actual size centres a small picture", layout(800, 600, 1000, 806, 1), {100, 125, 800, 600}},
        {"no picture: the area below the strip", layout(0, 0, 1000, 606), {0, 44, 1000, 562}},
        {"no height: no picture", layout(1920, 0, 1000, 606), {0, 44, 1000, 562}},
        {"empty client", layout(1920, 1080, 0, 0), {0, 0, 1, 1}},
        {"client lower than the strip", layout(1920, 1080, 500, 30), {0, 30, 500, 1}},
        {"client without width", layout(1920, 1080, 0, 600), {0, 44, 1, 556}},
        {"a side beyond i32 saturates", layout(0x80000000u, 100, 1000, 606, 1, 1000, 44),
         {-(INT32_MAX - 1000), 44 + 231, INT32_MAX, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(picture_rect(c.layout), c.expected) << c.what;
}

// The overload for the shared state has to find the picture's size and the view mode itself. With
// an 806-row client, 762 rows lie below the strip, so y is 44 + (762 - 600) / 2 = 125.
TEST(PictureRectTest, ReadsTheSharedState) {
    Viewer v(800, 600);
    {
        // The inner block ends the lock before picture_rect is called with the same shared state.
        std::lock_guard l(v.shared.ui_lock);
        v.shared.ui.view_mode = 1;
    }
    EXPECT_EQ(picture_rect(v.shared, {1000, 806}), (PictureRect{100, 125, 800, 600}));
}

// ---- map_pointer

TEST(MapPointerTest, EdgesAndOutside) {
    // The last pixel inside is x = 10 + 998 = 1008 and y = 44 + 561 = 605. Offsets are divided by
    // the size minus one, so that this pixel, and not the one after it, maps to 65535. Positions
    // outside are clamped to the nearest edge.
    const PictureRect r{10, 44, 999, 562};
    struct Case {
        std::int32_t px, py;
        MappedPointer expected;
    };
    const Case cases[] = {
        {10, 44, {0, 0}},              // top-left pixel
        {1008, 605, {65535, 65535}},   // the picture's right and bottom edge
        {1009, 606, {65535, 65535}},   // one pixel outside, in the band
        {9, 43, {0, 0}},               // one left of and above the picture
        {-32768, 32767, {0, 65535}},   // far outside (signed lParam words)
        {10 + 499, 44 + 281, {32767, 32825}},  // 499*65535/998, 281*65535/561
    };
    for (const auto& c : cases) EXPECT_EQ(map_pointer(r, c.px, c.py), c.expected) << c.px << "," << c.py;
}

// A side of one pixel makes size minus one zero, and the result must then be 0 wherever the
// pointer is. A side of two pixels is the smallest that divides: offset 1 gives 1 * 65535 / 1 =
// 65535.
TEST(MapPointerTest, OnePixelPictureDoesNotDivideByZero) {
    EXPECT_EQ(map_pointer({5, 5, 1, 1}, 100, 100), (MappedPointer{0, 0}));
    EXPECT_EQ(map_pointer({5, 5, 1, 2}, 5, 6), (MappedPointer{0, 65535}));
}

// ---- keyboard

TEST(HeldKeysTest, ScanCodeAndExtendedFlagComeFromLParam) {
    // Right Ctrl: scan 0x1D, extended, repeat count 1.
    const HeldKey k = held_key_from(0x11, 0x011D0001);
    // Bits 16 to 23 of 0x011D0001 are the scan code 0x1D, and bit 24 is the extended flag.
    EXPECT_EQ(k, (HeldKey{0x11, 0x1D, true}));
    // Key-up lParam with the transition bits set keeps the same entry.
    EXPECT_EQ(held_key_from(0x11, static_cast<std::int64_t>(0xC11D0001u)), k);
    // Bit 24 is clear here, so the key is not extended.
    EXPECT_EQ(held_key_from(0x41, 0x001E0001), (HeldKey{0x41, 0x1E, false}));
}

// An auto-repeat is sent to the host like a first press, but the key is held only once. The four
// events therefore give four messages, while the focus loss releases Shift alone, because A
// already had its key-up.
TEST(HeldKeysTest, FocusLossReleasesEveryHeldKeyOnce) {
    Viewer v;
    send_key_event(v.shared, 0x10, 0x002A0001, false);  // Shift down
    send_key_event(v.shared, 0x41, 0x001E0001, false);  // A down
    send_key_event(v.shared, 0x41, 0x401E0001, false);  // A auto-repeat
    send_key_event(v.shared, 0x41, static_cast<std::int64_t>(0xC01E0001u), true);  // A up
    auto sent = v.sent();
    ASSERT_EQ(sent.size(), 4u);
    Key shift_down{0x10, 0x2A, false, false};
    EXPECT_EQ(std::get<Key>(sent[0]), shift_down);
    EXPECT_EQ(std::get<Key>(sent[3]), (Key{0x41, 0x1E, false, true}));

    release_held_keys(v.shared);
    sent = v.sent();
    ASSERT_EQ(sent.size(), 1u);  // only Shift was still down
    EXPECT_EQ(std::get<Key>(sent[0]), (Key{0x10, 0x2A, false, true}));
    // The first call emptied the held set, so a second focus loss has nothing left to release.
    release_held_keys(v.shared);
    EXPECT_TRUE(v.sent().empty());
}

// The extended flag is part of a key's identity. Left and right Alt share 0x12 and 0x38 but are
// two entries, and each needs its own release; the third key was let go before and gets none.
TEST(HeldKeysTest, TakeReleasesEmptiesTheSet) {
    std::set<HeldKey> held;
    note_key(held, {0x12, 0x38, false}, false);
    note_key(held, {0x12, 0x38, true}, false);  // right Alt is another key
    note_key(held, {0x73, 0x3E, false}, false);
    note_key(held, {0x73, 0x3E, false}, true);
    const auto releases = take_releases(held);
    EXPECT_TRUE(held.empty());
    ASSERT_EQ(releases.size(), 2u);
    for (const auto& k : releases) EXPECT_TRUE(k.released);
}

// ---- mouse

TEST(MouseTest, MovesAreSentOncePerMappedPositionAndNeverOverTheStrip) {
    // In this 1000x606 client the viewer's picture is fitted to 999x562 at (0, 44), which is where
    // the divisors 998 and 561 below come from.
    Viewer v;
    const ClientSize client{1000, 606};
    pointer_moved(v.shared, client, 500, 300);
    pointer_moved(v.shared, client, 500, 300);  // same position: nothing new
    pointer_moved(v.shared, client, 500, 10);   // over the strip: stays local
    auto sent = v.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& m = std::get<PointerMove>(sent[0]);
    EXPECT_EQ(m, (PointerMove{static_cast<std::uint16_t>(500 * 65535 / 998),
                              static_cast<std::uint16_t>((300 - 44) * 65535 / 561)}));
    // The move over the strip was not sent, yet its position is stored: y is 10, not 300.
    std::lock_guard l(v.shared.ui_lock);
    EXPECT_EQ(v.shared.ui.pointer_x, 500);
    EXPECT_EQ(v.shared.ui.pointer_y, 10);
}

// At actual size the pointer's position decides which part of the picture shows, so a move shifts
// the whole picture. In fit mode the rectangle does not depend on the pointer, and the move to 501
// needs no full repaint.
TEST(MouseTest, ActualSizeRepaintsForThePan) {
    Viewer v;
    {
        std::lock_guard l(v.shared.ui_lock);
        v.shared.ui.view_mode = 1;
    }
    EXPECT_TRUE(pointer_moved(v.shared, {1000, 606}, 500, 300).repaint_all);
    v.shared.ui.view_mode = 0;
    EXPECT_FALSE(pointer_moved(v.shared, {1000, 606}, 501, 300).repaint_all);
}

// A press on the strip belongs to the toolbar and must not reach the host. A release is sent
// wherever it happens, since a button pressed on the picture and let go over the strip would
// otherwise stay down on the host.
TEST(MouseTest, PressOnTheStripIsNotSentButItsReleaseIs) {
    Viewer v;
    // The fields are button, left, top, right and bottom. Nothing draws the strip in this test, so
    // the hit area is put in by hand.
    v.shared.ui.toolbar_hits.push_back({7, 100, 6, 180, 38});
    const ClientSize client{1000, 606};
    const ButtonResult press = mouse_button(v.shared, client, BUTTON_LEFT, true, 120, 20);
    EXPECT_FALSE(press.sent);
    EXPECT_FALSE(press.capture);
    ASSERT_TRUE(press.toolbar_click);
    EXPECT_EQ(press.toolbar_click->button, 7);
    EXPECT_EQ(press.toolbar_click->left, 100);
    EXPECT_EQ(press.toolbar_click->bottom, 38);
    // Only the left button clicks the toolbar; a right press at the same point is neither a click
    // nor a message.
    EXPECT_FALSE(mouse_button(v.shared, client, BUTTON_RIGHT, true, 120, 20).toolbar_click);
    EXPECT_TRUE(v.sent().empty());

    const ButtonResult release = mouse_button(v.shared, client, BUTTON_LEFT, false, 120, 20);
    EXPECT_TRUE(release.release);
    const auto sent = v.sent();
    ASSERT_EQ(sent.size(), 2u);
    // Clamped onto the picture's top edge.
    EXPECT_EQ(std::get<PointerMove>(sent[0]), (PointerMove{static_cast<std::uint16_t>(120 * 65535 / 998), 0}));
    EXPECT_EQ(std::get<MouseButton>(sent[1]), (MouseButton{BUTTON_LEFT, false}));
}

// Position (998, 605) is the last pixel of the 999x562 picture at (0, 44), hence 65535 on both
// axes. The move has to precede the button, so that the host presses at the right place.
TEST(MouseTest, PressOnThePictureCapturesAndSendsPositionFirst) {
    Viewer v;
    const ButtonResult r = mouse_button(v.shared, {1000, 606}, BUTTON_MIDDLE, true, 998, 605);
    EXPECT_TRUE(r.sent);
    EXPECT_TRUE(r.capture);
    const auto sent = v.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<PointerMove>(sent[0]), (PointerMove{65535, 65535}));
    EXPECT_EQ(std::get<MouseButton>(sent[1]), (MouseButton{BUTTON_MIDDLE, true}));
    // The messages of the press were taken out above, so the wheel message is the first one now.
    mouse_wheel(v.shared, -120);
    EXPECT_EQ(std::get<Wheel>(v.sent().at(0)).delta, -120);
}

// Showing and hiding use different rows, so the strip does not flicker at its edge: it appears at
// row 1 or above and stays until the pointer passes 44 + 40 = 84.
TEST(MouseTest, FullScreenStripShowsAtTheTopEdgeAndHidesBelowIt) {
    Viewer v;
    v.shared.ui.full_screen = true;
    const ClientSize client{1920, 1080};
    EXPECT_FALSE(pointer_moved(v.shared, client, 100, 2).repaint_all);  // row 2: not yet
    EXPECT_TRUE(pointer_moved(v.shared, client, 100, 1).repaint_all);
    EXPECT_TRUE(v.shared.ui.toolbar_revealed);
    EXPECT_FALSE(pointer_moved(v.shared, client, 100, 84).repaint_all);  // 44 + 40 still keeps it
    EXPECT_TRUE(v.shared.ui.toolbar_revealed);
    EXPECT_TRUE(pointer_moved(v.shared, client, 100, 85).repaint_all);
    EXPECT_FALSE(v.shared.ui.toolbar_revealed);
    EXPECT_EQ(v.shared.ui.hover, NO_HOVER);
    // Moves over the revealed strip were not sent; those below it were.
    const auto sent = v.sent();
    for (const auto& m : sent) EXPECT_TRUE(std::holds_alternative<PointerMove>(m));
    // Row 84 is sent although the strip is still shown, because the pointer is already below its
    // 44 rows. Only row 1 stays local.
    EXPECT_EQ(sent.size(), 3u);  // y 2 (strip hidden), 84 and 85
}

// Left and top belong to a button, right does not: x = 179 is still inside, 180 is outside. The
// strip is repainted only when the hovered button changes, so moving within one button costs
// nothing.
TEST(MouseTest, HoverFollowsTheButtonsAndGivesTheHandCursor) {
    Viewer v;
    v.shared.ui.toolbar_hits.push_back({3, 100, 6, 180, 38});
    EXPECT_TRUE(pointer_moved(v.shared, {1000, 606}, 100, 6).repaint_toolbar);
    EXPECT_TRUE(hand_cursor(v.shared));
    EXPECT_FALSE(pointer_moved(v.shared, {1000, 606}, 179, 37).repaint_toolbar);
    EXPECT_TRUE(pointer_moved(v.shared, {1000, 606}, 180, 37).repaint_toolbar);  // right edge exclusive
    EXPECT_FALSE(hand_cursor(v.shared));
}

// ---- clipboard

TEST(ClipboardTest, PollSendsNewTextUpToOneMebibyte) {
    Viewer v;
    int reads = 0;
    std::string text;
    // Counts its calls, to show that an unchanged sequence number is settled without opening the
    // clipboard.
    const auto reader = [&]() -> std::optional<std::string> {
        ++reads;
        return text;
    };
    v.shared.ui.clipboard_seq = 5;
    text = "hello";
    EXPECT_FALSE(clipboard_poll(v.shared, 5, reader));  // unchanged: not even read
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(clipboard_poll(v.shared, 6, reader));
    // Exactly the limit is still sent; one byte more, below, is dropped whole and not cut short.
    text.assign(VIEWER_CLIPBOARD_LIMIT, 'x');
    EXPECT_TRUE(clipboard_poll(v.shared, 7, reader));
    text.push_back('x');
    EXPECT_FALSE(clipboard_poll(v.shared, 8, reader));
    const auto sent = v.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<Clipboard>(sent[0]).text, "hello");
    EXPECT_EQ(std::get<Clipboard>(sent[1]).text.size(), VIEWER_CLIPBOARD_LIMIT);

    // With sharing off the sequence number is still stored. Text copied in that time therefore
    // counts as already seen, and is not sent by a later poll with the same number.
    v.shared.ui.clipboard_sharing = false;
    text = "private";
    EXPECT_FALSE(clipboard_poll(v.shared, 9, reader));
    EXPECT_EQ(v.shared.ui.clipboard_seq, 9u);  // still noted
    EXPECT_FALSE(clipboard_poll(v.shared, 10, [] { return std::optional<std::string>(); }));
    EXPECT_TRUE(v.sent().empty());
}

TEST(ClipboardTest, HostTextIsTakenOnceAndNotBouncedBack) {
    Viewer v;
    v.shared.ui.host_clipboard = "από τον host";
    EXPECT_EQ(take_host_clipboard(v.shared), "από τον host");
    EXPECT_FALSE(take_host_clipboard(v.shared));
    // Writing the host's text to the local clipboard changes the sequence number. Noting the new
    // one makes the next poll see no change, which is what keeps the text from going back to the
    // host.
    note_clipboard_sequence(v.shared, 42);
    EXPECT_FALSE(clipboard_poll(v.shared, 42, [] { return std::optional<std::string>("από τον host"); }));
    EXPECT_TRUE(v.sent().empty());

    // With sharing off the waiting text is discarded, not kept, so it cannot turn up later when
    // sharing is switched on again.
    v.shared.ui.clipboard_sharing = false;
    v.shared.ui.host_clipboard = "x";
    EXPECT_FALSE(take_host_clipboard(v.shared));
    EXPECT_FALSE(v.shared.ui.host_clipboard);  // taken out all the same
}

// ---- strip and run texts

TEST(StripMessageTest, BannerForSixSecondsThenTheStatusLine) {
    ViewerUi ui;
    ui.status_line = "1920×1080 · πλακίδια · 30 fps · 1.2 Mbps";
    // Times are passed in, so the six seconds are tested without waiting.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    EXPECT_EQ(strip_message(ui, t0), (StripMessage{ui.status_line, 0x5B6B80}));
    ui.banner = Banner{"Ζητήθηκε", t0};
    EXPECT_EQ(strip_message(ui, t0 + std::chrono::milliseconds(5999)), (StripMessage{"Ζητήθηκε", 0x1556CF}));
    // The limit is exclusive: at 5999 ms the banner still shows, at 6000 ms it is gone.
    EXPECT_EQ(strip_message(ui, t0 + std::chrono::milliseconds(6000)).text, ui.status_line);
}

TEST(NoPictureTextTest, AskedAndNotAsked) {
    EXPECT_EQ(no_picture_text(true).title, "Ζητήθηκε η οθόνη…");
    EXPECT_EQ(no_picture_text(false).title, "Συνδεθήκατε χωρίς οθόνη");
}

// The comparison is exact and case-sensitive, so "Files" gets the same byte as an unset value.
TEST(ViewerRunTest, RequestByteFollowsKivraOpenExactly) {
    EXPECT_EQ(request_byte_for_open(std::nullopt), 0xD5);
    EXPECT_EQ(request_byte_for_open("files"), 0xF9);
    EXPECT_EQ(request_byte_for_open("Files"), 0xD5);
    EXPECT_EQ(request_byte_for_open("chat"), 0xF5);
    EXPECT_EQ(request_byte_for_open("call"), 0xFD);
    EXPECT_EQ(request_byte_for_open(""), 0xD5);
}

TEST(ViewerRunTest, FailureTextHasTheVpnHintOnlyByAddress) {
    const std::string hint_start = "\n\nΚάτι σε αυτόν τον υπολογιστή μπλοκάρει";
    Error unreachable{ErrorKind::Other, "δίκτυο μη προσβάσιμο", 10051};
    // rfind with position 0 returns 0 only when the text starts with the argument, so the wording
    // after the hint's first line is left open.
    EXPECT_EQ(connection_failure_text("192.168.1.20:7821", unreachable, false).rfind(
                  "Αποτυχία σύνδεσης στο 192.168.1.20:7821:\nδίκτυο μη προσβάσιμο" + hint_start, 0),
              0u);
    // The same error code without the hint: the last argument is true for a connection made by ID.
    EXPECT_EQ(connection_failure_text("123 456 789", unreachable, true),
              "Αποτυχία σύνδεσης στο 123 456 789:\nδίκτυο μη προσβάσιμο");
    // A refused connection gets no hint even by address. Codes 10013, 10051 and 10065 do.
    Error refused{ErrorKind::Refused, "άρνηση", 10061};
    EXPECT_EQ(connection_failure_text("h:1", refused, false), "Αποτυχία σύνδεσης στο h:1:\nάρνηση");
    for (int code : {10013, 10065})
        EXPECT_NE(connection_failure_text("h:1", Error{ErrorKind::Other, "x", code}, false).find(hint_start),
                  std::string::npos);
}

// Only an ID has its hyphens turned into spaces; an address with a port is shown as it was given.
TEST(ViewerRunTest, TargetLabelAndWindowSize) {
    EXPECT_EQ(target_label("123-456-789"), "123 456 789");
    EXPECT_EQ(target_label("127.0.0.1:7821"), "127.0.0.1:7821");
    EXPECT_EQ(viewer_window_size(false).width, 1280);
    EXPECT_EQ(viewer_window_size(true).height, 460);
}

}  // namespace
}  // namespace vantrel
