// The `host` command: a host without a window that serves viewers directly
// and through the ID server, with its own password and no one to ask.
#pragma once

#include <cstdint>
#include <string>

#include "app/cmdline.h"
#include "ground/error.h"

namespace vantrel {

// The console host's status callback: the line on standard output, then the
// console title "Vantrel — {}".
void show_console_status(const std::string& text);
// The console host's ID-server callback.
void print_id_server_status(const std::string& server_address, bool online, const std::string& error_text);
// The console host's chat sink: it has no chat window, so a chat text of the
// viewer and each notice become "[chat] " lines on standard output.
void print_console_chat(std::uint8_t kind, const std::string& text);

// Returns only on a start-up failure (identity, listener); afterwards it
// serves until the process is ended.
Status run_console_host(const cmd::Host& command);

}  // namespace vantrel
