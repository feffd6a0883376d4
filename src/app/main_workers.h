// The main window's worker threads: each pass is a step function over the
// record and a seam of everything slow or outside (clock, pipe, web, boxes,
// restart), so the edges are tested natively without waiting; the thread
// bodies only loop around the steps with real pauses.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "service/agent_pipe.h"
#include "web/account.h"
#include "web/https.h"
#include "web/release.h"
#include "web/wol.h"

namespace vantrel {

struct MainWorkerSystem {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::optional<std::string>(const std::string& command)> agent_request;
    std::function<AgentQuery()> query_agent_info;
    std::function<std::optional<std::string>()> last_status_line;
    std::function<void()> restart_self;
    std::function<Result<JsonResponse>(const std::string& method, const std::string& path,
                                       std::optional<std::string> body, std::optional<std::string> token)>
        web;
    std::function<Result<std::optional<ReleaseInfo>>()> fetch_release;
    std::function<Result<AccountReply>(const std::string& token)> fetch_account;
    std::function<Result<std::vector<WolTask>>(const std::string& token)> fetch_wol_tasks;
    std::function<std::vector<std::string>()> local_addresses;
    std::function<std::size_t(const MacAddress&, const std::optional<std::string>&, const std::vector<std::string>&)>
        send_wol;
    std::function<void(const std::string& line)> print;
    std::function<void(const std::string& url)> open_url;
    // Opens the url as an app window of the browser; false when it did not start.
    std::function<bool(const std::string& url)> open_app_window;
    std::function<Status(const std::string& token)> store_token;
    std::function<void()> delete_token;
    std::function<std::string()> computer_name;
    std::function<int(const std::string& text, unsigned style)> box;
    std::function<void()> refresh_update_button;
};

// The program's system (real pipe, web service, clock and boxes).
MainWorkerSystem& system_main_workers();

// ---- agent poller (service mode) ------------------------------------------------

struct AgentPollState {
    int failures = 0;
    std::optional<std::chrono::steady_clock::time_point> no_agent_since;
};
// One pass after its pause. False when it restarted the program (the thread ends).
bool poll_agent_pass(AppState& app, AgentPollState& state, MainWorkerSystem& sys);

// ---- agent watcher (standalone) ---------------------------------------------------

struct AgentWatchState {
    int answers = 0;
};
bool watch_agent_pass(AppState& app, AgentWatchState& state, MainWorkerSystem& sys);

// ---- the others ---------------------------------------------------------------------

void wol_pass(AppState& app, MainWorkerSystem& sys);
void update_check_pass(AppState& app, MainWorkerSystem& sys);
void account_check_pass(AppState& app, MainWorkerSystem& sys);
// Whole runs of the one-shot threads (their pauses go through sys.sleep).
void link_account_run(AppState& app, MainWorkerSystem& sys);
void unlink_account_run(const std::string& token, MainWorkerSystem& sys);
void open_web_space_run(AppState& app, const std::string& token, MainWorkerSystem& sys);
// The service-mode start's pushes, in order, replies ignored.
void agent_start_push_run(const std::vector<std::string>& lines, MainWorkerSystem& sys);

// Whether a web-space url may be opened: https, no double quote, no
// trailing backslash (which would escape the closing quote of --app="…").
bool web_space_url_ok(const std::string& url);

// ---- threads (detached, never joined) --------------------------------------------

void start_poll_agent_status();
void start_watch_agent();
void start_run_wol_tasks();
void start_check_for_update();
void start_recheck_account();
// Once, 1.2 s after the start: the full-access question.
void start_offer_full_access_later();
void start_link_account();
void start_unlink_account(std::string token);
void start_open_web_space(std::string token);
void start_agent_start_pushes(std::vector<std::string> lines);

}  // namespace vantrel
