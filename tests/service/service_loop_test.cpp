/*
 * Runs the service loop, its single pass and its wait against a scripted world with a simulated
 * clock, so hours of service time need no real waiting. The fake answers from queues and flags and
 * records outgoing calls in one events list; comparing whole lists fixes the order of calls as
 * well as their presence. Its clock moves only in sleep_ms, which can also raise the stop flag
 * that ends run_service. Other tests check plain functions by table: log texts, control codes,
 * reported status, stop polling and exit outcomes.
 */
#include "service/service_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// A world whose answers the test scripts and whose calls it records.
class FakeWorld : public ServiceWorld {
public:
    std::uint32_t session = 1;
    std::deque<AgentCheck> checks;         // answers to check_agent, in order
    std::deque<Status> starts;             // answers to start_agent; empty = success
    bool always_fail_start = false;
    bool stop = false;
    long stop_after_sleeps = -1;           // sets the stop flag after this many steps
    bool update_file = false;
    bool release_replaces = false;
    std::uint64_t now = 0;
    long sleeps = 0;
    std::vector<std::string> events;
    // Clock reading at each release check, kept beside events so that the schedule can be compared
    // in milliseconds.
    std::vector<std::uint64_t> checked_at;

    void report(ServiceState s) override { events.push_back("report " + std::to_string(static_cast<int>(s))); }
    void log(std::string_view t) override { events.push_back("log " + std::string(t)); }
    std::uint64_t now_ms() override { return now; }
    // Moves the clock first, then raises the stop flag once the number of steps reaches the limit.
    // With a limit of 1 the flag is up after the first step; a negative limit leaves it alone.
    void sleep_ms(std::uint32_t ms) override {
        now += ms;
        ++sleeps;
        if (stop_after_sleeps >= 0 && sleeps >= stop_after_sleeps) stop = true;
    }
    bool stop_requested() override { return stop; }
    std::uint32_t console_session() override { return session; }
    // An empty queue answers "running", so a test that scripts nothing sees a healthy agent. The
    // call leaves no event, which is why a pass over a running agent can expect an empty list.
    AgentCheck check_agent() override {
        if (checks.empty()) return {true, 0};
        AgentCheck c = checks.front();
        checks.pop_front();
        return c;
    }
    void terminate_agent() override { events.push_back("terminate"); }
    void release_agent() override { events.push_back("release"); }
    // The attempt is recorded before its outcome is chosen, so failed starts are counted too.
    // always_fail_start wins over the queue.
    Status start_agent(std::uint32_t s) override {
        events.push_back("start " + std::to_string(s));
        if (always_fail_start) return fail(ErrorKind::Other, "Άρνηση πρόσβασης.");
        if (starts.empty()) return {};
        Status st = starts.front();
        starts.pop_front();
        return st;
    }
    bool update_requested() override { return update_file; }
    // Lowers the flag as well as recording the call; otherwise update_requested would stay true
    // and each later pass would check again.
    void clear_update_request() override {
        events.push_back("clear update.now");
        update_file = false;
    }
    bool install_newer_release() override {
        events.push_back("release check");
        checked_at.push_back(now);
        return release_replaces;
    }
    void exit_for_update() override { events.push_back("exit for update"); }

    // Matches by prefix, so "start 1" would also count a "start 10"; the tests that count this way
    // keep to session 1 or to none.
    long count_prefix(std::string_view prefix) const {
        return std::count_if(events.begin(), events.end(),
                             [&](const std::string& e) { return e.starts_with(prefix); });
    }
};

using Events = std::vector<std::string>;

