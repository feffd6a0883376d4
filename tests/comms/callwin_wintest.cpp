// The call window under Wine: driven by posting the messages a user's
// clicks and keys produce, and by ending the call from another thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "comms/call_window_support.h"
#include "comms/callwin.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Its start succeeds, so answering does not mute the call by itself and the mute command has
// something to change.
class QuietAudio : public AudioBackend {
public:
    Status start(VoiceSink) override { return {}; }
    void play(std::span<const std::int16_t>) override {}
    void stop() override {}
};

struct Fixture {
    // Guards `sent`, because messages are sent from the window's thread while the test reads them
    // from its own.
    std::mutex m;
    std::vector<std::uint8_t> sent;
    // Declared after the mutex and the list, so they outlive this reference to the call whose
    // sender uses them.
    std::shared_ptr<CallState> call;
    explicit Fixture(bool caller = false) {
        CallState::Options o;
        o.sender = [this](const Message& msg) {
            std::lock_guard lock(m);
            sent.push_back(std::visit([](const auto& v) { return v.WIRE_TYPE; }, msg));
        };
        o.voice = std::make_shared<QuietAudio>();
        o.is_caller = caller;
        call = call_state_new(std::move(o));
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::uint8_t> kinds() {
        std::lock_guard lock(m);
        return sent;
    }
};


// The windows are searched by these exact titles, so a changed title shows up here as a wait that
// finds nothing. The second one is shared by the window of a call being placed and that of a
// running call.
constexpr const wchar_t* kIncoming = L"Vantrel — εισερχόμενη κλήση";
constexpr const wchar_t* kCall = L"Vantrel — κλήση";

// Runs the window on a thread of its own, since show_call_window returns only when the window is
// done. The lambda copies the shared pointer, so the call lives as long as that thread needs it.
// The future's destructor waits for the thread, so an open window would hold up the end of the
// test.
std::future<CallWindowResult> show_async(CallWindowMode mode, const std::shared_ptr<CallState>& call,
                                         std::uint32_t id) {
    return std::async(std::launch::async,
                      [=] { return show_call_window(mode, "«γραφείο» (192.168.1.20)", call, id); });
}

TEST(CallWindow, IncomingChoices) {
    struct Case {
        const char* what;
        std::function<void(HWND)> act;
        CallWindowResult want;
    };
    const Case cases[] = {
        {"answer button", [](HWND w) { PostMessageW(w, WM_COMMAND, CALL_CMD_ANSWER, 0); }, CallWindowResult::Answered},
        {"decline button", [](HWND w) { PostMessageW(w, WM_COMMAND, CALL_CMD_DECLINE, 0); }, CallWindowResult::Declined},
        {"close box", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }, CallWindowResult::Declined},
        {"Escape key",
         [](HWND w) {
             // The key goes to the decline button, as a key press goes to the control with the
             // focus, and not to its parent; the window itself is used only when there is no such
             // control.
             HWND focus = GetDlgItem(w, CALL_CMD_DECLINE);
             PostMessageW(focus ? focus : w, WM_KEYDOWN, VK_ESCAPE, 0);
         },
         CallWindowResult::Declined},
    };
    for (const Case& c : cases) {
        Fixture f;
        const auto ring = call_ring(*f.call);
        auto result = show_async(CallWindowMode::Incoming, f.call, ring.call_id);
        // Locals go in reverse order, so when an ASSERT returns early the window is closed before
        // `result` waits for its thread.
        testing::CallWindowCloser closer_result;
        HWND w = testing::wait_for_call_window(kIncoming);
        ASSERT_NE(w, nullptr) << c.what;
        EXPECT_NE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << c.what;
        c.act(w);
        // A bounded wait, because get() alone would block for ever if the window ignored the
        // action.
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << c.what;
        EXPECT_EQ(result.get(), c.want) << c.what;
    }
}

TEST(CallWindow, CallerHangingUpClosesTheRingingWindowAtOnce) {
    Fixture f;
    const auto ring = call_ring(*f.call);
    auto result = show_async(CallWindowMode::Incoming, f.call, ring.call_id);
    testing::CallWindowCloser closer_result;
    ASSERT_NE(testing::wait_for_call_window(kIncoming), nullptr);
    EXPECT_EQ(call_end(f.call).kind, CallEnd::Kind::Missed);  // HangUp arrived
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    // Gone, not Declined: nobody chose anything on this side, and so no CallDeclined may go out
    // either.
    EXPECT_EQ(result.get(), CallWindowResult::Gone);
    EXPECT_TRUE(f.kinds().empty());  // no answer was sent
}

