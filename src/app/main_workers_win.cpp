#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/cmdline.h"

#include "drawing/wide.h"
#include "ground/text.h"
#include "service/agent_pipe.h"

namespace vantrel {

bool open_in_app_window(const std::string& url) {
    // Each argument quoted by the one rule, so a quote in the address cannot
    // end it and add switches of its own.
    const std::vector<std::u16string> args = {u"--app=" + utf8_to_utf16(url), u"--window-size=1360,900"};
    const std::u16string text = argument_text(args);
    const std::wstring params(text.begin(), text.end());
    const HINSTANCE r = ShellExecuteW(nullptr, L"open", L"msedge.exe", params.c_str(), nullptr, SW_SHOW);
    return reinterpret_cast<INT_PTR>(r) > 32;
}

std::optional<std::string> agent_pipe_request(const std::string& command) { return agent_request(command); }
AgentQuery agent_pipe_query() { return query_agent_info(); }

}  // namespace vantrel
