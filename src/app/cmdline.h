// The command line: splitting, options, command words, vantrel: URLs, and
// the mapping of the outcome onto the exit code.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ground/error.h"

namespace vantrel {

inline constexpr std::uint16_t DEFAULT_HOST_PORT = 7821;

// A connection the main window should open: from a vantrel: URL or from a
// second copy of the program.
struct OpenRequest {
    std::string target;               // device ID in display form, "123 456 789"
    std::optional<std::string> mode;  // "files", "chat" or "call"; none = the screen
    bool operator==(const OpenRequest&) const = default;
};

namespace cmd {

struct Gui {
    std::optional<OpenRequest> open;
    bool background = false;
    bool operator==(const Gui&) const = default;
};
struct Host {
    std::uint16_t port = DEFAULT_HOST_PORT;
    std::optional<std::string> password;
    bool operator==(const Host&) const = default;
};
struct Connect {
    std::string target;  // a device ID as typed, or "address:port"
    std::optional<std::string> password;
    bool operator==(const Connect&) const = default;
};
struct Call {
    std::string callee;  // as typed; parse_device_id accepts it
    bool operator==(const Call&) const = default;
};
struct Uninstall {
    bool operator==(const Uninstall&) const = default;
};
struct ServiceInstall {
    std::optional<std::string> settings_folder;
    bool operator==(const ServiceInstall&) const = default;
};
struct ServiceUninstall {
    bool operator==(const ServiceUninstall&) const = default;
};
struct ServiceRun {
    bool operator==(const ServiceRun&) const = default;
};
struct ServiceAgent {
    bool operator==(const ServiceAgent&) const = default;
};
struct Help {
    bool operator==(const Help&) const = default;
};

}  // namespace cmd

using Command = std::variant<cmd::Gui, cmd::Host, cmd::Connect, cmd::Call, cmd::Uninstall,
                             cmd::ServiceInstall, cmd::ServiceUninstall, cmd::ServiceRun,
                             cmd::ServiceAgent, cmd::Help>;

// The fixed usage text (22 lines, each ended by LF).
extern const std::string_view USAGE_TEXT;

// Splits a Windows process command line into its arguments, the program
// name already dropped. Follows the program's own grammar (close to, but
// not the same as, CommandLineToArgvW): see cmdline.cpp.
std::vector<std::u16string> split_command_line(std::u16string_view line);

// One argument for a child's command line that split_command_line (and the
// system's own parser) gives back unchanged: quoted when empty or holding a
// blank, a tab or a quote; a quote as \" and the backslashes before a quote
// or before the closing quote doubled.
std::u16string quote_argument(std::u16string_view arg);
// The arguments through quote_argument, joined by blanks: the argument text
// of a child whose program name the system puts in front (ShellExecuteEx).
std::u16string argument_text(std::span<const std::u16string> args);
// The program in plain quotes, then each argument through quote_argument.
std::u16string child_command_line(std::u16string_view program, std::span<const std::u16string> args);

// Whether the process should attach to its parent's console: at least one
// argument and the first does not begin with "service-".
bool should_attach_console(std::span<const std::u16string> args);

// The request of a vantrel: URL; nothing when it is malformed.
std::optional<OpenRequest> parse_open_url(std::string_view url);

// Turns the arguments (UTF-8, program name dropped) into a Command, or into
// the text of the first command-line error met.
std::expected<Command, std::string> parse_arguments(std::span<const std::string> args);

// The process main after splitting: converts the arguments, parses them,
// runs the command through `run` exactly once and returns the exit code
// (0 success or help, 1 the command failed, 2 a command-line error). The
// error texts go to `err` (standard error); what a command prints itself,
// the help text included, is the command's own output.
using RunCommandFn = std::function<Status(const Command&)>;
using TextSink = std::function<void(std::string_view)>;
int run_main(std::span<const std::u16string> args, const RunCommandFn& run, const TextSink& err);

}  // namespace vantrel