TEST(CallWindow, TheHostAnswersMutesAndHangsUp) {
    Fixture f;
    const auto ring = call_ring(*f.call);
    std::mutex m;
    std::vector<std::string> notices;
    // Handles the whole call, first the ringing window and then the call window, so it needs its
    // own thread. The lambda refers to the test's locals, which is sound because `done` is
    // declared after them and waits for the thread before they go.
    auto done = std::async(std::launch::async, [&] {
        answer_incoming_call("«γραφείο» (192.168.1.20)", f.call,
                             [&](const std::string& t) {
                                 std::lock_guard lock(m);
                                 notices.push_back(t);
                             },
                             ring.call_id);
    });
    testing::CallWindowCloser closer_done;
    HWND ringing = testing::wait_for_call_window(kIncoming);
    ASSERT_NE(ringing, nullptr);
    PostMessageW(ringing, WM_COMMAND, CALL_CMD_ANSWER, 0);
    // Found by its own title, so the ringing window cannot be taken for it even if it is still
    // closing.
    HWND in_call = testing::wait_for_call_window(kCall);
    ASSERT_NE(in_call, nullptr);
    EXPECT_EQ(call_state_get(*f.call), CallPhase::InCall);
    PostMessageW(in_call, WM_COMMAND, CALL_CMD_MUTE, 0);
    // The mute command is only posted, so the flag changes some time later on the window's thread;
    // it is polled for up to 5 s.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!f.call->muted.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(f.call->muted.load());
    PostMessageW(in_call, WM_COMMAND, CALL_CMD_HANG_UP, 0);
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    // Checked only once `done` is ready, so no message can still be on its way.
    EXPECT_EQ(f.kinds(), (std::vector<std::uint8_t>{CallAccepted::WIRE_TYPE, HangUp::WIRE_TYPE}));
    std::lock_guard lock(m);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], "Απαντήσατε στην κλήση.");
    EXPECT_EQ(notices[1].rfind("Κλήση 0:", 0), 0u) << notices[1];  // a call of a few seconds
}

TEST(CallWindow, ASecondRingDoesNotTakeOverTheFirstWindow) {
    Fixture first;
    Fixture second;
    // Each fixture has its own call, so both rings have the same id in different calls; the
    // windows must be told apart by their call.
    auto r1 = show_async(CallWindowMode::Incoming, first.call, call_ring(*first.call).call_id);
    testing::CallWindowCloser closer_r1;
    HWND w1 = testing::wait_for_call_window(kIncoming);
    ASSERT_NE(w1, nullptr);
    auto r2 = show_async(CallWindowMode::Incoming, second.call, call_ring(*second.call).call_id);
    testing::CallWindowCloser closer_r2;
    HWND w2 = nullptr;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!w2 && std::chrono::steady_clock::now() < end) {
        // Both windows have the same title, so the first has to be left out or the search could
        // return it again.
        w2 = testing::own_call_window(kIncoming, w1);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(w2, nullptr);
    PostMessageW(w2, WM_COMMAND, CALL_CMD_DECLINE, 0);
    ASSERT_EQ(r2.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(r2.get(), CallWindowResult::Declined);
    // Declining the second call must leave the first window open and able to take its own answer.
    EXPECT_TRUE(IsWindow(w1));
    PostMessageW(w1, WM_COMMAND, CALL_CMD_ANSWER, 0);
    ASSERT_EQ(r1.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(r1.get(), CallWindowResult::Answered);
}

// One real wait: nobody answers, so the host declines by itself after 30 s.
TEST(CallWindow, NobodyAnswersForThirtySeconds) {
    Fixture f;
    const auto ring = call_ring(*f.call);
    std::vector<std::string> notices;
    const auto start = std::chrono::steady_clock::now();
    // Runs on the test's own thread and returns when the countdown has declined, so the time
    // around it is the waiting time.
    answer_incoming_call("«γραφείο» (192.168.1.20)", f.call, [&](const std::string& t) { notices.push_back(t); },
                         ring.call_id);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The countdown is 120 ticks of 250 ms, nominally 30 s; the bound leaves one second for timer
    // inaccuracy.
    EXPECT_GE(waited, 29s);  // the countdown does not decline early
    EXPECT_EQ(notices, std::vector<std::string>{"Η κλήση απορρίφθηκε."});
    EXPECT_EQ(f.kinds(), std::vector<std::uint8_t>{CallDeclined::WIRE_TYPE});
}

TEST(CallWindow, CallingWindowCancels) {
    Fixture f(true);
    const auto ring = call_ring(*f.call);
    auto result = show_async(CallWindowMode::Calling, f.call, ring.call_id);
    testing::CallWindowCloser closer_result;
    HWND w = testing::wait_for_call_window(kCall);
    ASSERT_NE(w, nullptr);
    PostMessageW(w, WM_COMMAND, CALL_CMD_DECLINE, 0);  // Escape cancels a call being placed
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    // Cancelling also gives Answered, so in this mode the result alone does not mean that the
    // other side picked up.
    EXPECT_EQ(result.get(), CallWindowResult::Answered);
}

TEST(RingTimeout, AnUnansweredCallIsEndedAndHungUp) {
    Fixture f(true);
    const auto ring = call_ring(*f.call);
    bool missed = false;
    // The wait takes place inside this call, so `missed` can be a plain local that is read right
    // after it.
    ring_timeout(f.call, ring.call_id, 50ms, [&] { missed = true; });
    EXPECT_TRUE(missed);
    EXPECT_EQ(call_state_get(*f.call), CallPhase::Idle);
    EXPECT_EQ(f.kinds(), (std::vector<std::uint8_t>{CallRequest::WIRE_TYPE, HangUp::WIRE_TYPE}));
    // A ring that was answered in time is left alone.
    const auto again = call_ring(*f.call);
    call_accept(f.call, false, 0);
    missed = false;
    ring_timeout(f.call, again.call_id, 10ms, [&] { missed = true; });
    // The phase was already InCall when the 10 ms ran out, so the ring is not ended and the
    // callback is not run.
    EXPECT_FALSE(missed);
    EXPECT_EQ(call_state_get(*f.call), CallPhase::InCall);
}

}  // namespace
}  // namespace vantrel
