// The agent's pipe protocol: one request line, one reply line per
// connection. The reading of the request, the dispatch of its command onto
// the agent, the AgentInfo reply and the state the agent's threads share are
// portable; the pipe itself is agent_pipe_win.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "host/access.h"
#include "transport/device_id.h"

namespace vantrel {

struct HostState;

inline constexpr const char* AGENT_PIPE_NAME = "\\\\.\\pipe\\Vantrel.agent";
inline constexpr std::size_t AGENT_LINE_LIMIT = 4096;
inline constexpr std::size_t AGENT_MAX_INSTANCES = 4;
inline constexpr std::size_t AGENT_REPLY_BUFFER = 8192;
// How long a client may take to send its request, and how long a client
// waits for the whole exchange; either way a stuck side cannot hold the other.
inline constexpr int AGENT_REQUEST_DEADLINE_MS = 5000;
inline constexpr int AGENT_CLIENT_DEADLINE_MS = 5000;

inline constexpr const char* AGENT_CONNECTING_TEXT = "Σύνδεση με τον server…";
inline constexpr const char* AGENT_OK = "OK";
inline constexpr const char* AGENT_BAD_PASSWORD = "ERR κωδικός";
inline constexpr const char* AGENT_UNKNOWN_COMMAND = "ERR άγνωστη εντολή";
inline constexpr const char* UPDATE_MARKER_FILE = "update.now";

// The reply to INFO and NEWPW.
struct AgentInfo {
    DeviceId device_id = 0;
    std::string access_code;
    std::string peer_name;  // empty when no viewer is connected
    std::string status;
    bool has_permanent_password = false;
    bool no_prompt = false;
    std::string version;

    bool operator==(const AgentInfo&) const = default;
};

// The field with each TAB, LF and CR made a blank, so it cannot split the line.
std::string info_field_text(std::string_view text);
// The eight TAB-separated fields, without a line end.
std::string format_agent_info(const AgentInfo& info);
// The reply line back into its fields; none for anything but an AgentInfo line.
std::optional<AgentInfo> parse_agent_info(std::string_view line);

// What the agent's threads share, each part behind its own lock.
struct AgentState {
    std::mutex permanent_mutex;
    std::optional<PermanentPassword> permanent;  // the agent's copy
    std::mutex status_mutex;
    std::string status;  // the host's latest status text
    std::atomic<bool> online{false};  // the ID server's last report
};

// The one record of the agent process.
AgentState& agent_state();

void record_agent_status_text(AgentState& state, const std::string& text);
void record_agent_status_text(const std::string& text);
void record_id_server_status(AgentState& state, bool online);
void record_id_server_status(bool online, const std::string& error_text);

// The status field: the host's latest text while the ID server reports
// online, else the connecting text.
std::string agent_status_field(AgentState& state);

// Reads the host and the agent's state; never holds two locks at once.
AgentInfo build_agent_info(HostState& host, AgentState& state, DeviceId id);

// Writes the one byte "1" to `path`, replacing the file.
Status write_update_marker(const std::string& path);

// Reads one request line from `next_byte` (none: the client closed, failed
// or ran out of time): up to the LF, or the first 4096 bytes when no LF
// comes before. None when the line ends without an LF before 4096 bytes or
// is not valid UTF-8 (such a request gets no reply).
std::optional<std::string> read_agent_request(const std::function<std::optional<std::uint8_t>()>& next_byte);

// What the commands do to the agent. Every method is one effect.
class AgentActions {
public:
    virtual ~AgentActions() = default;
    virtual AgentInfo info() = 0;
    virtual void new_access_code() = 0;
    // Stores access.bin; on success the host and the agent's copy follow.
    virtual Status store_permanent(const PermanentPassword& p) = 0;
    virtual void set_permanent(std::optional<PermanentPassword> p) = 0;
    virtual void remove_permanent_file() = 0;
    virtual Status store_token(std::string_view token) = 0;
    virtual void delete_token() = 0;
    virtual Status set_strict_file(bool on) = 0;
    virtual void set_strict(bool on) = 0;
    virtual void request_update() = 0;
    virtual void disconnect() = 0;
};

// The reply line (without LF) to one request line, after its effects.
std::string handle_agent_line(std::string_view line, AgentActions& actions);

// The real effects on a host and the agent's state; files live in the data
// folder, update.now in `update_marker_path`.
class HostAgentActions final : public AgentActions {
public:
    HostAgentActions(HostState& host, AgentState& state, DeviceId id, std::string update_marker_path);
    AgentInfo info() override;
    void new_access_code() override;
    Status store_permanent(const PermanentPassword& p) override;
    void set_permanent(std::optional<PermanentPassword> p) override;
    void remove_permanent_file() override;
    Status store_token(std::string_view token) override;
    void delete_token() override;
    Status set_strict_file(bool on) override;
    void set_strict(bool on) override;
    void request_update() override;
    void disconnect() override;

private:
    HostState& host_;
    AgentState& state_;
    DeviceId id_;
    std::string update_marker_path_;
};

}  // namespace vantrel
