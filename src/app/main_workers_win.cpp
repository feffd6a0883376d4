#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>


#include "drawing/wide.h"
#include "ground/text.h"
#include "service/agent_pipe.h"

namespace vantrel {

bool open_in_app_window(const std::string& url) {
    // The address is known to hold no quote and not to end in a backslash
    // (checked before), so it cannot end its quotes and add switches.
    const std::wstring params = L"--app=\"" + to_wide(url) + L"\" --window-size=1360,900";
    const HINSTANCE r = ShellExecuteW(nullptr, L"open", L"msedge.exe", params.c_str(), nullptr, SW_SHOW);
    return reinterpret_cast<INT_PTR>(r) > 32;
}

std::optional<std::string> agent_pipe_request(const std::string& command) { return agent_request(command); }
AgentQuery agent_pipe_query() { return query_agent_info(); }

}  // namespace vantrel
