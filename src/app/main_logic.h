// The main window's decisions as plain functions: its scale, the listener's
// port plan, the single-instance hand-over, the LAN list, what counts as
// this computer, the connect child's target and environment, and the
// service check at start. The window code (main_window_win.cpp) only carries
// them out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/cmdline.h"
#include "service/agent_pipe.h"
#include "transport/device_id.h"
#include "transport/discovery.h"

namespace vantrel {

inline constexpr std::uint16_t MAIN_LISTEN_PORT = 7821;
inline constexpr std::uint16_t DEFAULT_CONNECT_PORT = 7821;

// ---- scale -------------------------------------------------------------------

// The window's scale: the screen's DPI / 96, made smaller so the 960 × 690
// logical client area (840 high with room) and its frame fit the work area.
// `frame_w`/`frame_h` are the outer size of a window of the main style
// around a 100 × 100 client area.
float ui_scale(int dpi_x, int work_width, int work_height, int frame_width, int frame_height);
// round(960 s) × round(690 s).
std::pair<int, int> main_client_size(float scale);
// A logical rectangle in pixels: left and top rounded, width and height the
// rounded right and bottom minus those.
struct ScaledRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ScaledRect&) const = default;
};
ScaledRect scale_rect(float x, float y, float w, float h, float scale);

// ---- listener ------------------------------------------------------------------

struct PortTry {
    std::uint16_t port;
    int pause_after_failure_ms;
};
// 7821 five times with 250 ms after each failure, then 7822 to 7830 once each.
std::vector<PortTry> listener_port_plan();

// ---- single instance -------------------------------------------------------------

// Whether the program behind another main window is this one: the paths
// (already canonical) compared lower-cased; a path that could not be read
// counts as the same program.
bool same_program(const std::optional<std::string>& own_path, const std::optional<std::string>& other_path);

// What a second start of the same program does with the first window.
struct HandOver {
    std::optional<std::u16string> copy_data;  // WM_COPYDATA text, when there is a request
    bool bring_forward = false;
};
HandOver hand_over_plan(const std::optional<OpenRequest>& open, bool background);

inline constexpr std::uintptr_t COPYDATA_OPEN_REQUEST = 1;
inline constexpr std::size_t COPYDATA_MAX_BYTES = 255;

// "target" or "target\tmode", UTF-16, without terminator.
std::u16string encode_open_request(const OpenRequest& request);
// (before, after) at the first TAB; none without a TAB.
std::optional<std::pair<std::string, std::string>> split_at_tab(std::string_view text);
// The request a WM_COPYDATA carries, or none: a null pointer, more than 255
// bytes, a target that is not a device ID or a mode other than none,
// "files", "chat" and "call" are all ignored (other copies only ever send
// a device ID).
std::optional<OpenRequest> decode_open_request(const void* data, std::size_t bytes);

// ---- LAN list ---------------------------------------------------------------------

// An IPv4 (4 bytes) or IPv6 (16 bytes) address text; none otherwise.
std::optional<std::vector<std::uint8_t>> ip_address_bytes(std::string_view text);
// Lower-cased names byte by byte, then IPv4 before IPv6, each by its bytes.
bool peer_list_less(const LanEntry& a, const LanEntry& b);
// The list from what discovery heard, as the window shows it: entries seen
// at least 7 s before `now` left out, sorted (stable), later entries with a
// device ID already listed dropped.
std::vector<LanEntry> build_lan_list(const std::map<std::string, DiscoveryEntry>& heard, DiscoveryTime now);
// The index in `fresh` to select after a refresh: the first entry with the
// address of `old[old_index]`; none when nothing was selected.
std::optional<std::size_t> lan_selection_after(const std::vector<LanEntry>& old, std::optional<std::size_t> old_index,
                                               const std::vector<LanEntry>& fresh);
// "name (address)".
std::string lan_item_text(const LanEntry& entry);
// What a pick puts into the address field: the ID in display form, or
// "address:port".
std::string lan_pick_text(const LanEntry& entry);

// ---- targets ----------------------------------------------------------------------

struct OwnAddresses {
    std::string id_digits;  // nine digits
    std::string local_address;
    std::vector<std::string> local_ipv4;
};
// Whether `target` names this computer: its own ID in any accepted form,
// 127.0.0.1, localhost in any case, the local address or one of the local
// IPv4 addresses (host part before the last ":", trimmed).
bool is_own_address(std::string_view target, const OwnAddresses& own);
// What `connect` gets: the typed text, with ":7821" added when it has no
// ":" and is not a device ID.
std::string connect_target(std::string_view typed);
// The mode an open request keeps: "files", "chat" or "call"; else none.
std::optional<std::string> kept_open_mode(const std::optional<std::string>& mode);
// The question before a call that did not come from the call button.
std::string call_question_text(const std::string& id_text);

// ---- child processes ---------------------------------------------------------------

// The environment of a child: `entries` ("NAME=value", as the system block
// holds them) without every variable in `drop` (names compared ignoring
// ASCII case), with `set` added, sorted by name ignoring case.
std::vector<std::u16string> child_environment(const std::vector<std::u16string>& entries,
                                              const std::vector<std::u16string>& drop,
                                              const std::vector<std::pair<std::u16string, std::u16string>>& set);
// The connect child's: no KIVRA_PASSWORD, no inherited KIVRA_OPEN, and
// KIVRA_OPEN only from the mode an open request left.
std::vector<std::u16string> connect_child_environment(const std::vector<std::u16string>& entries,
                                                      const std::optional<std::string>& mode);
// The block CreateProcessW takes: each entry and its NUL, then one more NUL.
std::u16string environment_block(const std::vector<std::u16string>& entries);

// ---- service check at start ----------------------------------------------------------

using SteadyTime = std::chrono::steady_clock::time_point;

struct ServiceCheckSystem {
    // Whether the service is running or starting; unset counts as yes.
    std::function<bool()> service_active;
    std::function<std::optional<std::string>(int deadline_ms)> info_request;  // "INFO"
    std::function<AgentQuery(int deadline_ms)> query;
    std::function<SteadyTime()> now;
    std::function<void(int ms)> sleep;
};
struct ServiceCheckOutcome {
    bool service_mode = false;
    AgentInfo info;
    bool service_without_agent = false;  // standalone with the note
    bool operator==(const ServiceCheckOutcome&) const = default;
};
inline constexpr int SERVICE_CHECK_TOTAL_MS = 10'000;
inline constexpr int SERVICE_CHECK_FINAL_MS = 2'000;
// Nothing at all while the service neither runs nor starts. Otherwise
// "INFO" tries 500 ms apart for at most 10 s in all, each with the time left
// as its deadline (at most the pipe client's own), then one query_agent_info
// with 2 s.
ServiceCheckOutcome run_service_check(const ServiceCheckSystem& system);

// The pushes of a service-mode start, in order: TOKEN, STRICT, PERM, UPDATE.
std::vector<std::string> agent_start_pushes(const std::optional<std::string>& token, bool strict,
                                            const std::optional<PermanentPassword>& window_password,
                                            const AgentInfo& agent);

}  // namespace vantrel
