// A whole call under Wine: a host that takes calls (the real host session,
// receive loop, call window and audio devices over ALSA files) and a viewer
// of our own that places the call, answers to voice with voice and hangs up.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "comms/call_window_support.h"
#include "comms/hostcalls.h"
#include "comms/sound_device_support.h"
#include "comms/voice.h"
#include "ground/files.h"
#include "host/host.h"
#include "support/scratch.h"
#include "transport/identity.h"
#include "transport/session_io.h"
#include "viewer/connect.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Gathers the host's chat texts for the test to wait on. The mutex covers both sides, since add
// may run on another thread than wait_for. Texts are never taken out, so one that arrived before
// the wait began is still found.
class Notices {
public:
    void add(const std::string& s) {
        std::lock_guard l(m_);
        v_.push_back(s);
    }
    bool wait_for(const std::string& prefix, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                // The lock ends with this block, before the sleep, so add can get in between two
                // looks.
                std::lock_guard l(m_);
                // Only the start of a text has to match, so a notice may end in something that
                // varies.
                for (const auto& s : v_)
                    if (s.rfind(prefix, 0) == 0) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    std::mutex m_;
    std::vector<std::string> v_;
};

// The test's own thread plays the viewer, while the serve thread accepts one connection and runs
// the host's session on it until the socket is shut down.
TEST(DeviceAudioCall, AHostThatTakesCallsRingsAnswersAndCarriesVoiceBothWays) {
    const auto folder = testing::sound_folder_unix();
    if (!folder) GTEST_SKIP() << "no ALSA configuration for this run";
    ASSERT_TRUE(testing::write_sound_files(*folder));
    (void)remove_file(testing::windows_path(*folder + "/out.raw"));

    testing::ScratchDir data("host-data");
    auto identity = load_or_create_identity(data.path());
    ASSERT_TRUE(identity.has_value()) << identity.error().text;
    Notices notices;
    HostOptions o;
    o.on_status = [](const std::string&) {};
    o.identity = std::make_shared<const Identity>(*identity);
    o.access_code = "24681357";
    o.strict_access = true;
    o.accepts_calls = true;
    o.make_session_calls = host_session_calls();
    auto host = host_state_new(std::move(o));
    host->chat_sink.set([&](std::uint8_t, const std::string& text) { notices.add(text); });
    // Bound before the thread starts, so the viewer can connect even if accept has not been
    // reached yet.
    auto listener = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener.has_value());
    const std::uint16_t port = listener->local_port();
    std::thread serve([&] {
        auto sock = listener->accept();
        if (sock) (void)session_thread(host, std::move(*sock), "127.0.0.1");
    });

    auto session = viewer_connect("127.0.0.1:" + std::to_string(port), std::string("24681357"),
                                  HELLO_FLAGS_VIEWER_CALL, "Άννα");
    ASSERT_TRUE(session.has_value()) << session.error().text;
    ASSERT_TRUE(session->calls_supported);
    (void)session->socket.set_read_timeout(Millis(20000));
    ASSERT_TRUE(write_message(session->writer, CallRequest{}));
    // The ringing window shows that the host has handled CallRequest; answering before it exists
    // would reach nothing.
    HWND ringing = testing::wait_for_call_window(L"Vantrel — εισερχόμενη κλήση");
    ASSERT_NE(ringing, nullptr);
    EXPECT_TRUE(notices.wait_for("Εισερχόμενη κλήση…"));
    // Posted rather than sent, so the test does not wait for the window's thread to handle it.
    PostMessageW(ringing, WM_COMMAND, 10, 0);  // the answer button

    // CallAccepted, then the host's microphone (the 1 kHz tone) as voice packets.
    bool accepted = false;
    std::vector<VoiceFrame> heard;
    // Messages other than these two are passed over. A host that goes quiet ends the loop through
    // the 20 second read timeout, which fails the ASSERT below.
    while (heard.size() < 20) {
        auto m = read_message(session->reader);
        ASSERT_TRUE(m.has_value()) << m.error().text;
        if (std::holds_alternative<CallAccepted>(*m)) accepted = true;
        if (const auto* a = std::get_if<CallAudio>(&*m)) {
            auto frame = decode_adpcm_frame(a->data);
            ASSERT_TRUE(frame.has_value());
            heard.push_back(*frame);
        }
    }
    EXPECT_TRUE(accepted);
    int crossings = 0;
    // A later frame, past the start of the stream. Its 320 samples last 20 ms, which is 20 periods
    // of the tone with two sign changes each.
    const VoiceFrame& f = heard[15];
    for (std::size_t i = 1; i < f.size(); ++i)
        if ((f[i] < 0) != (f[i - 1] < 0)) ++crossings;
    EXPECT_NEAR(crossings, 40, 3);  // 1 kHz at 16 kHz

    // Our voice, a 500 Hz tone, reaches the host's speakers.
    AdpcmEncoderState st;
    // The encoder state lives outside the loop because each packet goes on from the one before. p
    // * 320 + i counts samples over all packets, so the tone runs on unbroken for 25 * 20 ms, half
    // a second.
    for (int p = 0; p < 25; ++p) {
        VoiceFrame x{};
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 500 * double(p * 320 + int(i)) / 16000));
        const VoicePacket packet = encode_adpcm_frame(st, x);
        ASSERT_TRUE(write_message(session->writer, CallAudio{std::vector<std::uint8_t>(packet.begin(), packet.end())}));
        // Sends at the speed of speech, one 20 ms frame every 20 ms.
        std::this_thread::sleep_for(20ms);
    }
    // Gives the last packets time to be played before the hang-up.
    std::this_thread::sleep_for(500ms);
    HWND in_call = testing::wait_for_call_window(L"Vantrel — κλήση");
    ASSERT_NE(in_call, nullptr);
    ASSERT_TRUE(write_message(session->writer, HangUp{}));
    EXPECT_TRUE(notices.wait_for("Κλήση 0:"));
    // The window closes on its own time after HangUp, so it is polled for up to 10 seconds.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (IsWindow(in_call) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(IsWindow(in_call));
    (void)write_message(session->writer, Bye{});
    // Must come before join: the host's session may still be reading from this connection, and the
    // serve thread ends only when the session does.
    session->socket.shutdown();
    serve.join();

    // The old out.raw was removed before the call, so what is read here was played during it.
    auto played = read_file(testing::windows_path(*folder + "/out.raw"));
    ASSERT_TRUE(played.has_value());
    const float* out = reinterpret_cast<const float*>(played->data());
    float peak = 0;
    // Samples are 4-byte floats, and the peak is taken over both channels together.
    for (std::size_t i = 0; i < played->size() / 4; ++i) peak = std::max(peak, std::abs(out[i]));
    // 12000 / 32768 is about 0.366; the margin leaves room for what the ADPCM coding and the rate
    // conversion change.
    EXPECT_NEAR(peak, 12000.0f / 32768, 0.05f);
}

}  // namespace
}  // namespace vantrel
