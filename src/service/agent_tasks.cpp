/*
 * Runs one pass of the agent's periodic work, or of the profile adoption, using only the
 * interfaces it is given. Without a token a pass does nothing beyond the keep-awake setting. The
 * account record sets the relay flag, and only while that flag is set is the task list fetched and
 * each task with a readable MAC woken.
 */
#include "service/agent_tasks.h"

#include <variant>

namespace vantrel {

std::optional<std::string> wol_task_address(const std::string& ip) {
    if (ip.size() >= 16 || !is_dotted_ipv4(ip)) return std::nullopt;
    return ip;
}

void agent_task_pass(AgentTaskState& tasks, AgentState& agent, AgentTaskSystem& system,
                     std::chrono::steady_clock::time_point now) {
    {
        // Under the lock, so a PERM- that lands now is seen by the next pass at the latest.
        std::lock_guard lock(agent.permanent_mutex);
        system.keep_awake(agent.permanent && agent.permanent->no_prompt);
    }
    const std::optional<std::string> token = system.load_token();
    if (!token) return;
    if (now >= tasks.next_account_check) {
        // Set before the fetch, so a failed check is not repeated for 600 s; until then the relay
        // flag keeps its last value.
        tasks.next_account_check = now + ACCOUNT_CHECK_PERIOD;
        const Result<AccountReply> reply = system.fetch_account(*token);
        if (reply) {
            if (const auto* info = std::get_if<AccountInfo>(&*reply)) tasks.relay = info->wol_peer;
        }
    }
    if (!tasks.relay) return;
    const Result<std::vector<WolTask>> list = system.fetch_wol_tasks(*token);
    if (!list) return;
    for (const WolTask& task : *list) {
        const std::optional<MacAddress> mac = parse_mac_address(task.mac);
        if (!mac) continue;
        system.wake(*mac, wol_task_address(task.ip), system.local_addresses());
    }
}

void adopt_profile_pass(ProfileSystem& system) {
    const std::optional<std::string> profile = system.session_user_profile();
    if (!profile) return;
    // A missing current profile also compares unequal, so it gets set too.
    if (system.current_profile() != profile) system.set_profile(*profile);
}

}  // namespace vantrel
