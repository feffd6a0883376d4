/*
 * Connects the two passes to Windows and repeats them for the life of their threads. The adapters
 * hold no state; what carries over between periodic passes is the local record in the loop. Each
 * loop sleeps after its pass, so the real period is the set one plus the time the pass took.
 */
#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <thread>

#include "ground/env.h"
#include "ground/wide_win.h"
#include "service/agent_tasks.h"
#include "service/kernel_handle_win.h"
#include "transport/settings.h"

namespace vantrel {

namespace {

class SystemAgentTasks final : public AgentTaskSystem {
public:
    void keep_awake(bool system_required) override {
        // ES_CONTINUOUS makes the setting last until this thread's next call, so passing it alone
        // withdraws an earlier ES_SYSTEM_REQUIRED. The setting belongs to the calling thread, so
        // all passes must run on the same one.
        SetThreadExecutionState(ES_CONTINUOUS | (system_required ? ES_SYSTEM_REQUIRED : 0));
    }
    std::optional<std::string> load_token() override { return load_account_token(); }
    // The namespace is spelled out because the plain name would find this method and call itself
    // without end.
    Result<AccountReply> fetch_account(const std::string& token) override { return vantrel::fetch_account(token); }
    Result<std::vector<WolTask>> fetch_wol_tasks(const std::string& token) override {
        return vantrel::fetch_wol_tasks(token);
    }
    std::vector<std::string> local_addresses() override { return local_ipv4_addresses(); }
    void wake(const MacAddress& mac, const std::optional<std::string>& ip,
              const std::vector<std::string>& local_addresses) override {
        (void)send_wake_on_lan(mac, ip, local_addresses);
    }
};

class SystemProfile final : public ProfileSystem {
public:
    std::optional<std::string> session_user_profile() override {
        DWORD session = 0;
        if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
        HANDLE raw = nullptr;
        if (!WTSQueryUserToken(session, &raw)) return std::nullopt;
        const NullHandle token(raw);
        wchar_t folder[PROFILE_PATH_UNITS];
        // Counted in wchar_t units, not bytes. A path that does not fit makes the call fail, which
        // gives none rather than a cut path.
        DWORD size = PROFILE_PATH_UNITS;
        if (!GetUserProfileDirectoryW(token.get(), folder, &size)) return std::nullopt;
        return ground::narrow(folder);
    }
    std::optional<std::string> current_profile() override { return get_env("USERPROFILE"); }
    void set_profile(const std::string& folder) override { (void)set_env("USERPROFILE", folder); }
};

}  // namespace

AgentTaskSystem& system_agent_tasks() {
    static SystemAgentTasks system;
    return system;
}

ProfileSystem& system_profile() {
    static SystemProfile system;
    return system;
}

void agent_periodic_tasks() {
    AgentTaskState tasks;
    tasks.next_account_check = std::chrono::steady_clock::now();
    for (;;) {
        agent_task_pass(tasks, agent_state(), system_agent_tasks(), std::chrono::steady_clock::now());
        std::this_thread::sleep_for(AGENT_TASK_PERIOD);
    }
}

void adopt_user_profile() {
    for (;;) {
        adopt_profile_pass(system_profile());
        std::this_thread::sleep_for(PROFILE_PERIOD);
    }
}

}  // namespace vantrel