TEST(ServiceLoopTest, TextsOfTheLog) {
    EXPECT_EQ(service_started_text(), "Η υπηρεσία ξεκίνησε (έκδοση 0.9.13)");
    EXPECT_EQ(agent_stopped_text(1), "Ο agent σταμάτησε (κωδικός 0x1)");
    EXPECT_EQ(launch_failed_text(3, "Άρνηση πρόσβασης."), "Δεν ξεκίνησε ο agent στη συνεδρία 3: Άρνηση πρόσβασης.");
    // Lower-case digits without padding: 259 is 256 + 3 and gives 0x103.
    const std::pair<std::uint32_t, const char*> hex[] = {
        {0, "0x0"}, {1, "0x1"}, {259, "0x103"}, {0xC0000005u, "0xc0000005"}, {0xFFFFFFFFu, "0xffffffff"}, {0x10, "0x10"}};
    for (const auto& [code, text] : hex) EXPECT_EQ(hex_code(code), text);
}

TEST(ServiceLoopTest, LaunchFailureLogRule) {
    std::vector<std::uint32_t> logged;
    // Failures 1 to 3 are logged, then each multiple of thirty. The range runs past 90 to show
    // that 91 to 95 stay quiet.
    for (std::uint32_t n = 1; n <= 95; ++n)
        if (launch_failure_logged(n)) logged.push_back(n);
    EXPECT_EQ(logged, (std::vector<std::uint32_t>{1, 2, 3, 30, 60, 90}));
}

TEST(ServiceLoopTest, OnePassTable) {
    // held, held_session and failures are the loop's state before the pass; console, check and
    // start are what the world answers; the fields ending in _after are the state the pass must
    // leave behind.
    struct Case {
        const char* name;
        bool held;
        std::uint32_t held_session;
        std::uint32_t failures;
        std::uint32_t console;
        AgentCheck check;
        Status start;
        Events expected;
        bool held_after;
        std::uint32_t session_after;
        std::uint32_t failures_after;
    };
    const Status denied = fail(ErrorKind::Other, "Άρνηση πρόσβασης.");
    const Case cases[] = {
        {"first start", false, 0, 0, 1, {}, {}, {"start 1"}, true, 1, 0},
        {"running in the console session stays", true, 1, 0, 1, {true, 0}, {}, {}, true, 1, 0},
        {"console switched to another session", true, 1, 0, 2, {true, 0}, {}, {"terminate", "start 2"}, true, 2, 0},
        {"ended agent is logged and restarted", true, 1, 0, 1, {false, 3}, {},
         {"log Ο agent σταμάτησε (κωδικός 0x3)", "release", "start 1"}, true, 1, 0},
        // 259 as an exit code is an ended agent all the same.
        {"ended with 259", true, 1, 0, 1, {false, 259}, {},
         {"log Ο agent σταμάτησε (κωδικός 0x103)", "release", "start 1"}, true, 1, 0},
        {"no console: agent of the old session ends, nothing starts", true, 1, 2, NO_CONSOLE_SESSION, {true, 0}, {},
         {"terminate"}, false, 1, 2},
        {"no console, no agent: nothing, count kept", false, 0, 7, NO_CONSOLE_SESSION, {}, {}, {}, false, 0, 7},
        {"third failure logged", false, 0, 2, 1, {}, denied,
         {"start 1", "log Δεν ξεκίνησε ο agent στη συνεδρία 1: Άρνηση πρόσβασης."}, false, 0, 3},
        {"fourth failure quiet", false, 0, 3, 1, {}, denied, {"start 1"}, false, 0, 4},
        {"thirtieth failure logged", false, 0, 29, 4, {}, denied,
         {"start 4", "log Δεν ξεκίνησε ο agent στη συνεδρία 4: Άρνηση πρόσβασης."}, false, 0, 30},
        {"success after failures resets the count", false, 0, 12, 1, {}, {}, {"start 1"}, true, 1, 0},
    };
    for (const Case& c : cases) {
        FakeWorld w;
        w.session = c.console;
        w.checks = {c.check};
        w.starts = {c.start};
        w.now = 1000;
        // The next release check is set to 5000 while the clock stands at 1000, so none is due and
        // the events show only the handling of the agent.
        ServiceLoop loop{c.held, c.held_session, c.failures, 5000};
        EXPECT_EQ(run_service_pass(loop, w), PassEnd::Wait) << c.name;
        EXPECT_EQ(w.events, c.expected) << c.name;
        EXPECT_EQ(loop.agent_held, c.held_after) << c.name;
        // The session number has no meaning while no agent is held, so it is compared only when
        // one is.
        if (c.held_after) EXPECT_EQ(loop.agent_session, c.session_after) << c.name;
        EXPECT_EQ(loop.failures, c.failures_after) << c.name;
    }
}

