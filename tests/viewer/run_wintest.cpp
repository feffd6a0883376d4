// The viewer run's password rounds against hosts played by this test: the
// prompt (answered by the test), the notes it gets, the wait on a host that
// pauses after a wrong password, the saved passwords and the offer to
// remember one.
#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "support/scratch.h"
#include "support/scripted_host.h"
#include "transport/protocol.h"
#include "viewer/run.h"
#include "viewer/saved.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::HostLink;
using testing::ScriptedHost;
using testing::ScriptedHostOptions;

// What one connection of the host does.
enum class Turn {
    Check,      // challenge, then accept the right proof or refuse
    HangUp,     // close right after the Hello, as a host in its pause
};

// Shared by the test and the host's script. Everything but seen is set before the ScriptedHost is
// built; seen changes while connections run, so it is guarded by m. The script keeps a reference
// to this object, so each test declares it before the host.
struct HostPlay {
    std::uint8_t flags = CHALLENGE_BASE | CHALLENGE_PERMANENT_PASSWORD;
    std::string right;
    std::uint8_t accepted_flags = SESSION_CODEC_TILES;
    std::vector<Turn> turns;  // one per connection; missing ones are Check

    std::mutex m;
    std::vector<std::string> seen;  // per connection: "right", "wrong", "none" or "hung up"
};

// Builds the script that the host runs for a connection. The number of entries already in seen
// gives the connection's index, and that index picks the turn.
ScriptedHost::Script play(HostPlay& p) {
    return [&p](HostLink& link) {
        std::size_t index;
        {
            std::lock_guard l(p.m);
            index = p.seen.size();
            // The slot is claimed under the same lock that read the size, so index stays valid for
            // the later writes. "none" remains if the connection ends without a proof.
            p.seen.push_back("none");
        }
        // With turns = {HangUp}, connection 0 hangs up and connection 1 falls back to Check.
        const Turn turn = index < p.turns.size() ? p.turns[index] : Turn::Check;
        if (turn == Turn::HangUp) {
            // The handshake and one read come first, so the viewer meets a close after its Hello
            // and not a failed handshake.
            if (!link.handshake()) return;
            (void)link.read();
            std::lock_guard l(p.m);
            p.seen[index] = "hung up";
            return;
        }
        // The result has two levels: empty means no proof arrived, otherwise the bool inside tells
        // whether the proof matched p.right.
        auto ok = link.open(p.flags, p.right);
        if (!ok) return;  // no proof: the viewer wanted a password first
        {
            std::lock_guard l(p.m);
            p.seen[index] = *ok ? "right" : "wrong";
        }
        SessionInfo info;
        if (*ok) {
            info.accepted = true;
            info.width = 64;
            info.height = 48;
            info.flags = p.accepted_flags;
        }
        // The reply is sent for a wrong proof too, so the viewer learns of the refusal instead of
        // just losing the connection. Only an accepted session goes on to the Bye.
        if (!link.send(info) || !*ok) return;
        (void)link.send(Bye{});  // the session ends at once: the run returns
        link.drain();
    };
}

// run_viewer on a thread of its own with every box and prompt answered.
struct ViewerRun {
    std::deque<PromptResult> answers;  // the prompt's answers, in order (then cancel)
    bool remember = true;

    std::mutex m;
    std::vector<std::string> prompts;    // "Kind|note"
    std::vector<std::string> questions;  // the remember questions
    std::vector<std::string> waits;      // statuses shown while waiting
    std::vector<std::string> boxes;
    Status result;

    // Blocks until run_viewer has returned. The join keeps the captured references to target and
    // password valid, and lets the test read result and the recorded lists afterwards without the
    // lock.
    void go(const std::string& target, std::optional<std::string> password = std::nullopt) {
        std::thread t([&] {
            ViewerRunOptions o;
            o.error_box = [&](const std::string& text) {
                std::lock_guard l(m);
                boxes.push_back(text);
            };
            o.ask_code = [&](const std::string&, CodeKind kind, const std::string& note) {
                std::lock_guard l(m);
                prompts.push_back(std::string(code_kind_name(kind)) + "|" + note);
                // Once the answers run out, the prompt is cancelled, so a prompt too many ends the
                // run instead of blocking it, and still shows up in prompts.
                if (answers.empty()) return PromptResult::cancelled();
                PromptResult r = answers.front();
                answers.pop_front();
                return r;
            };
            o.ask_yes_no = [&](const std::string& q) {
                std::lock_guard l(m);
                questions.push_back(q);
                return remember;
            };
            // Ignores the requested duration and sleeps 20 ms, so a paused host costs little test
            // time. One entry per call lets a test count the waits.
            o.wait = [&](const std::string& status, std::chrono::milliseconds) {
                std::lock_guard l(m);
                waits.push_back(status);
                std::this_thread::sleep_for(20ms);
                return true;
            };
            o.loop_timing.retry_pause = 20ms;
            result = run_viewer(target, password, o);
        });
        t.join();
    }
};

