#include "app/main_workers.h"

#include <thread>
#include <utility>

#include "app/install.h"
#include "app/main_window.h"
#include "ground/console.h"
#include "host/host.h"
#include "service/agent_tasks.h"
#include "service/status_log.h"
#include "transport/settings.h"
#include "web/json.h"

namespace vantrel {

// Opens `url` as a browser app window (main_workers_win.cpp); natively false.
bool open_in_app_window(const std::string& url);
// The agent's pipe (main_workers_win.cpp); natively there is no agent.
std::optional<std::string> agent_pipe_request(const std::string& command);
AgentQuery agent_pipe_query();

namespace {

using namespace std::chrono_literals;

std::string web_host_name() { return BUILTIN_WEB_HOST; }

}  // namespace

MainWorkerSystem& system_main_workers() {
    static MainWorkerSystem sys = [] {
        MainWorkerSystem s;
        s.now = [] { return std::chrono::steady_clock::now(); };
        s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        s.agent_request = [](const std::string& command) { return agent_pipe_request(command); };
        s.query_agent_info = [] { return agent_pipe_query(); };
        s.last_status_line = [] { return last_status_line(); };
        s.restart_self = [] { restart_self(); };
        s.web = [](const std::string& method, const std::string& path, std::optional<std::string> body,
                   std::optional<std::string> token) {
            return web_json_request(method, path, std::move(body), std::move(token));
        };
        s.fetch_release = [] { return fetch_release_info(); };
        s.fetch_account = [](const std::string& token) { return fetch_account(token); };
        s.fetch_wol_tasks = [](const std::string& token) { return fetch_wol_tasks(token); };
        s.local_addresses = [] { return local_ipv4_addresses(); };
        s.send_wol = [](const MacAddress& mac, const std::optional<std::string>& ip,
                        const std::vector<std::string>& locals) { return send_wake_on_lan(mac, ip, locals); };
        s.print = [](const std::string& line) { write_stdout(line); };
        s.open_url = [](const std::string& url) { open_https_url(url); };
        s.open_app_window = [](const std::string& url) { return open_in_app_window(url); };
        s.store_token = [](const std::string& token) { return store_account_token(token); };
        s.delete_token = [] { delete_account_token(); };
        s.computer_name = [] { return computer_name(); };
        s.box = [](const std::string& text, unsigned style) { return message_box(text, style); };
        s.refresh_update_button = [] { post_to_main_window(WM_APP_REFRESH); };
        return s;
    }();
    return sys;
}

bool poll_agent_pass(AppState& app, AgentPollState& state, MainWorkerSystem& sys) {
    if (auto reply = sys.agent_request("INFO")) {
        if (auto info = parse_agent_info(*reply)) {
            apply_service_status(app, *info);
            state.failures = 0;
            state.no_agent_since.reset();
            return true;
        }
    }
    ++state.failures;
    if (state.failures < 3) return true;
    const AgentQuery q = sys.query_agent_info();
    if (const auto* info = std::get_if<AgentInfo>(&q)) {
        apply_service_status(app, *info);
        state.failures = 0;
        return true;
    }
    app.id_server_state.set(2);
    std::string reason;
    const bool no_agent = std::holds_alternative<NoAgent>(q);
    if (no_agent) {
        reason = "η υπηρεσία δεν τρέχει τον agent";
    } else {
        reason = std::get<std::string>(q);
    }
    std::string addition;
    if (auto last = sys.last_status_line()) addition = " · " + *last;
    set_status_line(app, "Η υπηρεσία Vantrel δεν απαντά (" + reason + ")" + addition);
    if (!no_agent) {
        state.no_agent_since.reset();
        return true;
    }
    const auto now = sys.now();
    if (!state.no_agent_since) {
        state.no_agent_since = now;
        return true;
    }
    if (now - *state.no_agent_since >= 30s && !connected_peer_name(app)) {
        sys.restart_self();
        return false;
    }
    return true;
}

bool watch_agent_pass(AppState& app, AgentWatchState& state, MainWorkerSystem& sys) {
    const AgentQuery q = sys.query_agent_info();
    if (!std::holds_alternative<AgentInfo>(q)) {
        state.answers = 0;
        return true;
    }
    ++state.answers;
    if (state.answers >= 2 && !connected_peer_name(app)) {
        sys.restart_self();
        return false;
    }
    return true;
}

void wol_pass(AppState& app, MainWorkerSystem& sys) {
    const bool relay = app.account_state.with(
        [](const AccountState& s) { return s.kind == AccountState::Kind::Linked && s.info.wol_peer; });
    if (!relay) return;
    const std::optional<std::string> token = app.account_token.get();
    if (!token) return;
    auto tasks = sys.fetch_wol_tasks(*token);
    if (!tasks) return;
    for (const WolTask& task : *tasks) {
        const auto mac = parse_mac_address(task.mac);
        if (!mac) continue;
        const std::vector<std::string> locals = sys.local_addresses();
        const std::size_t sent = sys.send_wol(*mac, wol_task_address(task.ip), locals);
        sys.print("Wake-on-LAN προς «" + task.name + "» (" + task.mac + "): " + std::to_string(sent) + " πακέτα\n");
    }
}

void update_check_pass(AppState& app, MainWorkerSystem& sys) {
    auto release = sys.fetch_release();
    if (!release || !*release || !version_is_newer((*release)->version, PROGRAM_VERSION)) return;
    const bool changed = app.update_state.with([&](UpdateState& s) {
        if (s.kind == UpdateState::Kind::Downloading) return false;
        s = UpdateState{UpdateState::Kind::Available, **release, {}};
        return true;
    });
    if (changed) sys.refresh_update_button();
}

void account_check_pass(AppState& app, MainWorkerSystem& sys) {
    const std::optional<std::string> token = app.account_token.get();
    if (!token) return;
    auto reply = sys.fetch_account(*token);
    if (!reply) return;
    if (std::holds_alternative<SignedOut>(*reply)) {
        // A newer link made while this check was under way is not undone.
        const bool same = app.account_token.with([&](std::optional<std::string>& t) {
            if (t != token) return false;
            t.reset();
            return true;
        });
        if (!same) return;
        sys.delete_token();
        if (app.service_mode) (void)sys.agent_request("TOKEN-");
        set_account_state(app, AccountState::not_linked());
        return;
    }
    const AccountInfo& info = std::get<AccountInfo>(*reply);
    if (app.account_token.get() != token) return;
    set_account_state(app, AccountState::linked(info));
}

namespace {

struct ClearBusy {
    AppState& app;
    ~ClearBusy() { app.account_busy.store(false); }
};

bool still_linking(AppState& app) {
    return app.account_state.with([](const AccountState& s) { return s.kind == AccountState::Kind::Linking; });
}

}  // namespace

void link_account_run(AppState& app, MainWorkerSystem& sys) {
    ClearBusy clear{app};
    const std::pair<std::string, std::string> pairs[] = {
        {"device_id", app.id_digits}, {"hostname", sys.computer_name()}, {"version", PROGRAM_VERSION}};
    auto start = sys.web("POST", "/api/app/link/start", json_object_from_pairs(pairs), std::nullopt);
    std::string error;
    if (!start) {
        error = start.error().text;
    } else {
        const JsonValue& v = start->value;
        if (!v.member("code").is_string() || !v.member("poll").is_string() || !v.member("url").is_string()) {
            error = "απρόσμενη απάντηση από το " + web_host_name() + " (" + std::to_string(start->status) + ")";
        }
    }
    if (!error.empty()) {
        app.account_busy.store(false);
        sys.box("Δεν έγινε σύνδεση με το " + web_host_name() + ":\n" + error, BOX_OK | BOX_ICON_ERROR);
        return;
    }
    const std::string code = start->value.member("code").text();
    const std::string poll = start->value.member("poll").text();
    const std::string url = start->value.member("url").text();
    set_account_state(app, AccountState::linking(code, url));
    set_status_line(app, "Εγκρίνετε τη σύνδεση στον browser που άνοιξε. Κωδικός: " + code);
    sys.open_url(url);

    const std::pair<std::string, std::string> poll_pairs[] = {{"poll", poll}};
    const std::string poll_body = json_object_from_pairs(poll_pairs);
    int errors = 0;
    for (int pass = 0; pass < 300; ++pass) {
        sys.sleep(2s);
        if (!still_linking(app)) return;
        auto r = sys.web("POST", "/api/app/link/poll", poll_body, std::nullopt);
        if (!r) {
            if (++errors >= 10) {
                set_status_line(app, "Χάθηκε η σύνδεση με το " + web_host_name() +
                                         ". Δοκιμάστε ξανά «Σύνδεση με λογαριασμό».");
                set_account_state(app, AccountState::not_linked());
                return;
            }
            continue;
        }
        const JsonValue& v = r->value;
        const JsonValue& status = v.member("status");
        if (status.is_string() && status.text() == "pending") {
            errors = 0;
            continue;
        }
        if (status.is_string() && status.text() == "approved" && v.member("token").is_string()) {
            const std::string token = v.member("token").text();
            const Status stored = sys.store_token(token);
            if (app.service_mode) (void)sys.agent_request("TOKEN " + token);
            app.account_token.set(token);
            const AccountInfo info = account_from_json(v.member("account"));
            std::string line = "Ο υπολογιστής συνδέθηκε με τον λογαριασμό " + info.email + ".";
            if (!stored) line += " Η σύνδεση δεν αποθηκεύτηκε: " + stored.error().text;
            set_status_line(app, line);
            set_account_state(app, AccountState::linked(info));
            return;
        }
        set_status_line(app, "Ο κωδικός έληξε. Πατήστε ξανά «Σύνδεση με λογαριασμό».");
        set_account_state(app, AccountState::not_linked());
        return;
    }
    if (still_linking(app)) {
        app.account_state.with([](AccountState& s) {
            if (s.kind == AccountState::Kind::Linking) s = AccountState::not_linked();
        });
        post_refresh(app);
    }
}

void unlink_account_run(const std::string& token, MainWorkerSystem& sys) {
    (void)sys.web("POST", "/api/app/unlink", std::string("{}"), token);
}

bool web_space_url_ok(const std::string& url) {
    return url.starts_with("https://") && url.find('"') == std::string::npos && !url.ends_with("\\");
}

void open_web_space_run(AppState& app, const std::string& token, MainWorkerSystem& sys) {
    ClearBusy clear{app};
    const std::pair<std::string, std::string> pairs[] = {{"to", "space"}};
    auto r = sys.web("POST", "/api/app/open", json_object_from_pairs(pairs), token);
    std::string error;
    if (!r) {
        error = r.error().text;
    } else if (!r->value.member("url").is_string()) {
        error = "το " + web_host_name() + " απάντησε " + std::to_string(r->status);
    }
    if (!error.empty()) {
        sys.box("Δεν άνοιξε ο χώρος σας: " + error, BOX_OK | BOX_ICON_ERROR);
        return;
    }
    const std::string url = r->value.member("url").text();
    if (!web_space_url_ok(url)) return;
    if (!sys.open_app_window(url)) sys.open_url(url);
}

void agent_start_push_run(const std::vector<std::string>& lines, MainWorkerSystem& sys) {
    for (const auto& line : lines) (void)sys.agent_request(line);
}

// ---- threads ------------------------------------------------------------------------

void start_poll_agent_status() {
    start_thread([] {
        AgentPollState state;
        MainWorkerSystem& sys = system_main_workers();
        while (true) {
            sys.sleep(2s);
            AppState* app = app_state();
            if (app && !poll_agent_pass(*app, state, sys)) return;
        }
    }).detach();
}

void start_watch_agent() {
    start_thread([] {
        AgentWatchState state;
        MainWorkerSystem& sys = system_main_workers();
        while (true) {
            sys.sleep(10s);
            AppState* app = app_state();
            if (app && !watch_agent_pass(*app, state, sys)) return;
        }
    }).detach();
}

void start_run_wol_tasks() {
    start_thread([] {
        MainWorkerSystem& sys = system_main_workers();
        while (true) {
            sys.sleep(15s);
            if (AppState* app = app_state()) wol_pass(*app, sys);
        }
    }).detach();
}

void start_check_for_update() {
    start_thread([] {
        MainWorkerSystem& sys = system_main_workers();
        sys.sleep(8s);
        while (true) {
            if (AppState* app = app_state()) update_check_pass(*app, sys);
            sys.sleep(std::chrono::hours(6));
        }
    }).detach();
}

void start_offer_full_access_later() {
    start_thread([] {
        system_main_workers().sleep(1200ms);
        offer_full_access();
    }).detach();
}

void start_recheck_account() {
    start_thread([] {
        MainWorkerSystem& sys = system_main_workers();
        while (true) {
            if (AppState* app = app_state()) account_check_pass(*app, sys);
            sys.sleep(std::chrono::minutes(10));
        }
    }).detach();
}

void start_link_account() {
    start_thread([] {
        if (AppState* app = app_state()) link_account_run(*app, system_main_workers());
    }).detach();
}

void start_unlink_account(std::string token) {
    start_thread([token = std::move(token)] { unlink_account_run(token, system_main_workers()); }).detach();
}

void start_open_web_space(std::string token) {
    start_thread([token = std::move(token)] {
        if (AppState* app = app_state()) open_web_space_run(*app, token, system_main_workers());
    }).detach();
}

void start_agent_start_pushes(std::vector<std::string> lines) {
    start_thread([lines = std::move(lines)] { agent_start_push_run(lines, system_main_workers()); }).detach();
}

}  // namespace vantrel
