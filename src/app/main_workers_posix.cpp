#include <optional>
#include <string>

#include "service/agent_pipe.h"

namespace vantrel {

bool open_in_app_window(const std::string&) { return false; }
std::optional<std::string> agent_pipe_request(const std::string&) { return std::nullopt; }
AgentQuery agent_pipe_query() { return NoAgent{}; }

}  // namespace vantrel
