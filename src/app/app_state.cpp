#include "app/app_state.h"

namespace vantrel {

// The platform's way to post and to show a box (app_state_win.cpp /
// app_state_posix.cpp).
void platform_post_message(void* window, unsigned message);
int platform_message_box(void* owner, const std::string& text, unsigned style);

namespace {

std::atomic<AppState*> g_app{nullptr};

std::mutex g_seam_mutex;
AppWindowSeam g_seam;

AppWindowSeam current_seam() {
    std::lock_guard lock(g_seam_mutex);
    return g_seam;
}

void post(void* window, unsigned message) {
    const AppWindowSeam seam = current_seam();
    if (seam.post) {
        seam.post(window, message);
        return;
    }
    platform_post_message(window, message);
}

}  // namespace

AppState::AppState(AppStart start)
    : service_mode(start.service_mode),
      id_text(std::move(start.id_text)),
      local_address(std::move(start.local_address)),
      id_digits(std::move(start.id_digits)),
      host_state(std::move(start.host_state)),
      discovered_hosts(start.discovered_hosts ? std::move(start.discovered_hosts)
                                              : std::make_shared<DiscoveredHosts>()),
      installed_copy(start.installed_copy),
      agent_info(std::move(start.agent_info)),
      access_code_text(std::move(start.access_code_text)),
      status_line(std::move(start.status_line)),
      permanent_password_copy(std::move(start.permanent_password)),
      id_server_state(start.service_mode ? 3 : 0),
      close_hint_shown(start.background),
      strict_mode(start.strict_mode) {}

AppState* app_state() { return g_app.load(std::memory_order_acquire); }

bool set_app_state(std::unique_ptr<AppState> state) {
    AppState* expected = nullptr;
    AppState* raw = state.get();
    if (!g_app.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) return false;
    state.release();  // lives for the rest of the process
    return true;
}

void set_app_window_seam(AppWindowSeam seam) {
    std::lock_guard lock(g_seam_mutex);
    g_seam = std::move(seam);
}

void post_refresh(AppState& app) {
    if (const MainWindowRecord* w = app.main_window.get()) post(w->window, WM_APP_REFRESH);
}

void set_status_line(AppState& app, const std::string& text) {
    app.status_line.set(text);
    post_refresh(app);
}

void set_account_state(AppState& app, AccountState state) {
    app.account_state.set(std::move(state));
    post_refresh(app);
}

void show_id_server_status(AppState& app, bool online) {
    app.id_server_state.set(online ? 1 : 2);
    post_refresh(app);
}

void apply_service_status(AppState& app, const AgentInfo& info) {
    if (!app.service_mode) return;
    app.access_code_text.set(info.access_code);
    app.id_server_state.set(1);
    app.status_line.set(info.peer_name.empty() ? std::string(SERVICE_ACTIVE_STATUS)
                                               : "⚠ Ο υπολογιστής ελέγχεται από " + info.peer_name);
    app.agent_info.set(info);
    post_refresh(app);
}

std::optional<std::string> connected_peer_name(AppState& app) {
    if (app.service_mode) {
        std::string name = app.agent_info.with([](const AgentInfo& i) { return i.peer_name; });
        if (name.empty()) return std::nullopt;
        return name;
    }
    if (!app.host_state) return std::nullopt;
    return host_peer_name(*app.host_state);
}

int message_box(AppState* app, const std::string& text, unsigned style) {
    void* owner = nullptr;
    if (app) {
        if (const MainWindowRecord* w = app->main_window.get()) owner = w->window;
    }
    const AppWindowSeam seam = current_seam();
    if (seam.box) return seam.box(owner, text, style);
    return platform_message_box(owner, text, style);
}

void set_status_line(const std::string& text) {
    if (AppState* app = app_state()) set_status_line(*app, text);
}

void set_account_state(AccountState state) {
    if (AppState* app = app_state()) set_account_state(*app, std::move(state));
}

void show_id_server_status(bool online, const std::string&) {
    if (AppState* app = app_state()) show_id_server_status(*app, online);
}

void apply_service_status(const AgentInfo& info) {
    if (AppState* app = app_state()) apply_service_status(*app, info);
}

std::optional<std::string> connected_peer_name() {
    if (AppState* app = app_state()) return connected_peer_name(*app);
    return std::nullopt;
}

int message_box(const std::string& text, unsigned style) { return message_box(app_state(), text, style); }

void post_to_main_window(unsigned message) {
    AppState* app = app_state();
    if (!app) return;
    if (const MainWindowRecord* w = app->main_window.get()) post(w->window, message);
}

std::optional<ReleaseInfo> pending_update_snapshot(const UpdateState& state) {
    if (state.kind != UpdateState::Kind::Available) return std::nullopt;
    return state.release;
}

}  // namespace vantrel