class PasswordRoundsTest : public ::testing::Test {
protected:
    // Keeps the machine's own settings out of the run: saved passwords go to the scratch folder,
    // no extra windows are opened, and with the tiles codec H.264 is not wanted, so its probe does
    // not run.
    void SetUp() override {
        env.set("KIVRA_HOME", home.path());
        env.set("KIVRA_OPEN", std::nullopt);
        env.set("KIVRA_CODEC", "tiles");
    }
    // Declared before env, so env is destroyed first, while the folder that KIVRA_HOME names still
    // exists.
    testing::ScratchDir home{"password-rounds"};
    testing::ScopedEnv env;
};

// The box expected when the host accepted the session and then ended it with Bye.
const std::string kEnded = "Αποσύνδεση: ο host έκλεισε τη σύνδεση";

// Takes three connections: the first brings no password and only shows which kind the host wants,
// the second proves "111" and is refused, the third proves the right code. The first prompt has an
// empty note because nothing has failed yet.
TEST_F(PasswordRoundsTest, WrongTypedCodeReopensThePromptWithTheNote) {
    HostPlay p;
    p.flags = CHALLENGE_BASE | CHALLENGE_MAX_SECURITY;
    p.right = "482913506";
    ScriptedHost host(play(p), testing::test_identity(), ScriptedHostOptions{3, false});
    ViewerRun run;
    run.answers = {PromptResult::typed("111"), PromptResult::typed("482913506")};
    run.go(host.address());
    EXPECT_TRUE(run.result.has_value());
    EXPECT_EQ(run.prompts, (std::vector<std::string>{"Access|", "Access|Λάθος κωδικός. Δοκιμάστε ξανά."}));
    EXPECT_EQ(run.boxes, std::vector<std::string>{kEnded});
    EXPECT_TRUE(run.questions.empty());  // an access code is not remembered
    host.join();
    EXPECT_EQ(p.seen, (std::vector<std::string>{"none", "wrong", "right"}));
}

// A password handed to run_viewer is tried on the first connection, so seen starts with "wrong"
// and not "none". The prompt comes only after the refusal, and its kind follows the host's
// challenge flags.
TEST_F(PasswordRoundsTest, AGivenWrongPasswordAsksForTheKindTheHostWants) {
    HostPlay p;
    p.flags = CHALLENGE_BASE | CHALLENGE_MAX_SECURITY;
    p.right = "482913506";
    ScriptedHost host(play(p));
    ViewerRun run;  // cancels the prompt
    run.go(host.address(), "bad");
    EXPECT_TRUE(run.result.has_value()) << "a cancelled prompt ends quietly";
    EXPECT_EQ(run.prompts, std::vector<std::string>{"Access|Λάθος κωδικός. Δοκιμάστε ξανά."});
    EXPECT_TRUE(run.boxes.empty());
    host.join();
    EXPECT_EQ(p.seen, std::vector<std::string>{"wrong"});
}

// HostPlay's default flags include CHALLENGE_PERMANENT_PASSWORD, so the prompt is Permanent here,
// while the tests that set CHALLENGE_MAX_SECURITY get Access.
TEST_F(PasswordRoundsTest, AskingForAcceptanceSendsTheEmptyProof) {
    HostPlay p;
    p.right = "";  // the host takes the empty proof (its user would accept)
    ScriptedHost host(play(p), testing::test_identity(), ScriptedHostOptions{2, false});
    ViewerRun run;
    run.answers = {PromptResult::ask_acceptance()};
    run.go(host.address());
    EXPECT_TRUE(run.result.has_value());
    EXPECT_EQ(run.prompts, std::vector<std::string>{"Permanent|"});
    EXPECT_TRUE(run.questions.empty());
    host.join();
    EXPECT_EQ(p.seen, (std::vector<std::string>{"none", "right"}));
}

TEST_F(PasswordRoundsTest, AHostInItsPauseAfterAWrongCodeIsWaitedFor) {
    HostPlay p;
    p.flags = CHALLENGE_BASE | CHALLENGE_MAX_SECURITY;
    p.right = "482913506";
    // Connection 0 leads to the first prompt and connection 1 refuses "111", which leads to the
    // second. Connections 2 and 3 hang up and cost one wait each, then connection 4 accepts. The
    // second answer must survive both waits, which is why prompts stays at 2.
    p.turns = {Turn::Check, Turn::Check, Turn::HangUp, Turn::HangUp, Turn::Check};
    ScriptedHost host(play(p), testing::test_identity(), ScriptedHostOptions{5, false});
    ViewerRun run;
    run.answers = {PromptResult::typed("111"), PromptResult::typed("482913506")};
    run.go(host.address());
    EXPECT_TRUE(run.result.has_value());
    EXPECT_EQ(run.waits, (std::vector<std::string>(2, STATUS_HOST_PAUSED)));
    EXPECT_EQ(run.prompts.size(), 2u);
    EXPECT_EQ(run.boxes, std::vector<std::string>{kEnded});
    host.join();
    EXPECT_EQ(p.seen, (std::vector<std::string>{"none", "wrong", "hung up", "hung up", "right"}));
}

