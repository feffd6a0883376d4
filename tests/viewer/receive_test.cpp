/*
 * Runs the viewer's receive loop against a scripted host over a real local connection and checks
 * what it leaves behind. run_session connects, lets a test adjust the shared state, runs the loop
 * on the test's thread until it ends, then closes the viewer's side and joins the host. The
 * Outcome holds the end reason, the shared state, the recorded events and the messages the host
 * got back. Fakes for files, calls, video decoders and the clock are put into the shared state
 * before the loop starts, so each test sees only the part it is about.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <variant>

#include "host/codec.h"
#include "support/tile_messages.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "ground/files.h"
#include "viewer/connect.h"
#include "viewer/files.h"
#include "viewer/receive.h"
#include "viewer/state.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::HostLink;
using testing::ScriptedHost;

// Records what the loop reports to the window. The methods lock, so they may be called from
// several threads; tests read the fields directly, but only after run_session has returned.
class RecordingEvents final : public ViewerEvents {
public:
    void post(ViewerPost what) override {
        std::lock_guard l(m);
        posts.push_back(what);
    }
    void repaint() override {
        std::lock_guard l(m);
        ++repaints;
    }
    void chat_notice(std::uint8_t kind, const std::string& text) override {
        std::lock_guard l(m);
        notices.emplace_back(kind, text);
    }
    std::size_t count(ViewerPost what) {
        std::lock_guard l(m);
        return static_cast<std::size_t>(std::count(posts.begin(), posts.end(), what));
    }
    std::mutex m;
    std::vector<ViewerPost> posts;
    int repaints = 0;
    std::vector<std::pair<std::uint8_t, std::string>> notices;
};

// now() moves on by `step` at every call.
class SteppingClock final : public ViewerClock {
public:
    explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
    // The first call returns the zero time and call n returns (n - 1) * step, so a step of 0 ms
    // stops the clock. The counter has no lock, so calls must not overlap.
    time_point now() override { return time_point{} + step_ * calls_++; }

private:
    std::chrono::milliseconds step_;
    int calls_ = 0;
};

struct Outcome {
    // Stays empty if the connection failed, and so does shared. That is why tests check shared
    // before they use it.
    std::optional<std::string> end_reason;
    std::vector<Message> from_viewer;  // what the host received after SessionInfo
    std::unique_ptr<ViewerShared> shared;
    std::shared_ptr<RecordingEvents> events;
};

// Accepts a session with `info`, then the host plays `script`; the viewer
// runs its receive loop on this thread until it ends.
Outcome run_session(SessionInfo info, std::function<void(HostLink&)> script,
                    std::function<void(ViewerShared&)> prepare = {}) {
    testing::ScratchDir home("viewer-receive");
    testing::ScopedEnv env;
    env.set("KIVRA_HOME", home.path());
    Outcome out;
    ScriptedHost host([&](HostLink& link) {
        auto ok = link.open(0x01, "");
        // open can work as a call and still answer false, so both are checked. An ASSERT in here
        // leaves only the script, not the test.
        ASSERT_TRUE(ok && *ok);
        ASSERT_TRUE(link.send(info));
        script(link);
        out.from_viewer = link.drain();
    });
    auto session = viewer_connect(host.address(), std::nullopt, 0xD5, "v");
    // An ASSERT cannot be used in a function that returns a value, hence EXPECT and an explicit
    // return.
    EXPECT_TRUE(session) << (session ? "" : session.error().text);
    if (!session) return out;
    out.events = std::make_shared<RecordingEvents>();
    out.shared = make_viewer_shared(*session, false, 0, out.events);
    // A stopped clock keeps the once-a-second status line out of tests that do not ask for it.
    out.shared->clock = std::make_shared<SteppingClock>(0ms);
    // Runs after the clock is set, so a test can replace that too, and before the loop, which
    // reads this state.
    if (prepare) prepare(*out.shared);
    viewer_receive_loop(*out.shared, std::move(session->reader), session->host_label,
                        session->frames_shown_wanted, session->codec);
    out.end_reason = out.shared->end_reason;
    // Closing the viewer's half lets the host's drain end.
    out.shared->writer = SecureWriter();
    out.shared->socket = TcpStream();
    // Has to follow the closing above, or it would wait for a drain that does not end. It also has
    // to precede the return, because the host's thread fills from_viewer.
    host.join();
    return out;
}

// The returned script owns its messages, so it stays valid after the caller's list is gone. It
// stops at the first send that fails.
std::function<void(HostLink&)> sends(std::vector<Message> messages) {
    return [messages = std::move(messages)](HostLink& link) {
        for (const Message& m : messages) ASSERT_TRUE(link.send(m));
    };
}

// The counts in the order they were sent. They are running totals, so two frames give 1, 2 and not
// 1, 1.
std::vector<std::uint32_t> frames_shown(const std::vector<Message>& from_viewer) {
    std::vector<std::uint32_t> counts;
    for (const Message& m : from_viewer)
        if (const auto* f = std::get_if<FramesShown>(&m)) counts.push_back(f->count);
    return counts;
}

// A desktop-like picture: flat bands, a few edges, a patch of detail.
std::vector<std::uint32_t> desktop(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    // Widened before the multiplication, so a large size does not wrap at 32 bits.
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t v = y < 20 ? 0x202830u : 0x3A6EA5u;
            // Noise for x 31 to 89 and y 26 to 59. The mask keeps 24 bits, so no pixel can equal
            // the 0xFFFFFFFF that stands for an unknown picture.
            if (x > 30 && x < 90 && y > 25 && y < 60) v = ((x * 2654435761u) ^ (y * 40503u) ^ seed) & 0xFFFFFFu;
            px[static_cast<std::size_t>(y) * w + x] = v;
        }
    return px;
}

// The resulting list already ends with a FrameEnd, so a caller can append it to a script as it is.
std::vector<Message> tiles_between(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after,
                                   std::uint32_t w, std::uint32_t h) {
    return testing::changed_tile_messages({before.data(), w, h, w}, {after.data(), w, h, w});
}

// Sends a full picture and then a small change, and expects the viewer to hold exactly the second
// picture. It runs once with acknowledgements wanted and once without, because the viewer must
// stay silent in the second case.
TEST(ViewerReceiveTest, TilesBuildTheHostPictureAndFramesAreAcknowledged) {
    // The last column of tiles starts at 128 and is 22 wide; the last row starts at 64 and is 6
    // high.
    const std::uint32_t w = 150, h = 70;  // edge tiles cut to the frame
    const std::vector<std::uint32_t> first = desktop(w, h, 1);
    std::vector<std::uint32_t> second = first;
    // The square covers x 130 to 139 and y 30 to 39, all inside the tile that starts at (128, 0),
    // so a single tile changes.
    for (std::uint32_t y = 30; y < 40; ++y)
        for (std::uint32_t x = 130; x < 140; ++x) second[y * w + x] = 0xFFFFFF;

    std::vector<Message> script{ScreenSize{w, h}};
    const std::vector<std::uint32_t> unknown(first.size(), 0xFFFFFFFF);
    for (auto& m : tiles_between(unknown, first, w, h)) script.push_back(m);
    const auto update = tiles_between(first, second, w, h);
    EXPECT_EQ(update.size(), 2u);  // one changed tile and its FrameEnd
    for (auto& m : update) script.push_back(m);
    script.push_back(KeepAlive{});
    script.push_back(Bye{});

    for (bool acks : {true, false}) {
        SCOPED_TRACE(acks);
        Outcome o = run_session(SessionInfo{true, 0, 0, 0x01, static_cast<std::uint8_t>(acks ? 1 : 0)}, sends(script));
        ASSERT_TRUE(o.shared);
        EXPECT_EQ(o.end_reason, "ο host έκλεισε τη σύνδεση");
        EXPECT_EQ(o.shared->frame.width, w);
        EXPECT_EQ(o.shared->frame.height, h);
        EXPECT_TRUE(o.shared->frame.pixels == second);
        if (acks) {
            EXPECT_EQ(frames_shown(o.from_viewer), (std::vector<std::uint32_t>{1, 2}));
        } else {
            EXPECT_TRUE(frames_shown(o.from_viewer).empty());
        }
        // Close has to be the last post: nothing may be reported to the window after it.
        EXPECT_EQ(o.events->posts.back(), ViewerPost::Close);
        EXPECT_GE(o.events->repaints, 3);  // the size change and both frames
    }
}

// Each case breaks one rule about screen data or message framing, and must end the session with
// the right text. A fresh session is used every time, because the first violation ends it.
TEST(ViewerReceiveTest, HostileScreenDataEndsTheSession) {
    const std::vector<std::uint32_t> px8(8, 0x123456);
    // A valid body for eight pixels with one extra byte. Leftover data must be refused as firmly
    // as missing data.
    std::vector<std::uint8_t> long_body = encode_tile_body(px8);
    long_body.push_back(0x00);
    // The length is little-endian, 0x02000001. Only this header is sent, so the viewer has to
    // refuse on the length alone and not wait for a body.
    std::vector<std::uint8_t> oversize_header{Tile::WIRE_TYPE, 0x01, 0x00, 0x00, 0x02};  // 32 MiB + 1
    struct Case {
        std::string name;
        std::function<void(HostLink&)> script;
        std::string end;
    };
    const std::string bad = "χαλασμένα δεδομένα εικόνας";
    // The values sit just past a limit where possible: 40 + 61 = 101 columns in a picture of 100,
    // row 50 where the last one is 49, and 8 pixels for a 3 by 3 tile. 16384 * 4097 keeps its
    // width within the side limit but is 16384 pixels over 64 * 1024 * 1024.
    const Case cases[] = {
        {"tile one pixel past the right edge",
         sends({ScreenSize{100, 50}, Tile{40, 0, 61, 1, encode_tile_body(std::vector<std::uint32_t>(61, 1))}}), bad},
        {"tile below the picture", sends({ScreenSize{100, 50}, Tile{0, 50, 1, 1, encode_tile_body(std::vector<std::uint32_t>(1, 5))}}),
         bad},
        {"zero width", sends({ScreenSize{100, 50}, Tile{0, 0, 0, 8, {}}}), bad},
        {"body one pixel short",
         sends({ScreenSize{100, 50}, Tile{0, 0, 3, 3, encode_tile_body(std::vector<std::uint32_t>(8, 7))}}), bad},
        {"body one byte long", sends({ScreenSize{100, 50}, Tile{0, 0, 8, 1, long_body}}), bad},
        {"tile after 0x0", sends({ScreenSize{0, 0}, Tile{0, 0, 1, 1, encode_tile_body(std::vector<std::uint32_t>(1, 7))}}),
         bad},
        {"65535x65535", sends({ScreenSize{65535, 65535}}), bad},
        {"one side over 16384", sends({ScreenSize{16385, 1}}), bad},
        {"over 64 Mpx", sends({ScreenSize{16384, 4097}}), bad},
        {"frame over 32 MiB", [&](HostLink& l) { ASSERT_TRUE(l.send_bytes(oversize_header)); },
         "η σύνδεση διακόπηκε: πολύ μεγάλο μήνυμα"},
        {"unknown kind", [](HostLink& l) { ASSERT_TRUE(l.send_bytes(std::vector<std::uint8_t>{200, 0, 0, 0, 0})); },
         "η σύνδεση διακόπηκε: κακό μήνυμα τύπου 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run_session(SessionInfo{true, 64, 32, 0x01, 0}, c.script);
        ASSERT_TRUE(o.shared);
        EXPECT_EQ(o.end_reason, c.end);
        const ViewerFrame& f = o.shared->frame;
        // Whatever was refused, the buffer must still match the stated size, since anyone drawing
        // the frame relies on that.
        EXPECT_EQ(f.pixels.size(), static_cast<std::size_t>(f.width) * f.height);
        EXPECT_EQ(o.events->count(ViewerPost::Close), 1u);
    }
}

// The size is checked before anything is changed, so the 64 by 32 picture from the SessionInfo is
// still there in full.
TEST(ViewerReceiveTest, RefusedScreenSizeKeepsThePicture) {
    Outcome o = run_session(SessionInfo{true, 64, 32, 0x01, 0}, sends({ScreenSize{65535, 65535}}));
    ASSERT_TRUE(o.shared);
    EXPECT_EQ(o.shared->frame.width, 64u);
    EXPECT_EQ(o.shared->frame.pixels.size(), 64u * 32u);
}

TEST(ViewerReceiveTest, HostThatGoesAwayEndsTheSessionWithTheStreamError) {
    Outcome o = run_session(SessionInfo{true, 8, 8, 0x01, 0}, [](HostLink& l) { l.close(); });
    ASSERT_TRUE(o.end_reason);
    // Only the prefix is compared, because the rest is the text of the stream error.
    EXPECT_TRUE(o.end_reason->starts_with("η σύνδεση διακόπηκε: ")) << *o.end_reason;
}

class FakeFiles final : public ViewerFiles {
public:
    std::optional<std::string> on_message(const Message& m) override {
        seen.push_back(wire_type_of(m));
        // Returns a text for an offer only; the loop passes such a text on as a chat notice of
        // kind 2.
        if (std::holds_alternative<FileOffer>(m)) return std::string("λήψη: a.txt");
        return std::nullopt;
    }
    void close_all() override { closed = true; }
    std::vector<std::uint8_t> seen;
    bool closed = false;
};

class FakeCalls final : public ViewerCalls {
public:
    CallStatus status() override { return st; }
    void on_message(const Message& m) override { seen.push_back(wire_type_of(m)); }
    // Set by a test before the session; the status line takes its call prefix from it.
    CallStatus st;
    std::vector<std::uint8_t> seen;
};

// Sends one message after another that has nothing to do with the picture, and checks that each
// ends up with its owner: banner, monitor list, clipboard, chat, calls or files.
TEST(ViewerReceiveTest, OtherKindsGoToTheirOwners) {
    auto files = std::make_shared<FakeFiles>();
    auto calls = std::make_shared<FakeCalls>();
    const MonitorEntry a{1920, 1080, true}, b{1280, 1024, false}, c{800, 600, false};
    // The monitor lists go from one entry to two, then the same two swapped, then three. Only the
    // step from one to more than one may raise a banner.
    Outcome o = run_session(SessionInfo{true, 0, 0, 0x21, 0},
                            sends({Notice{"πρώτη"}, MonitorList{0, {a}}, MonitorList{1, {a, b}}, MonitorList{1, {b, a}},
                                   MonitorList{2, {a, b, c}}, Clipboard{"κείμενο"}, Chat{"γεια"}, KeepAlive{},
                                   CallRequest{}, ShareSound{true}, CallAccepted{}, CallAudio{{1, 2}}, HangUp{},
                                   FileOffer{7, 3, "a.txt"}, FileData{7, {1, 2, 3}}, Bye{}}),
                            [&](ViewerShared& s) {
                                s.files = files;
                                s.calls = calls;
                                // Set beforehand, so that the Notice has something to clear.
                                s.screen_asked = true;
                            });
    ASSERT_TRUE(o.shared);
    EXPECT_EQ(o.end_reason, "ο host έκλεισε τη σύνδεση");
    EXPECT_FALSE(o.shared->screen_asked);  // the Notice came while there was no picture
    EXPECT_EQ(o.shared->ui.monitors, (std::vector<MonitorEntry>{a, b, c}));
    EXPECT_EQ(o.shared->ui.current_monitor, 2);
    EXPECT_EQ(o.shared->ui.host_clipboard, "κείμενο");
    EXPECT_EQ(o.events->count(ViewerPost::HostClipboard), 1u);
    // The Notice and the first time more than one monitor appears.
    EXPECT_EQ(o.events->count(ViewerPost::BannerChanged), 2u);
    ASSERT_TRUE(o.shared->ui.banner);
    // Still says two monitors although the list now has three: the later lists updated the list
    // but not the banner.
    EXPECT_EQ(o.shared->ui.banner->text, "Ο άλλος υπολογιστής έχει 2 οθόνες: αλλάζετε από το κουμπί «Οθόνη».");
    EXPECT_EQ(o.events->notices, (std::vector<std::pair<std::uint8_t, std::string>>{{1, "γεια"}, {2, "λήψη: a.txt"}}));
    // The host also sent CallRequest and ShareSound, and neither is passed on to the calls.
    EXPECT_EQ(calls->seen, (std::vector<std::uint8_t>{CallAccepted::WIRE_TYPE, CallAudio::WIRE_TYPE, HangUp::WIRE_TYPE}));
    EXPECT_EQ(files->seen, (std::vector<std::uint8_t>{FileOffer::WIRE_TYPE, FileData::WIRE_TYPE}));
    EXPECT_TRUE(files->closed);
}

// Uses the real file receiver on a scratch profile. One file arrives complete, eight stay open,
// and a ninth open one is refused.
TEST(ViewerReceiveTest, FilesFromTheHostLandInTheDownloadsFolder) {
    testing::ScratchDir profile("προφίλ");
    testing::ScopedEnv env;
    // Must be set before the session, since the downloads folder is found through it.
    env.set("USERPROFILE", profile.path());
    const std::string folder = join_path(join_path(profile.path(), "Downloads"), "Vantrel");
    // The name tries to climb two folders up; only its last part, a.txt, is kept.
    std::vector<Message> script{FileOffer{1, 5, "..\\..\\a.txt"}, FileData{1, {'h', 'e', 'l', 'l', 'o'}}, FileEnd{1}};
    // Offers 2 to 9 are never finished, so eight files are open when offer 10 comes. File 1 has
    // ended and no longer counts. The equal names must not clash.
    for (std::uint32_t n = 2; n <= 9; ++n) script.push_back(FileOffer{n, 1, "open.txt"});
    script.push_back(FileOffer{10, 1, "ninth.txt"});
    script.push_back(Bye{});
    Outcome o = run_session(SessionInfo{true, 0, 0, 0x21, 0}, sends(script), [](ViewerShared& s) {
        attach_viewer_files(s, nullptr, std::make_shared<OutgoingTransfers>(0ms));
    });
    ASSERT_TRUE(o.shared);
    ASSERT_GE(o.events->notices.size(), 3u);
    EXPECT_EQ(o.events->notices[0], (std::pair<std::uint8_t, std::string>{2, "Λήψη «a.txt» (5 bytes)…"}));
    EXPECT_EQ(o.events->notices[1],
              (std::pair<std::uint8_t, std::string>{2, "Λήφθηκε: a.txt (στις Λήψεις\\Vantrel)"}));
    EXPECT_EQ(o.events->notices.back(),
              (std::pair<std::uint8_t, std::string>{2, "Η λήψη του «ninth.txt» απέτυχε: πάρα πολλά αρχεία ταυτόχρονα"}));
    // The refusal is answered; the eight open files go with the session.
    std::vector<Message> cancels;
    for (const Message& m : o.from_viewer)
        if (std::holds_alternative<FileCancel>(m)) cancels.push_back(m);
    EXPECT_EQ(cancels, std::vector<Message>{FileCancel{10}});
    // The eight unfinished files must leave nothing behind once the session has ended.
    EXPECT_EQ(testing::list_dir(folder), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(read_file_text(join_path(folder, "a.txt")).value_or(""), "hello");
}

// Unlike a Notice that comes with no picture, this one leaves screen_asked as it was.
TEST(ViewerReceiveTest, NoticeWithAPictureOnlyShowsTheBanner) {
    Outcome o = run_session(SessionInfo{true, 8, 8, 0x01, 0}, sends({Notice{"x"}, Bye{}}),
                            [](ViewerShared& s) { s.screen_asked = true; });
    ASSERT_TRUE(o.shared);
    EXPECT_TRUE(o.shared->screen_asked);
    EXPECT_EQ(o.shared->ui.banner->text, "x");
}

TEST(ViewerReceiveTest, StatusLineOnceASecond) {
    std::vector<std::uint32_t> px(64 * 64);
    // The multiplication scatters the values so that neighbours differ and the encoder finds no
    // runs to shorten.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const std::vector<std::uint8_t> body = encode_tile_body(px);
    // That is 12320 bytes, or 98560 bits, which rounds to 0.1 Mbps over one second.
    ASSERT_EQ(body.size(), 64u * 64u * 3u + 32u);  // all literals: 0.1 Mbps in one second
    auto calls = std::make_shared<FakeCalls>();
    calls->st = {CallStatus::Phase::InCall, 65};
    // now(): 0 at the start, then 0.25 s more after each message.
    Outcome o = run_session(SessionInfo{true, 64, 64, 0x01, 0},
                            sends({Tile{0, 0, 64, 64, body}, FrameEnd{}, FrameEnd{}, KeepAlive{}, KeepAlive{}, Bye{}}),
                            [&](ViewerShared& s) {
                                s.clock = std::make_shared<SteppingClock>(250ms);
                                s.calls = calls;
                            });
    ASSERT_TRUE(o.shared);
    // The fourth message, a KeepAlive, brings the clock to 1.00 s and triggers the line. The last
    // two messages do not fill a second one.
    EXPECT_EQ(o.events->count(ViewerPost::StatusChanged), 1u);
    // Two FrameEnd messages within that second give 2 fps, and 65 seconds of call give 1:05.
    EXPECT_EQ(o.shared->ui.status_line, "Σε κλήση 1:05 · 64×64 · πλακίδια · 2 fps · 0.1 Mbps");
    // The address is followed by a port that is not fixed, so only the start is compared.
    EXPECT_TRUE(o.shared->title.starts_with("Vantrel — 127.0.0.1:")) << o.shared->title;
}

// Hours show up only from 3600 seconds on: 3599 is still 59:59, while 3725 = 3600 + 2 * 60 + 5
// becomes 1:02:05. With no call the prefix is empty, whatever the seconds say.
TEST(ViewerReceiveTest, CallPrefixAndDurations) {
    EXPECT_EQ(format_call_duration(65), "1:05");
    EXPECT_EQ(format_call_duration(3599), "59:59");
    EXPECT_EQ(format_call_duration(3725), "1:02:05");
    EXPECT_EQ(call_status_prefix({CallStatus::Phase::Ringing, 0}), "Καλεί… · ");
    EXPECT_EQ(call_status_prefix({CallStatus::Phase::InCall, 3725}), "Σε κλήση 1:02:05 · ");
    EXPECT_EQ(call_status_prefix({CallStatus::Phase::None, 9}), "");
}

// A decoder that paints the first data byte everywhere; 0xEE is an error.
class FakeDecoders final : public VideoDecoders {
public:
    class Decoder final : public VideoDecoder {
    public:
        Result<bool> decode(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& pixels, std::uint32_t,
                            std::uint32_t) override {
            // Fails before it touches the pixels, so a bad frame leaves the previous picture in
            // place.
            if (data.empty() || data[0] == 0xEE) return fail(ErrorKind::InvalidData, "bad");
            std::fill(pixels.begin(), pixels.end(), data[0]);
            return true;
        }
    };
    Result<std::unique_ptr<VideoDecoder>> create(std::uint32_t w, std::uint32_t h) override {
        // Recorded before the refusal, so the list shows every attempt to create a decoder.
        sizes.emplace_back(w, h);
        if (refuse) return fail(ErrorKind::Unsupported, "κανένας");
        return std::make_unique<Decoder>();
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    bool refuse = false;
};

// The first bad frame costs a refresh request and a new decoder. After that, frames are skipped
// until a key frame: {2} is not painted, and the second 0xEE never reaches a decoder, or there
// would be a second request. {3} is a key frame and is painted again.
TEST(ViewerReceiveTest, VideoErrorsCostOneRefreshAndTheFramesUpToAKeyFrame) {
    auto video = std::make_shared<FakeDecoders>();
    Outcome o = run_session(SessionInfo{true, 8, 4, 0x02, 1},
                            sends({VideoFrame{true, {1}}, VideoFrame{false, {0xEE}}, VideoFrame{false, {2}},
                                   VideoFrame{false, {0xEE}}, VideoFrame{true, {3}}, ScreenSize{4, 2},
                                   VideoFrame{false, {9}}, Bye{}}),
                            [&](ViewerShared& s) { s.video = video; });
    ASSERT_TRUE(o.shared);
    EXPECT_EQ(o.end_reason, "ο host έκλεισε τη σύνδεση");
    // The new picture is 4 by 2, so eight pixels. The frame after the size change is painted
    // although it is not a key frame.
    EXPECT_EQ(o.shared->frame.pixels, std::vector<std::uint32_t>(8, 9));
    std::size_t refreshes = 0;
    for (const Message& m : o.from_viewer) refreshes += std::holds_alternative<RefreshRequest>(m);
    EXPECT_EQ(refreshes, 1u);
    // All six video frames are counted, including the failed and the skipped ones, so the host's
    // count of frames under way does not get stuck.
    EXPECT_EQ(frames_shown(o.from_viewer), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    // At the start, after the error, and for the new size.
    EXPECT_EQ(video->sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8, 4}, {8, 4}, {4, 2}}));
}

// A size of 0 by 0 means there is no picture, and no decoder may be created for it. The next real
// size creates one.
TEST(ViewerReceiveTest, VideoSessionWithoutPictureNeedsNoDecoder) {
    auto video = std::make_shared<FakeDecoders>();
    Outcome o = run_session(SessionInfo{true, 8, 4, 0x02, 1},
                            sends({ScreenSize{0, 0}, VideoFrame{true, {1}}, ScreenSize{2, 2}, VideoFrame{true, {4}}, Bye{}}),
                            [&](ViewerShared& s) { s.video = video; });
    ASSERT_TRUE(o.shared);
    EXPECT_EQ(o.end_reason, "ο host έκλεισε τη σύνδεση");
    EXPECT_EQ(video->sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8, 4}, {2, 2}}));
    EXPECT_EQ(o.shared->frame.pixels, std::vector<std::uint32_t>(4, 4));
    // The frame that came while there was no picture is acknowledged as well.
    EXPECT_EQ(frames_shown(o.from_viewer), (std::vector<std::uint32_t>{1, 2}));
}

// The session ends with the decoder's own reason at the end of the text, and not with the text for
// the host's Bye.
TEST(ViewerReceiveTest, VideoDecoderThatDoesNotStartEndsTheSession) {
    auto video = std::make_shared<FakeDecoders>();
    video->refuse = true;
    Outcome o = run_session(SessionInfo{true, 8, 4, 0x02, 0}, sends({Bye{}}), [&](ViewerShared& s) { s.video = video; });
    EXPECT_EQ(o.end_reason, "ο H.264 decoder δεν ξεκίνησε: κανένας");
}

}  // namespace
}  // namespace vantrel
