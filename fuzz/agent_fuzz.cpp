// Fuzz target for the agent's pipe: any bytes a client sends are read as a
// request and dispatched onto actions that do nothing; any reply line
// parses or not without harm, and what parses formats back to a line that
// parses to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/agent.h"

namespace {

using namespace vantrel;

class InertActions final : public AgentActions {
public:
    AgentInfo info() override { return {}; }
    void new_access_code() override {}
    Status store_permanent(const PermanentPassword& p) override {
        // Only a password that passed the rules may reach the store.
        if (validate_permanent_password(p.password, p.password)) std::abort();
        return {};
    }
    void set_permanent(std::optional<PermanentPassword>) override {}
    void remove_permanent_file() override {}
    Status store_token(std::string_view token) override {
        if (token.size() != 48) std::abort();
        return {};
    }
    void delete_token() override {}
    Status set_strict_file(bool) override { return {}; }
    void set_strict(bool) override {}
    void request_update() override {}
    void disconnect() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    const auto line = read_agent_request([&]() -> std::optional<std::uint8_t> {
        if (pos >= size) return std::nullopt;
        return data[pos++];
    });
    if (line) {
        if (line->size() > AGENT_LINE_LIMIT || line->find('\n') != std::string::npos) std::abort();
        InertActions actions;
        const std::string reply = handle_agent_line(*line, actions);
        if (reply.find('\n') != std::string::npos) std::abort();
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto info = parse_agent_info(text)) {
        const auto again = parse_agent_info(format_agent_info(*info));
        if (!again) std::abort();
        if (again->device_id != info->device_id || again->has_permanent_password != info->has_permanent_password)
            std::abort();
    }
    return 0;
}
