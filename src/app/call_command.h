// The `call` command: a voice call by ID without a screen session — a ticket
// from the web service, the callee reached as a viewer would with a
// call-mode Hello that carries it, then the caller's side of the call in the
// call window. Every outcome ends with success; the user learns of failures
// from the boxes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/cmdline.h"
#include "comms/callwin.h"
#include "ground/error.h"
#include "viewer/connect.h"
#include "web/https.h"

namespace vantrel {

// What the command needs from outside; the program's real ones by default.
struct CallCommandDeps {
    std::function<std::optional<std::string>()> load_token;
    // POST "/api/app/call/ticket" with `body` and `token`.
    std::function<Result<JsonResponse>(const std::string& body, const std::string& token)> request_ticket;
    std::function<Result<ViewerSession>(const std::string& target, const std::optional<std::string>& password,
                                        std::uint8_t request, const std::string& name)>
        connect;
    std::function<std::string()> computer_name;
    std::function<std::shared_ptr<AudioBackend>()> make_voice;
    std::function<CallWindowResult(CallWindowMode mode, const std::string& label,
                                   const std::shared_ptr<CallState>& call, std::uint32_t id)>
        show_window;
    std::function<void(const std::string& text)> info_box;   // caption "Vantrel — κλήση", information icon
    std::function<void(const std::string& text)> error_box;  // the same with the error icon
    std::function<void(const std::string& text)> print;      // standard output
    std::chrono::milliseconds ring_timeout = CALL_RING_TIMEOUT;
};
CallCommandDeps system_call_command_deps();

// The ticket request's body: {"device_id":"000000042"}.
std::string call_ticket_body(DeviceId callee);

// The ticket and the callee's name from the reply, or the text that tells
// why there is none ("Η κλήση δεν έγινε:\n{}" is put around it by the caller).
struct CallTicket {
    std::string ticket;
    std::string display_name;  // the reply's name, or "ID 123 456 789"
};
std::expected<CallTicket, std::string> call_ticket_from(const Result<JsonResponse>& reply, DeviceId callee);

// "1:15", "59:59", "1:00:00".
inline std::string format_elapsed(std::uint64_t seconds) { return format_call_duration(seconds); }

Status run_call_command(const cmd::Call& command, const CallCommandDeps& deps = system_call_command_deps());

}  // namespace vantrel