// The same hang-up means something else when no wrong password came before it: the run fails at
// once, without a wait, and returns the busy text as its error.
TEST_F(PasswordRoundsTest, ABusyHostOnTheFirstAttemptEndsWithTheBusyBox) {
    HostPlay p;
    p.turns = {Turn::HangUp};
    ScriptedHost host(play(p));
    ViewerRun run;
    run.go(host.address(), "x");
    // An ASSERT, because error() is read next and needs a failed result.
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().text, BUSY_PEER_TEXT);
    EXPECT_TRUE(run.waits.empty());
    // The box puts the address in front of the text, while the returned error carries the text
    // alone.
    EXPECT_EQ(run.boxes, std::vector<std::string>{"Αποτυχία σύνδεσης στο " + host.address() + ":\n" + BUSY_PEER_TEXT});
}

// By device ID: the host sits behind a stand-in of the ID server.
class SavedRoundsTest : public PasswordRoundsTest {
protected:
    // The order of these members matters: id is computed from identity and target from id, and
    // members are initialized in the order of declaration.
    const Identity identity = testing::test_identity(7);
    const DeviceId id = identity.device_id();
    const std::string target = device_id_decimal(id);
};

// The first run makes two connections, one without a password and one with the typed password. The
// second run needs only one, because the saved password goes out on its first attempt.
TEST_F(SavedRoundsTest, APermanentPasswordIsRememberedAndThenUsed) {
    HostPlay p;
    p.right = "Μόνιμος 1";
    // Both tests that expect the remember question set SESSION_REMEMBER_PASSWORD here; HostPlay's
    // default leaves it out.
    p.accepted_flags = SESSION_CODEC_TILES | SESSION_REMEMBER_PASSWORD;
    ScriptedHost host(play(p), identity, ScriptedHostOptions{4, true});
    // The target is a device ID and not an address, so the viewer needs this setting to find the
    // host. It can be set only once the host exists and has an address.
    env.set("KIVRA_SERVER", host.address());

    ViewerRun first;
    first.answers = {PromptResult::typed("Μόνιμος 1")};
    first.go(target);
    EXPECT_TRUE(first.result.has_value());
    EXPECT_EQ(first.prompts, std::vector<std::string>{"Permanent|"});
    ASSERT_EQ(first.questions.size(), 1u);
    EXPECT_EQ(first.questions[0], remember_question(format_device_id(id)));
    EXPECT_EQ(load_saved_entries(), (SavedEntries{{id, "Μόνιμος 1"}}));

    // The next run proves the saved password without a prompt or a question.
    ViewerRun second;
    second.go(target);
    EXPECT_TRUE(second.result.has_value());
    EXPECT_TRUE(second.prompts.empty());
    EXPECT_TRUE(second.questions.empty());
    {
        // The host has not been joined at this point, so seen is read under the lock. The tests
        // that join first read it without.
        std::lock_guard l(p.m);
        EXPECT_EQ(p.seen, (std::vector<std::string>{"none", "right", "right"}));
    }
}

// The saved "old" is proved without a prompt and refused, and then the prompt carries a note of
// its own, different from the one for a mistyped password. Only the entry of this device may go:
// the one for ID 5 has to stay.
TEST_F(SavedRoundsTest, ASavedPasswordThatNoLongerWorksIsDropped) {
    store_saved_entries({{id, "old"}, {5, "other"}});
    HostPlay p;
    p.right = "new";
    p.accepted_flags = SESSION_CODEC_TILES | SESSION_REMEMBER_PASSWORD;
    ScriptedHost host(play(p), identity, ScriptedHostOptions{2, true});
    env.set("KIVRA_SERVER", host.address());
    ViewerRun run;
    // With the offer declined, "new" is not stored, so the entries left at the end show the
    // removal alone.
    run.remember = false;
    run.answers = {PromptResult::typed("new")};
    run.go(target);
    EXPECT_TRUE(run.result.has_value());
    EXPECT_EQ(run.prompts, std::vector<std::string>{"Permanent|Ο κωδικός που είχε αποθηκευτεί δεν ισχύει πια."});
    EXPECT_EQ(run.questions.size(), 1u);  // answered No
    EXPECT_EQ(load_saved_entries(), (SavedEntries{{5, "other"}}));
    host.join();
    EXPECT_EQ(p.seen, (std::vector<std::string>{"wrong", "right"}));
}

// The given "typo" is tried although a password is saved for this device. Its refusal brings the
// note for a mistyped password, the prompt is cancelled for lack of answers, and the saved entry
// must come through unchanged.
TEST_F(SavedRoundsTest, AGivenPasswordDoesNotTouchTheSavedOneUnlessItIsTheSame) {
    store_saved_entries({{id, "kept"}});
    HostPlay p;
    p.right = "right";
    ScriptedHost host(play(p), identity, ScriptedHostOptions{1, true});
    env.set("KIVRA_SERVER", host.address());
    ViewerRun run;
    run.go(target, "typo");
    EXPECT_TRUE(run.result.has_value());
    EXPECT_EQ(run.prompts, std::vector<std::string>{"Permanent|Λάθος κωδικός. Δοκιμάστε ξανά."});
    EXPECT_EQ(load_saved_entries(), (SavedEntries{{id, "kept"}}));
    host.join();
}

}  // namespace
}  // namespace vantrel
