// The agent's two small threads besides the host: the periodic tasks
// (keep-awake, the account record, Wake-on-LAN as the account's relay) and
// the adoption of the signed-in user's profile. Each pass is portable over
// an interface of the system it touches; the thread bodies are Windows only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ground/error.h"
#include "service/agent.h"
#include "web/account.h"
#include "web/wol.h"

namespace vantrel {

inline constexpr std::chrono::seconds AGENT_TASK_PERIOD{15};
inline constexpr std::chrono::seconds ACCOUNT_CHECK_PERIOD{600};
inline constexpr std::chrono::seconds PROFILE_PERIOD{10};
inline constexpr std::size_t PROFILE_PATH_UNITS = 520;

// Everything a pass of the periodic tasks asks of the system.
class AgentTaskSystem {
public:
    virtual ~AgentTaskSystem() = default;
    // The thread's execution state: continuous, plus system-required when asked.
    virtual void keep_awake(bool system_required) = 0;
    virtual std::optional<std::string> load_token() = 0;
    virtual Result<AccountReply> fetch_account(const std::string& token) = 0;
    virtual Result<std::vector<WolTask>> fetch_wol_tasks(const std::string& token) = 0;
    virtual std::vector<std::string> local_addresses() = 0;
    virtual void wake(const MacAddress& mac, const std::optional<std::string>& ip,
                      const std::vector<std::string>& local_addresses) = 0;
};

struct AgentTaskState {
    std::chrono::steady_clock::time_point next_account_check;  // the thread's start: check at once
    bool relay = false;  // wol_peer of the last account record
};

// The task's last known address: its text when shorter than 16 bytes and
// dotted IPv4, else none.
std::optional<std::string> wol_task_address(const std::string& ip);

// One pass at `now` (the caller sleeps 15 s between passes).
void agent_task_pass(AgentTaskState& tasks, AgentState& agent, AgentTaskSystem& system,
                     std::chrono::steady_clock::time_point now);

// The real system: SetThreadExecutionState, the account files of the data
// folder, the web service and the magic packets.
AgentTaskSystem& system_agent_tasks();

// Thread body; never returns.
[[noreturn]] void agent_periodic_tasks();

// Where the signed-in user's profile comes from and where it goes.
class ProfileSystem {
public:
    virtual ~ProfileSystem() = default;
    // The profile folder of the user signed in to the agent's session; none
    // at the sign-in screen or on any failure.
    virtual std::optional<std::string> session_user_profile() = 0;
    virtual std::optional<std::string> current_profile() = 0;
    virtual void set_profile(const std::string& folder) = 0;
};

// Sets USERPROFILE to the session user's profile when it differs.
void adopt_profile_pass(ProfileSystem& system);

// The real system: WTSQueryUserToken, GetUserProfileDirectoryW, USERPROFILE.
ProfileSystem& system_profile();

// Thread body; never returns.
[[noreturn]] void adopt_user_profile();

}  // namespace vantrel
