/*
 * Drives the service from its first status report until a stop is requested or a newer release is
 * installed. Each pass first brings the agent in line with the console session, then looks for a
 * release when that is due, and a wait follows. The loop record carries the held agent, the
 * failure count and the next check time between passes. An agent still held is terminated before
 * the service ends.
 */
#include "service/service_loop.h"

#include "web/https.h"

namespace vantrel {

// Takes the lowest four bits each round and puts their digit in front, without leading zeros: 31
// gives "f", then "1f", so "0x1f". The test comes after the body so that 0 gives "0x0".
std::string hex_code(std::uint32_t code) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[code & 0xF]);
        code >>= 4;
    } while (code != 0);
    return "0x" + out;
}

std::string service_started_text() {
    return std::string("Η υπηρεσία ξεκίνησε (έκδοση ") + PROGRAM_VERSION + ")";
}

std::string agent_stopped_text(std::uint32_t exit_code) {
    return "Ο agent σταμάτησε (κωδικός " + hex_code(exit_code) + ")";
}

std::string launch_failed_text(std::uint32_t session, std::string_view system_text) {
    return "Δεν ξεκίνησε ο agent στη συνεδρία " + std::to_string(session) + ": " + std::string(system_text);
}

// Keeps repeated failures from filling the log: failures 1, 2 and 3 are logged, then 30, 60 and so
// on.
bool launch_failure_logged(std::uint32_t count) { return count < 4 || count % 30 == 0; }

namespace {

bool release_check_due(const ServiceLoop& loop, ServiceWorld& world) {
    return world.now_ms() >= loop.next_release_check_ms || world.update_requested();
}

}  // namespace

PassEnd run_service_pass(ServiceLoop& loop, ServiceWorld& world) {
    const std::uint32_t session = world.console_session();
    bool keep = false;
    if (loop.agent_held) {
        const AgentCheck check = world.check_agent();
        if (check.running && loop.agent_session == session) {
            keep = true;
        } else if (check.running) {
            // The agent runs in a session that is no longer at the console. Clearing the held flag
            // but not setting keep lets the block below start one for the new session in this same
            // pass.
            world.terminate_agent();
            loop.agent_held = false;
        } else {
            world.log(agent_stopped_text(check.exit_code));
            world.release_agent();
            loop.agent_held = false;
        }
    }
    if (!keep && session != NO_CONSOLE_SESSION) {
        const Status started = world.start_agent(session);
        if (started) {
            loop.failures = 0;
            loop.agent_held = true;
            loop.agent_session = session;
        } else {
            ++loop.failures;
            if (launch_failure_logged(loop.failures)) world.log(launch_failed_text(session, started.error().text));
        }
    }
    if (release_check_due(loop, world)) {
        // The request is cleared and the next time set before the install is tried. A failed try
        // therefore waits a full period unless a new request comes in.
        world.clear_update_request();
        loop.next_release_check_ms = world.now_ms() + RELEASE_CHECK_PERIOD_MS;
        if (world.install_newer_release()) return PassEnd::Updated;
    }
    return PassEnd::Wait;
}

void wait_between_passes(const ServiceLoop& loop, ServiceWorld& world) {
    const std::uint32_t total = loop.failures >= SLOW_AFTER_FAILURES ? SLOW_PASS_WAIT_MS : PASS_WAIT_MS;
    // Sleeps in short steps so that a stop request is noticed after at most one step, not after
    // the whole wait.
    for (std::uint32_t waited = 0; waited < total && !world.stop_requested(); waited += WAIT_STEP_MS)
        world.sleep_ms(WAIT_STEP_MS);
}

void run_service(ServiceWorld& world) {
    world.report(ServiceState::StartPending);
    world.report(ServiceState::Running);
    world.log(service_started_text());
    ServiceLoop loop;
    loop.next_release_check_ms = world.now_ms() + FIRST_RELEASE_CHECK_MS;
    if (world.stop_requested()) {
        world.report(ServiceState::Stopped);
        return;
    }
    for (;;) {
        if (run_service_pass(loop, world) == PassEnd::Updated) {
            if (loop.agent_held) world.terminate_agent();
            world.exit_for_update();
            return;
        }
        wait_between_passes(loop, world);
        if (world.stop_requested()) {
            if (loop.agent_held) world.terminate_agent();
            world.report(ServiceState::Stopped);
            return;
        }
    }
}

ControlAction service_control_action(std::uint32_t control) {
    switch (control) {
        case CONTROL_STOP:
        case CONTROL_SHUTDOWN: return {true, 0};
        case CONTROL_INTERROGATE: return {false, 0};
        default: return {false, CALL_NOT_IMPLEMENTED};
    }
}

ReportedStatus reported_status(ServiceState state) {
    // Controls are accepted only while running; the other states report 0 for them.
    switch (state) {
        case ServiceState::Running: return {1 | 4, 0};  // SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN
        case ServiceState::StartPending:
        case ServiceState::StopPending: return {0, 10'000};
        case ServiceState::Stopped: return {0, 0};
    }
    return {};
}

// Returns how many times it slept, so stopped on the third reading gives 2. A state that cannot be
// read also ends the wait, and the full STOP_WAIT_POLLS means that neither was seen.
int wait_until_stopped(const std::function<std::optional<bool>()>& state, const std::function<void()>& sleep) {
    int slept = 0;
    for (; slept < STOP_WAIT_POLLS; ++slept) {
        const std::optional<bool> stopped = state();
        if (!stopped || *stopped) break;
        sleep();
    }
    return slept;
}

ElevatedOutcome elevated_outcome(bool launched, const std::optional<std::uint32_t>& exit_code) {
    if (!launched) return {false, 0};
    // An exit code that could not be read becomes 1, so it does not pass for 0. The 0 returned
    // without a launch means nothing by itself; the flag must be looked at first.
    return {true, exit_code.value_or(1)};
}

}  // namespace vantrel
