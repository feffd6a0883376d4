// The real `Vantrel.exe call <ID>` under Wine: the ticket from the tests'
// web service (KIVRA_WEB), the callee found through the project's ID server
// (KIVRA_SERVER) and played by this test as a host registered there, the
// caller's call windows and boxes answered here as a user would, and voice
// both ways through the ALSA files of the run (ALSA_CONFIG_PATH). Started by
// call_e2e.sh inside tests/support/with-web-standin.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "comms/callwin.h"
#include "comms/sound_device_support.h"
#include "comms/voice.h"
#include "drawing/wide.h"
#include "e2e/call_window_support.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "ground/files.h"
#include "host/session.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "support/web_standin.h"
#include "transport/device_id.h"
#include "transport/settings.h"
#include "web/account.h"
#include "web/https.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using e2e::answer_message_box;
using e2e::message_box_text;
using ProgramChild = e2e::Child;
using e2e::wait_for_message_box;
using e2e::wait_for_window_of;
using e2e::wait_until_gone;
using e2e::calling_window;
using e2e::in_call_window;
using testing::HostLink;
using testing::ScriptedHost;

constexpr const char* kToken = "acct-7Qw2-token-0123456789abcdef0123456789abcdef";
constexpr const char* kTicket = "tkt-93f1c0de-4a";
constexpr const wchar_t* kCaption = L"Vantrel — κλήση";
constexpr std::size_t kHostPackets = 50;  // 1 s of the host's voice
constexpr std::size_t kVoiceWanted = 25;  // packets of the caller's voice the host waits for

std::string nine_digits(DeviceId id) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09llu", static_cast<unsigned long long>(id));
    return digits;
}

// What the host saw, shared with the test's thread.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Hello> hello;
    std::optional<bool> proof_of_empty_password;
    std::vector<std::uint8_t> kinds;  // wire types after the SessionInfo, in order
    std::vector<VoiceFrame> voice;    // the caller's voice packets, decoded
    bool bad_voice = false;
    bool host_voice_sent = false;     // all of the host's voice packets
    bool hang_up_now = false;         // the test's word to a host that hangs up
    bool ended = false;               // the caller closed the connection

    void note(const Message& msg) {
        std::lock_guard l(m);
        kinds.push_back(std::visit([](const auto& x) { return std::decay_t<decltype(x)>::WIRE_TYPE; }, msg));
        if (const auto* a = std::get_if<CallAudio>(&msg)) {
            auto f = decode_adpcm_frame(a->data);
            if (f)
                voice.push_back(*f);
            else
                bad_voice = true;
        }
        cv.notify_all();
    }
    bool wait(const std::function<bool()>& pred, std::chrono::milliseconds t) {
        std::unique_lock l(m);
        return cv.wait_for(l, t, pred);
    }
    std::size_t count(std::uint8_t kind) {
        std::lock_guard l(m);
        return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
    }
};

enum class Answer { Accept, Decline, Never };

struct HostPlan {
    std::uint8_t session_flags = SESSION_NOT_SCREEN | SESSION_AUDIO;
    Answer answer = Answer::Accept;
    bool host_hangs_up = false;  // after the caller's voice has come
};

// A 500 Hz tone at 12000 of 32767 as the host's voice packets.
std::vector<VoicePacket> host_voice() {
    AdpcmEncoderState st;
    std::vector<VoicePacket> out;
    for (std::size_t p = 0; p < kHostPackets; ++p) {
        VoiceFrame x{};
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<std::int16_t>(
                12000 * std::sin(2 * std::numbers::pi * 500 * double(p * x.size() + i) / 16000));
        out.push_back(encode_adpcm_frame(st, x));
    }
    return out;
}

