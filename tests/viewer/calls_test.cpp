/*
 * Runs the viewer's side of a voice call with neither sound device nor network. The Viewer fixture
 * ties shared viewer state to a call state and its link, with a fake microphone below and a sender
 * that records what would go to the host. A test rings, feeds the host's answers in through
 * on_message, and then compares banner, chat notices, sent messages and call phase. State carries
 * over from step to step, so several tests clear the records just before the step they measure.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "viewer/calls.h"

namespace vantrel {
namespace {

// Keeps only the chat notices, as pairs of kind and text in the order they arrive. Posts and
// repaints are dropped because no test here looks at them.
class Notices final : public ViewerEvents {
public:
    void post(ViewerPost) override {}
    void repaint() override {}
    void chat_notice(std::uint8_t kind, const std::string& text) override {
        std::lock_guard l(m);
        lines.emplace_back(kind, text);
    }
    std::mutex m;
    std::vector<std::pair<std::uint8_t, std::string>> lines;
};

class Mic : public AudioBackend {
public:
    explicit Mic(bool ok) : ok_(ok) {}
    // The voice sink is ignored, so no sound is ever captured. With ok_ false the start fails as
    // it would without a microphone.
    Status start(VoiceSink) override { return ok_ ? Status{} : fail(ErrorKind::NotFound, "Δεν βρέθηκε μικρόφωνο"); }
    void play(std::span<const std::int16_t>) override { ++plays; }
    void stop() override {}
    int plays = 0;

private:
    bool ok_;
};

// The sender lambda holds this, so a Viewer has to stay where it was built and must not be copied
// or moved.
struct Viewer {
    explicit Viewer(bool mic_ok = true, bool calls_supported = true) : mic(std::make_shared<Mic>(mic_ok)) {
        shared.events = notices;
        shared.calls_supported = calls_supported;
        CallState::Options o;
        o.is_caller = true;
        o.voice = mic;
        // Records only the wire type of each message, since the tests compare which messages went
        // out and not their contents.
        o.sender = [this](const Message& m) { sent.push_back(std::visit([](const auto& v) { return v.WIRE_TYPE; }, m)); };
        auto made = std::make_shared<ViewerCallLink>(shared, call_state_new(std::move(o)));
        link = made.get();
        // A host without calls gets no call state, as in the program.
        if (calls_supported) shared.calls = made;
        // link is a bare pointer. Without calls support shared.calls stays empty, so this
        // reference is what keeps the object alive.
        keep = made;
    }
    // Takes ui_lock, as the banner is part of the shared state, and gives "" when no banner is
    // set.
    std::string banner() {
        std::lock_guard l(shared.ui_lock);
        return shared.ui.banner ? shared.ui.banner->text : "";
    }
    ViewerShared shared;
    std::shared_ptr<Notices> notices = std::make_shared<Notices>();
    std::shared_ptr<Mic> mic;
    std::vector<std::uint8_t> sent;
    ViewerCallLink* link = nullptr;
    std::shared_ptr<ViewerCallLink> keep;
};

using Lines = std::vector<std::pair<std::uint8_t, std::string>>;

TEST(ViewerCalls, AnsweredCallShowsItsStatusAndItsEnd) {
    Viewer v;
    call_ring(*v.link->call());
    EXPECT_EQ(v.link->status().phase, CallStatus::Phase::Ringing);
    v.link->on_message(CallAccepted{});
    EXPECT_EQ(v.banner(), "Απάντησαν. Σε κλήση.");
    EXPECT_EQ(v.link->status().phase, CallStatus::Phase::InCall);
    v.link->on_message(CallAccepted{});  // a second one changes nothing
    v.link->on_message(HangUp{});
    // The call ends right after it was answered, so it lasted under a second and reads 0:00.
    EXPECT_EQ(v.banner(), "Η κλήση τελείωσε (0:00).");
    // One answered line, although CallAccepted came twice.
    EXPECT_EQ(v.notices->lines, (Lines{{2, "Απάντησαν στην κλήση."}, {2, "Κλήση 0:00"}}));
    EXPECT_EQ(v.link->status().phase, CallStatus::Phase::None);
}

TEST(ViewerCalls, ADeclinedRingAndAMicrophoneThatDidNotOpen) {
    Viewer v;
    call_ring(*v.link->call());
    v.link->on_message(CallDeclined{});
    EXPECT_EQ(v.banner(), "Η κλήση απορρίφθηκε ή δεν απάντησε κανείς.");
    EXPECT_EQ(v.notices->lines, (Lines{{2, "Αναπάντητη κλήση."}}));

    // A microphone that fails to open does not end the call; the banner tells the user that they
    // can hear but not be heard.
    Viewer muted(false);
    call_ring(*muted.link->call());
    muted.link->on_message(CallAccepted{});
    EXPECT_EQ(muted.banner(), "Σε κλήση. Δεν άνοιξε το μικρόφωνό σας: ακούτε, χωρίς να σας ακούνε.");
}

TEST(ViewerCalls, EndTextsByResult) {
    Viewer v;
    // NoCall means there was nothing to end, so it must leave no chat line.
    show_call_end(v.shared, {CallEnd::Kind::NoCall, {}});
    EXPECT_TRUE(v.notices->lines.empty());
    show_call_end(v.shared, {CallEnd::Kind::Missed, {}});
    EXPECT_EQ(v.banner(), "Η κλήση ακυρώθηκε.");
    // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds, shown as 1:02:05. The hours
    // appear only when there are some, as 0:00 above shows.
    show_call_end(v.shared, {CallEnd::Kind::Ended, std::chrono::seconds(3725)});
    EXPECT_EQ(v.banner(), "Η κλήση τελείωσε (1:02:05).");
    EXPECT_EQ(v.notices->lines.back(), (std::pair<std::uint8_t, std::string>{2, "Κλήση 1:02:05"}));
}

// The call-mode start: what reaches the host, the banner, and whether a ring
// time-out was started, for each state the viewer can be in.
TEST(ViewerCallStart, RingsOnlyAnIdleHostThatTakesCalls) {
    enum class Before { Idle, Ringing, InCall };
    struct Case {
        bool calls_supported;
        Before before;
        std::vector<std::uint8_t> sent;
        std::string banner;
        bool timeout_started;
        CallPhase after;
    };
    const std::string old_host =
        "Ο άλλος υπολογιστής έχει παλιότερη έκδοση Vantrel: ενημερώστε τον για κλήση και ήχο.";
    const std::string calling = "Καλείτε… Μέχρι να απαντήσουν βλέπετε την οθόνη, χωρίς έλεγχο.";
    // Only an idle viewer with a host that takes calls sends a request. An older host gets nothing
    // but the advice to update, and a second start during a ring or a call leaves everything as it
    // was.
    const Case cases[] = {
        {true, Before::Idle, {CallRequest::WIRE_TYPE}, calling, true, CallPhase::Ringing},
        {false, Before::Idle, {}, old_host, false, CallPhase::Idle},
        {true, Before::Ringing, {}, "", false, CallPhase::Ringing},
        {true, Before::InCall, {}, "", false, CallPhase::InCall},
    };
    for (const Case& c : cases) {
        Viewer v(true, c.calls_supported);
        // The earlier phase is set on the call state directly, not through on_message, so no
        // banner is up yet and an empty one below means start_call_mode set none.
        if (c.before != Before::Idle) ASSERT_TRUE(call_ring(*v.link->call()).started);
        if (c.before == Before::InCall) ASSERT_TRUE(call_accept(v.link->call(), false, 0));
        // Drops what the ring and the answer sent, so only messages from start_call_mode are
        // compared.
        v.sent.clear();
        std::optional<std::uint32_t> timeout_for;
        // Stands in for the real ring timer: it starts nothing and only notes which ring it was
        // asked to watch.
        start_call_mode(v.shared, [&](ViewerShared& s, std::shared_ptr<CallState> call, std::uint32_t id) {
            EXPECT_EQ(&s, &v.shared);
            EXPECT_EQ(call, v.link->call());
            timeout_for = id;
        });
        EXPECT_EQ(v.sent, c.sent) << c.calls_supported << int(c.before);
        EXPECT_EQ(v.banner(), c.banner) << c.calls_supported << int(c.before);
        EXPECT_EQ(timeout_for.has_value(), c.timeout_started) << int(c.before);
        // The time-out is for the ring just started, not an earlier one.
        if (timeout_for) EXPECT_EQ(*timeout_for, v.link->call()->call_id);
        EXPECT_EQ(call_state_get(*v.link->call()), c.after);
    }
}

TEST(ViewerCallStart, TheRingTimeOutEndsOnlyTheRingItWasStartedFor) {
    struct Case {
        const char* what;
        bool answered, rang_again;
        std::vector<std::uint8_t> sent;
        Lines notices;
        std::string banner;
    };
    const Case cases[] = {
        {"unanswered", false, false, {HangUp::WIRE_TYPE}, {{2, "Αναπάντητη κλήση."}}, "Δεν απάντησε κανείς."},
        {"answered", true, false, {}, {}, "Απάντησαν. Σε κλήση."},
        // A later ring keeps ringing when the first one's time-out comes.
        {"rang again", false, true, {}, {}, "Η κλήση ακυρώθηκε."},
    };
    for (const Case& c : cases) {
        Viewer v;
        const std::uint32_t first = call_ring(*v.link->call()).call_id;
        if (c.answered) v.link->on_message(CallAccepted{});
        // Hanging up and ringing again gives the call a new id, so the id kept in first belongs to
        // a ring that is over.
        if (c.rang_again) {
            v.link->on_message(HangUp{});
            ASSERT_TRUE(call_ring(*v.link->call()).started);
        }
        v.sent.clear();
        // The banner is not cleared. In the last two cases the expected text is the one left by
        // the earlier step, which shows that the time-out wrote nothing over it.
        v.notices->lines.clear();
        // A wait of zero makes the time-out act at once. Only the id decides whether it still
        // applies, and it must also find the call still ringing.
        viewer_ring_timeout(v.shared, v.link->call(), first, std::chrono::milliseconds(0));
        EXPECT_EQ(v.sent, c.sent) << c.what;
        EXPECT_EQ(v.notices->lines, c.notices) << c.what;
        EXPECT_EQ(v.banner(), c.banner) << c.what;
    }
}

}  // namespace
}  // namespace vantrel
