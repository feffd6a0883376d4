// The agent's named pipe (Windows only): the server that answers the main
// window of the session's user, and the client that main window uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/agent.h"
#include "service/pipe_instances.h"
#include "transport/device_id.h"

namespace vantrel {

struct HostState;

// Only LocalSystem and the interactive users; the users may read and write
// data but not create an instance, so nobody but the agent can add one to its
// pipe. 0x12008B is FILE_GENERIC_READ | FILE_WRITE_DATA.
inline constexpr const char* AGENT_PIPE_SDDL = "D:P(A;;GA;;;SY)(A;;0x12008b;;;IU)";

inline constexpr const char* PIPE_OWNER_TEXT = "ο κάτοχος του pipe δεν είναι η υπηρεσία";
inline constexpr const char* PIPE_NO_REPLY_TEXT = "χωρίς απάντηση";

// What the server may be given in place of the system, for tests.
struct AgentPipeOptions {
    std::string name = AGENT_PIPE_NAME;
    // The client's Terminal Services session of a connected pipe handle;
    // none when the query fails. Empty: GetNamedPipeClientSessionId.
    std::function<std::optional<std::uint32_t>(void* pipe)> client_session;
    // Empty: ProcessIdToSessionId of this process.
    std::function<std::optional<std::uint32_t>()> own_session;
    // Empty: the status log.
    std::function<void(const std::string& line)> log;
    // Checked after each connection is handed on; empty: for ever.
    std::function<bool()> keep_going;
    int request_deadline_ms = AGENT_REQUEST_DEADLINE_MS;
};

// Serves the pipe until options.keep_going() says no; `actions` must be
// safe to call from several connection threads at once and outlive them.
void run_agent_pipe(std::shared_ptr<AgentActions> actions, AgentPipeOptions options = {});

// The agent's pipe server on its HostState; never returns.
[[noreturn]] void agent_pipe_server(std::shared_ptr<HostState> host, DeviceId id);

// Serves one connected instance and closes it (`pipe` is its HANDLE).
void handle_agent_request(std::shared_ptr<HostState> host, void* pipe, DeviceId id);

// ---- Client.

// Whether the owner of an open pipe handle is the system account or the
// administrators. Empty in the options: GetSecurityInfo.
using PipeOwnerCheck = std::function<bool(void* pipe)>;

struct AgentClientOptions {
    std::string name = AGENT_PIPE_NAME;
    PipeOwnerCheck owner_check;
    int deadline_ms = AGENT_CLIENT_DEADLINE_MS;
};

// Sends one command and returns the reply with trailing white space
// removed; none for every failure, a foreign owner and a late reply included.
std::optional<std::string> agent_request(const std::string& command, const AgentClientOptions& options = {});

struct NoAgent {
    bool operator==(const NoAgent&) const = default;
};
using AgentQuery = std::variant<NoAgent, std::string, AgentInfo>;  // the string is an error text

// No agent, an error text or the agent's status.
AgentQuery query_agent_info(const AgentClientOptions& options = {});

// The real owner check: LocalSystem or Administrators.
bool pipe_owned_by_service(void* pipe);

}  // namespace vantrel