// The callee's side: a host that takes calls, as a host's session does in
// call mode, then the plan's answer.
ScriptedHost::Script call_host(Seen& seen, HostPlan plan) {
    return [&seen, plan](HostLink& link) {
        auto proof = link.open(CHALLENGE_BASE, "");
        if (!proof) return;
        {
            std::lock_guard l(seen.m);
            seen.hello = link.hello;
            seen.proof_of_empty_password = *proof;
        }
        SessionInfo info;
        info.accepted = true;
        info.flags = plan.session_flags;
        if (!link.send(info)) return;
        // Longer than the caller's keep-alive period, shorter than the
        // no-answer time-out: a silent caller is a fault.
        (void)link.set_read_timeout(15s);
        auto read_until = [&](const std::function<bool(const Message&)>& stop) {
            for (;;) {
                auto m = link.read();
                if (!m) return false;
                seen.note(*m);
                if (stop && stop(*m)) return true;
            }
        };
        const bool rang = read_until([](const Message& m) { return std::holds_alternative<CallRequest>(m); });
        if (rang && plan.answer == Answer::Decline) {
            (void)link.send(CallDeclined{});
        } else if (rang && plan.answer == Answer::Accept && link.send(CallAccepted{})) {
            std::thread voice([&link] {
                for (const VoicePacket& p : host_voice()) {
                    if (!link.send(CallAudio{std::vector<std::uint8_t>(p.begin(), p.end())})) return;
                    std::this_thread::sleep_for(20ms);
                }
            });
            std::size_t heard = 0;
            const bool got_voice = read_until([&](const Message& m) {
                return std::holds_alternative<CallAudio>(m) && ++heard >= kVoiceWanted;
            });
            voice.join();
            {
                std::lock_guard l(seen.m);
                seen.host_voice_sent = true;
                seen.cv.notify_all();
            }
            if (got_voice && plan.host_hangs_up && seen.wait([&] { return seen.hang_up_now; }, 30s))
                (void)link.send(HangUp{});
        }
        (void)read_until({});
        std::lock_guard l(seen.m);
        seen.ended = true;
        seen.cv.notify_all();
    };
}

class CallE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = testing::WebStandin::from_env();
        ASSERT_TRUE(s) << "no web stand-in: run this through tests/e2e/call_e2e.sh";
        standin.emplace(std::move(*s));
        ASSERT_TRUE(standin->reset());
        const char* server = std::getenv("KIVRA_SERVER");
        ASSERT_TRUE(server != nullptr && *server) << "KIVRA_SERVER names no ID server";
        id_server = server;
        sound = testing::sound_folder_unix();
        ASSERT_TRUE(sound) << "no ALSA configuration (ALSA_CONFIG_PATH)";
        ASSERT_TRUE(testing::write_sound_files(*sound));
        (void)remove_file(testing::windows_path(*sound + "/out.raw"));
        env.set("KIVRA_HOME", home.path());
        env.set("KIVRA_OPEN", std::nullopt);
        env.set("KIVRA_PASSWORD", std::nullopt);
        ASSERT_TRUE(store_account_token(kToken));
    }

    // A host registered at the ID server, reachable by its ID once this returns.
    std::unique_ptr<ScriptedHost> start_host(Seen& seen, HostPlan plan, std::uint8_t seed = 3) {
        testing::ScriptedHostOptions o;
        o.register_at = id_server;
        auto h = std::make_unique<ScriptedHost>(call_host(seen, plan), testing::test_identity(seed), o);
        EXPECT_TRUE(h->wait_registered(20s)) << "the ID server did not take the host's registration";
        return h;
    }

    // The ticket request, byte for byte, and that it was the only one.
    void expect_ticket_request(DeviceId callee) {
        auto reqs = standin->take();
        ASSERT_TRUE(reqs) << reqs.error().text;
        ASSERT_EQ(reqs->size(), 1u);
        const testing::RecordedRequest& r = (*reqs)[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/api/app/call/ticket");
        EXPECT_EQ(r.body, R"({"device_id":")" + nine_digits(callee) + R"("})");
        auto lines = testing::program_header_lines(r);
        // WinHTTP adds the length itself.
        std::erase_if(lines, [](const std::string& l) { return l.starts_with("Content-Length:"); });
        EXPECT_EQ(lines, (std::vector<std::string>{"Accept: application/json",
                                                   std::string("X-Vantrel-Version: ") + PROGRAM_VERSION,
                                                   "Content-Type: application/json; charset=utf-8",
                                                   std::string("Authorization: Bearer ") + kToken}));
    }

    void expect_call_hello(Seen& seen) {
        std::lock_guard l(seen.m);
        ASSERT_TRUE(seen.hello.has_value());
        EXPECT_EQ(seen.hello->flags, 0xAD);
        EXPECT_EQ(seen.hello->name, computer_name() + std::string(CALL_TICKET_SEPARATOR) + kTicket);
        EXPECT_EQ(seen.proof_of_empty_password, std::optional<bool>(true));
    }

    // The message box the command shows next: its text, after answering it.
    std::wstring answer_box(ProgramChild& child, std::chrono::milliseconds t = 30s) {
        HWND box = wait_for_message_box(child.pid(), kCaption, t);
        if (box == nullptr) return L"(no box)";
        const std::wstring text = message_box_text(box);
        answer_message_box(box);
        EXPECT_TRUE(wait_until_gone(box, 10s));
        return text;
    }

    // Exit code 0 with no box left open: a box holds the process until
    // someone answers it, and nobody answers a second one.
    void expect_clean_exit(ProgramChild& child) {
        EXPECT_EQ(child.wait(20s), std::optional<DWORD>(0)) << "stdout: " << child.out() << "\nstderr: " << child.err();
    }

    std::optional<testing::WebStandin> standin;
    std::string id_server;
    std::optional<std::string> sound;
    testing::ScratchDir home{"call-e2e"};
    testing::ScopedEnv env;
};

