// The service's main routine as plain logic over an injected world: which
// agent to keep, terminate or start, the launch-failure count and its log
// rule, the waits between passes, the release checks and the stop. The
// Windows half (service_win.cpp) supplies the real world; tests a fake one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"

namespace vantrel {

inline constexpr std::uint32_t NO_CONSOLE_SESSION = 0xFFFFFFFF;
inline constexpr std::uint64_t FIRST_RELEASE_CHECK_MS = 120'000;
inline constexpr std::uint64_t RELEASE_CHECK_PERIOD_MS = 21'600'000;  // 6 h
inline constexpr std::uint32_t PASS_WAIT_MS = 2'000;
inline constexpr std::uint32_t SLOW_PASS_WAIT_MS = 10'000;  // from the 4th failure in a row
inline constexpr std::uint32_t WAIT_STEP_MS = 200;
inline constexpr std::uint32_t SLOW_AFTER_FAILURES = 4;

// The states the service reports to the service control manager.
enum class ServiceState : std::uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct AgentCheck {
    bool running = false;
    std::uint32_t exit_code = 0;  // only when ended
};

// What the main routine needs from the system. One agent at most is held.
class ServiceWorld {
public:
    virtual ~ServiceWorld() = default;
    virtual void report(ServiceState state) = 0;
    virtual void log(std::string_view text) = 0;
    // Milliseconds of a clock that never goes back.
    virtual std::uint64_t now_ms() = 0;
    virtual void sleep_ms(std::uint32_t ms) = 0;
    virtual bool stop_requested() = 0;
    // The active console session, NO_CONSOLE_SESSION when none.
    virtual std::uint32_t console_session() = 0;
    // The held agent: running, or ended with its exit code. Must tell an
    // ended agent from a running one by the process itself, never by the
    // exit code (an agent may end with 259).
    virtual AgentCheck check_agent() = 0;
    // Terminates the held agent (exit code 0), waits for it at most 3 s and
    // lets it go.
    virtual void terminate_agent() = 0;
    // Lets an agent that has ended go.
    virtual void release_agent() = 0;
    // Starts an agent in `session`; on success it is the held agent. The
    // error's text is the system's.
    virtual Status start_agent(std::uint32_t session) = 0;
    // "update.now" in the service data folder.
    virtual bool update_requested() = 0;
    virtual void clear_update_request() = 0;
    // Fetches the newest release and, when it is newer, puts it in place of
    // the service program; true only when the program was replaced.
    virtual bool install_newer_release() = 0;
    // Ends the process at once with code 1 so the service manager restarts
    // it from the new program. Tests return from it.
    virtual void exit_for_update() = 0;
};

// "0x" and lower-case hexadecimal digits, no leading zeros.
std::string hex_code(std::uint32_t code);

std::string service_started_text();
std::string agent_stopped_text(std::uint32_t exit_code);
std::string launch_failed_text(std::uint32_t session, std::string_view system_text);

// Whether the `count`-th launch failure in a row is logged: the first
// three and every thirtieth.
bool launch_failure_logged(std::uint32_t count);

// The state the main routine owns.
struct ServiceLoop {
    bool agent_held = false;
    std::uint32_t agent_session = 0;
    std::uint32_t failures = 0;
    std::uint64_t next_release_check_ms = 0;
};

enum class PassEnd { Wait, Updated };

// One pass of the loop up to and including the release check (no wait).
PassEnd run_service_pass(ServiceLoop& loop, ServiceWorld& world);

// The wait after a pass: 2 s, or 10 s from the fourth failure in a row, in
// steps of 200 ms, ended early by the stop flag.
void wait_between_passes(const ServiceLoop& loop, ServiceWorld& world);

// The whole main routine after the control handler is registered: reports
// start, logs, loops until the stop flag or a self-update.
void run_service(ServiceWorld& world);

// The control handler's rule.
struct ControlAction {
    bool stop = false;  // report STOP_PENDING and set the stop flag
    std::uint32_t result = 0;
};
inline constexpr std::uint32_t CONTROL_STOP = 1;
inline constexpr std::uint32_t CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t CONTROL_SHUTDOWN = 5;
inline constexpr std::uint32_t CALL_NOT_IMPLEMENTED = 120;
ControlAction service_control_action(std::uint32_t control);

// The status reported for a state: controls accepted (stop and shut-down
// only while running) and the wait hint (10 s while pending).
struct ReportedStatus {
    std::uint32_t controls_accepted = 0;
    std::uint32_t wait_hint_ms = 0;
};
ReportedStatus reported_status(ServiceState state);

// stop_service's wait: `state` is none when the query fails, else whether
// the service has stopped; between queries `sleep` (200 ms), at most 50
// times (10 s). Returns the sleeps made.
inline constexpr int STOP_WAIT_POLLS = 50;
int wait_until_stopped(const std::function<std::optional<bool>()>& state, const std::function<void()>& sleep);

// The outcome of an elevated start of the own program.
inline constexpr std::uint32_t STILL_ACTIVE_CODE = 259;
struct ElevatedOutcome {
    bool started = false;
    std::uint32_t exit_code = 0;
    bool operator==(const ElevatedOutcome&) const = default;
};
// `launched`: the start succeeded and gave a process handle; `exit_code`:
// what could be read after the bounded wait (none when it could not be
// read; a process still running reads as 259).
ElevatedOutcome elevated_outcome(bool launched, const std::optional<std::uint32_t>& exit_code);

}  // namespace vantrel