// A check is due as soon as the clock reaches the planned time: 120 000 against 120 000 runs it,
// 119 999 does not. A pending request runs it whatever the plan says.
TEST(ServiceLoopTest, ReleaseCheckSchedule) {
    struct Case {
        const char* name;
        std::uint64_t now, next;
        bool update_file;
        bool checked;
    };
    const Case cases[] = {
        {"not yet due", 119'999, 120'000, false, false},
        {"due to the millisecond", 120'000, 120'000, false, true},
        {"overdue", 500'000, 120'000, false, true},
        {"update.now long before the next check", 1'000, 21'600'000, true, true},
    };
    for (const Case& c : cases) {
        FakeWorld w;
        // Without a console session the pass starts no agent, so the events hold nothing but the
        // release check.
        w.session = NO_CONSOLE_SESSION;
        w.now = c.now;
        w.update_file = c.update_file;
        ServiceLoop loop;
        loop.next_release_check_ms = c.next;
        run_service_pass(loop, w);
        if (c.checked) {
            // The request file goes first, so a failing check is not repeated at once.
            EXPECT_EQ(w.events, (Events{"clear update.now", "release check"})) << c.name;
            // The next check is counted from the time of this one, not from the time it was due:
            // the overdue row goes on from 500 000, not from 120 000.
            EXPECT_EQ(loop.next_release_check_ms, c.now + RELEASE_CHECK_PERIOD_MS) << c.name;
        } else {
            EXPECT_TRUE(w.events.empty()) << c.name;
            EXPECT_EQ(loop.next_release_check_ms, c.next) << c.name;
        }
    }
}

TEST(ServiceLoopTest, FirstReleaseCheckTwoMinutesAfterStartThenSixHoursLater) {
    FakeWorld w;
    w.session = NO_CONSOLE_SESSION;
    // Starting the clock at 50 000 instead of 0 shows that the first check is counted from the
    // start of the service. A pass waits ten steps of 200 ms, so the extra 4 000 ms leave room for
    // two more passes after the second check, and these must not check again.
    w.now = 50'000;
    // 2 s a pass; stop a little after six hours and two minutes.
    w.stop_after_sleeps = (RELEASE_CHECK_PERIOD_MS + FIRST_RELEASE_CHECK_MS + 4'000) / WAIT_STEP_MS;
    run_service(w);
    EXPECT_EQ(w.checked_at, (std::vector<std::uint64_t>{50'000 + 120'000, 50'000 + 120'000 + RELEASE_CHECK_PERIOD_MS}));
}

// With the stop already requested, the start-up reports and the log line still come out, but no
// pass runs: there is no start event, and so nothing to terminate before the last report.
TEST(ServiceLoopTest, StartAndStopBeforeTheFirstPass) {
    FakeWorld w;
    w.stop = true;
    run_service(w);
    EXPECT_EQ(w.events, (Events{"report 2", "report 4", "log Η υπηρεσία ξεκίνησε (έκδοση 0.9.13)", "report 1"}));
}

// The stop arrives during the wait after the first pass. The agent is terminated before the
// stopped state is reported, and one sleep instead of ten shows that the wait was cut short.
TEST(ServiceLoopTest, StopTerminatesTheAgentAndReportsStopped) {
    FakeWorld w;
    w.stop_after_sleeps = 1;
    run_service(w);
    EXPECT_EQ(w.events, (Events{"report 2", "report 4", "log Η υπηρεσία ξεκίνησε (έκδοση 0.9.13)", "start 1",
                                "terminate", "report 1"}));
    EXPECT_EQ(w.sleeps, 1);
}

TEST(ServiceLoopTest, StopDuringTheLongWaitEndsWithinOneStep) {
    FakeWorld w;
    ServiceLoop loop;
    // Four failures select the long wait of fifty steps, so leaving it after three, at 3 x 200 =
    // 600 ms, shows that the stop flag is looked at between steps.
    loop.failures = 4;
    w.stop_after_sleeps = 3;
    wait_between_passes(loop, w);
    EXPECT_EQ(w.sleeps, 3);
    EXPECT_EQ(w.now, 600u);
}

// Up to three failures the wait is ten steps, 2 s; from the fourth on it is fifty, 10 s. The pairs
// 3 and 4 hold the border.
TEST(ServiceLoopTest, WaitLengthFollowsTheFailureCount) {
    const std::pair<std::uint32_t, long> cases[] = {{0, 10}, {3, 10}, {4, 50}, {31, 50}};
    for (const auto& [failures, steps] : cases) {
        FakeWorld w;
        ServiceLoop loop;
        loop.failures = failures;
        wait_between_passes(loop, w);
        EXPECT_EQ(w.sleeps, steps) << failures;
    }
}

// The first three waits follow failure counts 1 to 3 and take ten steps, the other 57 take fifty:
// 30 + 2 850 = 2 880 steps. The stop is raised on the last step of the sixtieth wait, so there is
// no sixty-first attempt.
TEST(ServiceLoopTest, CrashingLaunchesSlowDownAndLogOneInThirty) {
    FakeWorld w;
    w.always_fail_start = true;
    // Three passes of 2 s, then 57 of 10 s: sixty launch attempts.
    w.stop_after_sleeps = 3 * 10 + 57 * 50;
    run_service(w);
    // The run covers 576 s of simulated time, so a release check falls into it as well; counting
    // by prefix keeps that out of the result.
    EXPECT_EQ(w.count_prefix("start "), 60);
    EXPECT_EQ(w.count_prefix("log Δεν ξεκίνησε"), 5);  // the 1st, 2nd, 3rd, 30th and 60th
    EXPECT_EQ(w.events.back(), "report 1");
    // No start succeeded, so no agent is held and the stop has nothing to terminate.
    EXPECT_EQ(w.count_prefix("terminate"), 0);
}

TEST(ServiceLoopTest, AgentThatEndsAtOnceIsRestartedEveryPassAndEachExitLogged) {
    FakeWorld w;
    for (int i = 0; i < 10; ++i) w.checks.push_back({false, 1});
    // Five passes of ten steps. The first holds no agent and just starts one; the second to fifth
    // each find the previous one ended, log its exit and start another. That gives five starts but
    // four logged exits, and the fifth agent is still held at the stop.
    w.stop_after_sleeps = 5 * 10;
    run_service(w);
    EXPECT_EQ(w.count_prefix("start 1"), 5);
    EXPECT_EQ(w.count_prefix("log Ο agent σταμάτησε (κωδικός 0x1)"), 4);
    EXPECT_EQ(w.count_prefix("terminate"), 1);  // the last one, at the stop
}

TEST(ServiceLoopTest, SuccessfulUpdateEndsTheAgentAndTheProcessWithoutAStopReport) {
    FakeWorld w;
    w.update_file = true;
    w.release_replaces = true;
    // Nothing raises the stop flag here, so run_service returns only because the release check
    // reports a replaced program. The agent started earlier in the same pass is terminated before
    // the exit.
    run_service(w);
    EXPECT_EQ(w.events, (Events{"report 2", "report 4", "log Η υπηρεσία ξεκίνησε (έκδοση 0.9.13)", "start 1",
                                "clear update.now", "release check", "terminate", "exit for update"}));
}

TEST(ServiceLoopTest, UpdateWithoutAgentOnlyEndsTheProcess) {
    FakeWorld w;
    // No session means no agent was started, so the update path must not call terminate.
    w.session = NO_CONSOLE_SESSION;
    w.update_file = true;
    w.release_replaces = true;
    run_service(w);
    EXPECT_EQ(w.events.back(), "exit for update");
    EXPECT_EQ(w.count_prefix("terminate"), 0);
    EXPECT_EQ(w.count_prefix("report 1"), 0);
}

// Controls 1 and 5 ask for a stop, 4 is acknowledged with 0 without stopping, and the other codes
// in the table are refused with 120.
TEST(ServiceLoopTest, ControlHandlerTable) {
    struct Case {
        std::uint32_t control;
        bool stop;
        std::uint32_t result;
    };
    const Case cases[] = {{1, true, 0}, {5, true, 0}, {4, false, 0}, {2, false, 120}, {3, false, 120},
                          {0x0E, false, 120}, {0x80, false, 120}};
    for (const Case& c : cases) {
        const ControlAction a = service_control_action(c.control);
        EXPECT_EQ(a.stop, c.stop) << c.control;
        EXPECT_EQ(a.result, c.result) << c.control;
    }
}

// Only Running accepts controls, and only the two pending states carry a wait hint, of 10 000 ms.
TEST(ServiceLoopTest, ReportedStatusTable) {
    struct Case {
        ServiceState state;
        std::uint32_t accepted, hint;
    };
    const Case cases[] = {{ServiceState::Stopped, 0, 0}, {ServiceState::StartPending, 0, 10000},
                          {ServiceState::StopPending, 0, 10000}, {ServiceState::Running, 5, 0}};
    for (const Case& c : cases) {
        const ReportedStatus r = reported_status(c.state);
        EXPECT_EQ(r.controls_accepted, c.accepted) << static_cast<int>(c.state);
        EXPECT_EQ(r.wait_hint_ms, c.hint) << static_cast<int>(c.state);
    }
}

// The wait ends when the answer is true or when the query fails, and gives up after fifty sleeps.
// It asks before it sleeps, so a service already stopped costs no sleep.
TEST(ServiceLoopTest, StopWaitTable) {
    struct Case {
        const char* name;
        std::vector<std::optional<bool>> answers;  // the last one repeats
        int sleeps;
    };
    const Case cases[] = {
        {"already stopped", {true}, 0},
        {"stops after three polls", {false, false, false, true}, 3},
        {"query fails at once", {std::nullopt}, 0},
        {"query fails later", {false, std::nullopt}, 1},
        {"never stops", {false}, 50},
    };
    for (const Case& c : cases) {
        std::size_t asked = 0;
        int slept = 0;
        // The index is held at the last answer, so {false} goes on answering false until the
        // limit. With three false answers and then true, the fourth query ends the wait after
        // three sleeps.
        const int n = wait_until_stopped(
            [&] { return c.answers[std::min(asked++, c.answers.size() - 1)]; }, [&] { ++slept; });
        EXPECT_EQ(n, c.sleeps) << c.name;
        EXPECT_EQ(slept, c.sleeps) << c.name;
    }
}

// A copy that was not launched gives code 0 whatever code is passed in. For a launched copy whose
// code cannot be read the result is 1, so that it does not look like a success.
TEST(ServiceLoopTest, ElevatedOutcomeTable) {
    struct Case {
        bool launched;
        std::optional<std::uint32_t> code;
        ElevatedOutcome expected;
    };
    const Case cases[] = {
        {false, std::nullopt, {false, 0}},
        {false, 0u, {false, 0}},
        {true, 0u, {true, 0}},
        {true, 3u, {true, 3}},
        {true, STILL_ACTIVE_CODE, {true, 259}},  // still running after the wait
        {true, std::nullopt, {true, 1}},         // code unreadable
    };
    for (const Case& c : cases) EXPECT_EQ(elevated_outcome(c.launched, c.code), c.expected);
}

}  // namespace
}  // namespace vantrel
