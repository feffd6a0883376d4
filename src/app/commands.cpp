#include "app/commands.h"

#include <string>

#include "ground/console.h"
#include "app/call_command.h"
#include "app/console_host.h"
#include "app/main_window.h"
#include "app/service_agent.h"
#include "app/service_commands.h"
#include "app/uninstall.h"
#include "ground/env.h"
#include "viewer/run.h"

namespace vantrel {

namespace {

struct Dispatch {
    Status operator()(const cmd::Gui& g) const { return run_main_window(g.open, g.background); }
    Status operator()(const cmd::Host& host) const { return run_console_host(host); }
    Status operator()(const cmd::Connect& c) const {
        return run_viewer(c.target, connect_password(c.password, get_env("KIVRA_PASSWORD")));
    }
    Status operator()(const cmd::Call& c) const { return run_call_command(c); }
    Status operator()(const cmd::Uninstall&) const { return run_uninstall(); }
    Status operator()(const cmd::ServiceInstall& c) const { return run_service_install(c); }
    Status operator()(const cmd::ServiceUninstall&) const { return run_service_uninstall(); }
    Status operator()(const cmd::ServiceRun&) const { return run_service_process(); }
    Status operator()(const cmd::ServiceAgent&) const { return run_service_agent(); }
    Status operator()(const cmd::Help&) const {
        std::string text(USAGE_TEXT);
        text += '\n';
        write_stdout(text);
        return {};
    }
};

}  // namespace

std::optional<std::string> connect_password(const std::optional<std::string>& option,
                                            const std::optional<std::string>& from_env) {
    // Presence decides, not content: an empty option still hides the environment value, and the
    // result is then no password.
    const std::optional<std::string>& chosen = option ? option : from_env;
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen;
}

Status run_command(const Command& command) {
    // Must come before the dispatch, because DPI awareness has to be set before the process
    // creates windows.
    mark_process_dpi_aware();
    return std::visit(Dispatch{}, command);
}

}  // namespace vantrel