std::string reply_with_name(const std::string& name) {
    return std::string(R"({"ticket":")") + kTicket + R"(","name":")" + name + R"("})";
}

// The peak of what the caller's speakers played (f32 samples).
float played_peak(const std::string& folder) {
    auto played = read_file(testing::windows_path(folder + "/out.raw"));
    if (!played) return 0;
    float peak = 0;
    const std::size_t n = played->size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, played->data() + i * 4, 4);
        peak = std::max(peak, std::abs(v));
    }
    return peak;
}

// Sign changes in one frame: 40 for the microphone's 1 kHz tone at 16 kHz.
int crossings(const VoiceFrame& f) {
    int n = 0;
    for (std::size_t i = 1; i < f.size(); ++i)
        if ((f[i] < 0) != (f[i - 1] < 0)) ++n;
    return n;
}

struct AnsweredCase {
    const char* what;
    bool host_hangs_up;
};

TEST_F(CallE2eTest, AnAnsweredCallCarriesVoiceBothWaysUntilEitherSideHangsUp) {
    const AnsweredCase cases[] = {{"the host hangs up", true}, {"the caller hangs up in its window", false}};
    for (const AnsweredCase& c : cases) {
        SCOPED_TRACE(c.what);
        (void)remove_file(testing::windows_path(*sound + "/out.raw"));
        Seen seen;
        auto host = start_host(seen, {.answer = Answer::Accept, .host_hangs_up = c.host_hangs_up});
        const DeviceId callee = testing::test_identity(3).device_id();
        ASSERT_TRUE(standin->answer({.status = 200, .body = reply_with_name("Άννα")}));
        ProgramChild child("call " + format_device_id(callee), home.path());
        ASSERT_TRUE(child.started());

        HWND ringing = wait_for_window_of(child.pid(), L"VantrelCall", 30s, calling_window, kCaption);
        ASSERT_NE(ringing, nullptr) << "no calling window; stdout: " << child.out();
        expect_ticket_request(callee);
        expect_call_hello(seen);
        // The answer closes the calling window and opens the one of the call.
        HWND in_call = wait_for_window_of(child.pid(), L"VantrelCall", 30s, in_call_window, kCaption);
        ASSERT_NE(in_call, nullptr);
        EXPECT_FALSE(IsWindow(ringing));
        ASSERT_TRUE(seen.wait([&] { return seen.voice.size() >= kVoiceWanted && seen.host_voice_sent; }, 30s))
            << "the caller's voice did not come";
        // The host's voice is played before either side ends the call.
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (played_peak(*sound) < 0.3f && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        if (c.host_hangs_up) {
            std::lock_guard l(seen.m);
            seen.hang_up_now = true;
            seen.cv.notify_all();
        } else {
            PostMessageW(in_call, WM_COMMAND, CALL_CMD_HANG_UP, 0);
        }
        EXPECT_TRUE(wait_until_gone(in_call, 20s));
        EXPECT_TRUE(seen.wait([&] { return seen.ended; }, 20s));
        expect_clean_exit(child);

        {
            std::lock_guard l(seen.m);
            EXPECT_FALSE(seen.bad_voice);
            ASSERT_GE(seen.voice.size(), kVoiceWanted);
            EXPECT_NEAR(crossings(seen.voice[kVoiceWanted - 5]), 40, 3);
            // The caller's HangUp (only when it hung up), and Bye last.
            ASSERT_FALSE(seen.kinds.empty());
            EXPECT_EQ(int(seen.kinds.back()), int(Bye::WIRE_TYPE));
        }
        EXPECT_EQ(seen.count(HangUp::WIRE_TYPE), c.host_hangs_up ? 0u : 1u);
        EXPECT_EQ(seen.count(CallRequest::WIRE_TYPE), 1u);
        // The host's 500 Hz tone at 12000 reached the caller's speakers.
        EXPECT_NEAR(played_peak(*sound), 12000.0f / 32768, 0.05f);
        const std::string out = child.out();
        EXPECT_TRUE(out.starts_with("Κλήση 0:0") && out.ends_with("\n") && out.size() == std::string("Κλήση 0:00\n").size())
            << out;
    }
}

struct UnansweredCase {
    const char* what;
    HostPlan plan;
    std::string reply;  // the ticket reply
    std::string shown;  // the name in the box
};

TEST_F(CallE2eTest, ACallThatIsDeclinedOrNeverAnsweredIsToldInABox) {
    const DeviceId callee = testing::test_identity(4).device_id();
    const UnansweredCase cases[] = {
        {"declined", {.answer = Answer::Decline}, reply_with_name("Άννα"), "Άννα"},
        // The ring time-out of 35 s; the reply names nobody.
        {"not answered", {.answer = Answer::Never}, std::string(R"({"ticket":")") + kTicket + R"("})",
         "ID " + format_device_id(callee)},
    };
    for (const UnansweredCase& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        auto host = start_host(seen, c.plan, 4);
        ASSERT_TRUE(standin->answer({.status = 200, .body = c.reply}));
        ProgramChild child("call " + nine_digits(callee), home.path());
        ASSERT_TRUE(child.started());
        HWND ringing = wait_for_window_of(child.pid(), L"VantrelCall", 30s, calling_window, kCaption);
        ASSERT_NE(ringing, nullptr) << "no calling window; stdout: " << child.out();
        expect_ticket_request(callee);
        expect_call_hello(seen);
        EXPECT_EQ(answer_box(child, 60s), to_wide("Η κλήση προς «" + c.shown + "» δεν απαντήθηκε."));
        EXPECT_FALSE(IsWindow(ringing));
        EXPECT_TRUE(seen.wait([&] { return seen.ended; }, 20s));
        expect_clean_exit(child);
        EXPECT_EQ(child.out(), "");
        std::lock_guard l(seen.m);
        ASSERT_FALSE(seen.kinds.empty());
        EXPECT_EQ(int(seen.kinds.back()), int(Bye::WIRE_TYPE));
        const auto hang_ups = std::count(seen.kinds.begin(), seen.kinds.end(), HangUp::WIRE_TYPE);
        const auto keep_alives = std::count(seen.kinds.begin(), seen.kinds.end(), KeepAlive::WIRE_TYPE);
        if (c.plan.answer == Answer::Never) {
            // The caller ended the ring itself, and kept the link alive meanwhile.
            EXPECT_EQ(hang_ups, 1);
            EXPECT_GE(keep_alives, 2);  // every 10 s: three are due, two leave room for a slow machine
        } else {
            EXPECT_EQ(hang_ups, 0);
        }
        EXPECT_TRUE(seen.voice.empty());
    }
}

TEST_F(CallE2eTest, HangingUpWhileItRingsSendsHangUpAndShowsNothing) {
    Seen seen;
    auto host = start_host(seen, {.answer = Answer::Never}, 5);
    const DeviceId callee = testing::test_identity(5).device_id();
    ASSERT_TRUE(standin->answer({.status = 200, .body = reply_with_name("Άννα")}));
    ProgramChild child("call " + format_device_id(callee), home.path());
    ASSERT_TRUE(child.started());
    HWND ringing = wait_for_window_of(child.pid(), L"VantrelCall", 30s, calling_window, kCaption);
    ASSERT_NE(ringing, nullptr) << "no calling window; stdout: " << child.out();
    ASSERT_TRUE(seen.wait([&] { return !seen.kinds.empty(); }, 20s));
    PostMessageW(ringing, WM_COMMAND, CALL_CMD_HANG_UP, 0);
    EXPECT_TRUE(seen.wait([&] { return seen.ended; }, 20s));
    expect_clean_exit(child);
    EXPECT_EQ(child.out(), "");
    std::lock_guard l(seen.m);
    const std::vector<std::uint8_t> want = {CallRequest::WIRE_TYPE, HangUp::WIRE_TYPE, Bye::WIRE_TYPE};
    EXPECT_EQ(seen.kinds, want);
}

struct RefusedCase {
    const char* what;
    bool token;
    std::optional<testing::StandinAnswer> reply;
    std::optional<std::uint8_t> host_flags;  // a registered host that answers with these session flags
    std::string box;                          // the box's text, or its start
    bool whole_text = true;
};

TEST_F(CallE2eTest, ProblemsBeforeTheCallAreToldInABoxAndEndWithSuccess) {
    const DeviceId callee = testing::test_identity(6).device_id();
    const std::string named = reply_with_name("Άννα");
    const RefusedCase cases[] = {
        {"no account", false, std::nullopt, std::nullopt, "Οι κλήσεις γίνονται μέσω λογαριασμού Vantrel.", false},
        {"refused with a message", true, testing::StandinAnswer{.status = 403, .body = R"({"message":"Δεν επιτρέπεται"})"},
         std::nullopt, "Η κλήση δεν έγινε:\nΔεν επιτρέπεται"},
        {"refused without a body", true, testing::StandinAnswer{.status = 404, .body = ""}, std::nullopt,
         std::string("Η κλήση δεν έγινε:\nτο ") + BUILTIN_WEB_HOST + " απάντησε 404"},
        {"callee offline", true, testing::StandinAnswer{.status = 200, .body = named}, std::nullopt,
         "Δεν έγινε σύνδεση με «Άννα»:\nο υπολογιστής " + format_device_id(callee) +
             " δεν είναι συνδεδεμένος αυτή τη στιγμή"},
        {"callee too old for calls", true, testing::StandinAnswer{.status = 200, .body = named},
         std::uint8_t{SESSION_NOT_SCREEN},
         "Ο υπολογιστής «Άννα» έχει παλιότερη έκδοση Vantrel. Ενημερώστε τον για να δέχεται κλήσεις."},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.token) delete_account_token();
        else ASSERT_TRUE(store_account_token(kToken));
        if (c.reply) ASSERT_TRUE(standin->answer(*c.reply));
        Seen seen;
        std::unique_ptr<ScriptedHost> host;
        if (c.host_flags) host = start_host(seen, {.session_flags = *c.host_flags}, 6);
        ProgramChild child("call " + nine_digits(callee), home.path());
        ASSERT_TRUE(child.started());
        HWND box = wait_for_message_box(child.pid(), kCaption, 60s);
        ASSERT_NE(box, nullptr) << "no box; stdout: " << child.out();
        const std::wstring text = message_box_text(box);
        if (c.whole_text)
            EXPECT_EQ(text, to_wide(c.box));
        else
            EXPECT_TRUE(text.starts_with(to_wide(c.box))) << from_wide(text);
        answer_message_box(box);
        EXPECT_TRUE(wait_until_gone(box, 10s));
        expect_clean_exit(child);
        EXPECT_EQ(child.out(), "");
        auto reqs = standin->take();
        ASSERT_TRUE(reqs);
        EXPECT_EQ(reqs->size(), c.reply ? 1u : 0u);
        if (c.host_flags) {
            EXPECT_TRUE(seen.wait([&] { return seen.ended; }, 20s));
            // Not rung: the connection just ends.
            std::lock_guard l(seen.m);
            EXPECT_TRUE(seen.kinds.empty());
        }
    }
}

}  // namespace
}  // namespace vantrel
