// The main window's process-wide record: what its window procedure, its
// painters, its commands and its worker threads share, and the small
// operations through which other threads change what the window shows.
//
// Every guarded field has a lock of its own, held only to copy a value in or
// out; no operation here ever holds two of them, so there is no lock order.
// Messages to the window are posted after the lock is released.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/access.h"
#include "host/host.h"
#include "service/agent.h"
#include "transport/device_id.h"
#include "transport/discovery.h"
#include "web/account.h"
#include "web/release.h"

namespace vantrel {

// Window messages of the main window.
inline constexpr unsigned WM_APP_BASE = 0x8000;
inline constexpr unsigned WM_APP_REFRESH = WM_APP_BASE + 2;
inline constexpr unsigned WM_APP_TRAY = WM_APP_BASE + 16;
inline constexpr unsigned WM_APP_QUIT = WM_APP_BASE + 17;
// Acts on an open request that WM_COPYDATA delivered, after its sender was
// already answered (so the sender never waits on a box of ours).
inline constexpr unsigned WM_APP_OPEN = WM_APP_BASE + 20;

// One value behind its own lock.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Replaces the value and returns the old one.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        std::swap(value_, value);
        return value;
    }
    // Runs `f` on the value with the lock held; `f` must not take another
    // lock of the record nor post or wait.
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(value_);
    }
    template <class F>
    auto with(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// One row of the LAN list.
struct LanEntry {
    std::optional<DeviceId> id;
    std::string name;
    std::uint16_t port = 0;
    std::string address;  // IPv4 or IPv6 text
    bool operator==(const LanEntry&) const = default;
};

struct AccountState {
    enum class Kind : std::uint8_t { NotLinked, Linking, Linked };
    Kind kind = Kind::NotLinked;
    std::string code;  // Linking: shown to the user
    std::string url;   // Linking: the approval page
    AccountInfo info;  // Linked
    static AccountState not_linked() { return {}; }
    static AccountState linking(std::string code, std::string url) {
        return {Kind::Linking, std::move(code), std::move(url), {}};
    }
    static AccountState linked(AccountInfo info) { return {Kind::Linked, {}, {}, std::move(info)}; }
};

struct UpdateState {
    enum class Kind : std::uint8_t { Idle, Available, Downloading };
    Kind kind = Kind::Idle;
    ReleaseInfo release;  // Available
    std::string version;  // Downloading
};

// The window and its controls, set once after they exist. Handles are kept
// as void* so portable code can carry them.
struct MainWindowRecord {
    void* window = nullptr;
    // account, copy ID, copy code, new code, security, chat, disconnect,
    // connect, call, install/update
    std::array<void*, 10> buttons{};
    std::array<void*, 12> fonts{};
    void* disconnect_button = nullptr;
    void* chat_button = nullptr;
    void* list_box = nullptr;
    void* address_field = nullptr;
    void* account_button = nullptr;
    float scale = 1.0f;
};

// The start values of the record (the main-window start fills them).
struct AppStart {
    bool service_mode = false;
    AgentInfo agent_info;
    std::string id_text;
    std::string local_address = "127.0.0.1";
    std::string id_digits;
    std::shared_ptr<HostState> host_state;
    std::shared_ptr<DiscoveredHosts> discovered_hosts;
    std::string access_code_text;
    std::string status_line;
    std::optional<PermanentPassword> permanent_password;
    bool installed_copy = false;
    bool strict_mode = false;
    bool background = false;
};

struct AppState {
    explicit AppState(AppStart start);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const bool service_mode;
    const std::string id_text;
    const std::string local_address;
    const std::string id_digits;
    const std::shared_ptr<HostState> host_state;
    const std::shared_ptr<DiscoveredHosts> discovered_hosts;
    const bool installed_copy;

    Guarded<AgentInfo> agent_info;
    Guarded<std::string> access_code_text;
    Guarded<std::vector<LanEntry>> lan_list;
    Guarded<std::string> status_line;
    Guarded<std::optional<std::string>> account_token;
    Guarded<AccountState> account_state;
    Guarded<std::optional<PermanentPassword>> permanent_password_copy;
    Guarded<std::optional<std::string>> pending_open_mode;
    Guarded<UpdateState> update_state;
    Guarded<std::optional<int>> copied_control;
    Guarded<std::uint8_t> id_server_state;
    std::atomic<bool> account_busy{false};
    std::atomic<bool> close_hint_shown;
    bool strict_mode;  // window thread only

    SetOnce<MainWindowRecord> main_window;
};

// ---- the process-wide record ----------------------------------------------

// The record, or nullptr while the main-window start has not built it.
AppState* app_state();
// Sets the record once; later calls are ignored (false). The record lives
// until the process ends.
bool set_app_state(std::unique_ptr<AppState> state);

// ---- the window seam --------------------------------------------------------

// How the record reaches its window: posting a message and showing a box
// owned by it (the pressed button comes back). The program's default posts
// with PostMessageW and shows MessageBoxW; tests record instead.
struct AppWindowSeam {
    std::function<void(void* window, unsigned message)> post;
    std::function<int(void* owner, const std::string& text, unsigned style)> box;
};
// Replaces the seam (tests); an empty member keeps the default.
void set_app_window_seam(AppWindowSeam seam);

// MessageBox styles and results the portable code uses (Windows' values).
inline constexpr unsigned BOX_OK = 0x0;
inline constexpr unsigned BOX_YES_NO = 0x4;
inline constexpr unsigned BOX_ICON_ERROR = 0x10;
inline constexpr unsigned BOX_ICON_QUESTION = 0x20;
inline constexpr unsigned BOX_ICON_WARNING = 0x30;
inline constexpr unsigned BOX_ICON_INFO = 0x40;
inline constexpr unsigned BOX_FOREGROUND = 0x10000;
inline constexpr int BOX_RESULT_OK = 1;
inline constexpr int BOX_RESULT_YES = 6;
inline constexpr int BOX_RESULT_NO = 7;

// ---- operations on a given record (tested directly) -------------------------

void post_refresh(AppState& app);
void set_status_line(AppState& app, const std::string& text);
void set_account_state(AppState& app, AccountState state);
void show_id_server_status(AppState& app, bool online);
void apply_service_status(AppState& app, const AgentInfo& info);
std::optional<std::string> connected_peer_name(AppState& app);
// Caption "Vantrel"; owned by the window when it exists. Returns the button.
int message_box(AppState* app, const std::string& text, unsigned style);

// ---- the same on the process-wide record (no-ops before it exists) ----------

void set_status_line(const std::string& text);
void set_account_state(AccountState state);
void show_id_server_status(bool online, const std::string& error_text);
void apply_service_status(const AgentInfo& info);
std::optional<std::string> connected_peer_name();
int message_box(const std::string& text, unsigned style);
// Posts `message` to the main window when the record and the window exist.
void post_to_main_window(unsigned message);

// A copy of the release while the state is Available (the caller holds the
// update_state lock, e.g. inside Guarded::with).
std::optional<ReleaseInfo> pending_update_snapshot(const UpdateState& state);

inline constexpr const char* SERVICE_ACTIVE_STATUS =
    "Πλήρης πρόσβαση ενεργή (υπηρεσία Windows): συνδέσεις και σε παράθυρα διαχειριστή, UAC και οθόνη κλειδώματος.";

}  // namespace vantrel
