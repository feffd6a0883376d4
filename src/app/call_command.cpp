/*
 * Places a voice call from the command line: the callee's ID and the account token are exchanged
 * for a ticket, and the ticket travels in the name field of the connection's greeting. Once
 * connected, the session is split: its writer goes into a shared PhoneWriter, its reader into a
 * detached receive thread, and both meet in one shared CallState. The main thread then rings and
 * stays in the call windows, while detached threads handle receiving, keepalive and the ring
 * timeout. At the end the call is finished, Bye is sent and the socket is shut down, in that
 * order.
 */
#include "app/call_command.h"

#include <thread>

#include "comms/phone.h"
#include "ground/console.h"
#include "host/session.h"
#include "transport/device_id.h"
#include "transport/settings.h"
#include "web/account.h"

namespace vantrel {

namespace {

constexpr const char* kTicketPath = "/api/app/call/ticket";

// Threads of the call that are never joined; one that cannot start is
// treated as not there (the call then simply ends sooner).
template <class F>
void detach_thread(F&& body) {
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::system_error&) {
    }
}

// Fractions are cut, not rounded: 75.9 seconds count as 75 and print as 1:15.
std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

// The ID goes out as text padded to nine digits, because a JSON number could not keep the leading
// zeros.
std::string call_ticket_body(DeviceId callee) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09llu", static_cast<unsigned long long>(callee));
    const std::pair<std::string, std::string> pairs[] = {{"device_id", digits}};
    return json_object_from_pairs(pairs);
}

// A failed request gives its own error text. A ticket is accepted only from status 200 with an
// object whose "ticket" is a string; a missing or empty name is replaced by the formatted ID.
std::expected<CallTicket, std::string> call_ticket_from(const Result<JsonResponse>& reply, DeviceId callee) {
    if (!reply) return std::unexpected(reply.error().text);
    const JsonValue& v = reply->value;
    if (reply->status == 200 && v.is_object() && v.member("ticket").is_string()) {
        const JsonValue& name = v.member("name");
        std::string shown = name.is_string() && !name.text().empty() ? name.text() : "ID " + format_device_id(callee);
        return CallTicket{v.member("ticket").text(), std::move(shown)};
    }
    // A 200 reply without a usable ticket also ends up here, so the fallback text can name status
    // 200.
    if (v.member("message").is_string()) return std::unexpected(v.member("message").text());
    return std::unexpected(std::string("το ") + BUILTIN_WEB_HOST + " απάντησε " + std::to_string(reply->status));
}

// Each step that fails shows its box and returns before the next one starts, so no connection is
// opened without a ticket. Of the functions in `d`, only make_voice may be empty; calling another
// empty one would throw.
Status run_call_command(const cmd::Call& command, const CallCommandDeps& d) {
    const auto callee = parse_device_id(command.callee);
    if (!callee) {
        d.info_box("Γράψτε το 9ψήφιο ID του υπολογιστή που θέλετε να καλέσετε.");
        return {};
    }
    const auto token = d.load_token();
    if (!token) {
        d.info_box("Οι κλήσεις γίνονται μέσω λογαριασμού Vantrel. Συνδέστε πρώτα το πρόγραμμα με τον λογαριασμό "
                   "σας, από το κουμπί του λογαριασμού πάνω δεξιά στο κύριο παράθυρο, και δοκιμάστε ξανά.");
        return {};
    }
    const auto ticket = call_ticket_from(d.request_ticket(call_ticket_body(*callee), *token), *callee);
    if (!ticket) {
        d.info_box("Η κλήση δεν έγινε:\n" + ticket.error());
        return {};
    }
    const std::string& shown = ticket->display_name;
    // The host of a call checks only the ticket: the proof of the empty
    // password is sent whatever its challenge asks.
    auto session = d.connect(format_device_id(*callee), std::string(), HELLO_FLAGS_CALL_COMMAND,
                             d.computer_name() + std::string(CALL_TICKET_SEPARATOR) + ticket->ticket);
    if (!session) {
        d.error_box("Δεν έγινε σύνδεση με «" + shown + "»:\n" + session.error().text);
        return {};
    }
    // Tested before anything rings. The connection is already open at this point, so it has to be
    // shut down before leaving.
    if (!session->non_screen || !session->calls_supported) {
        d.info_box("Ο υπολογιστής «" + shown +
                   "» έχει παλιότερη έκδοση Vantrel. Ενημερώστε τον για να δέχεται κλήσεις.");
        session->socket.shutdown();
        return {};
    }
    (void)session->socket.set_read_timeout(std::nullopt);

    // The call's sender, the keepalive thread and the closing Bye all use this one writer.
    // Detached threads can outlive this function, so they hold shared pointers and not references
    // to its locals.
    auto writer = std::make_shared<PhoneWriter>();
    writer->writer = std::move(session->writer);
    CallState::Options o;
    o.is_caller = true;
    o.sender = [writer](const Message& m) { phone_send_message(*writer, m); };
    o.voice = d.make_voice ? d.make_voice() : nullptr;
    o.computer_sound = std::make_shared<NullAudio>();
    auto call = call_state_new(std::move(o));
    // Receiving starts before the ring, so a quick answer finds the loop already there. The reader
    // is moved into the thread, which leaves the session without it.
    detach_thread([reader = std::move(session->reader), call]() mutable { phone_receive_loop(std::move(reader), call); });
    detach_thread([writer] { phone_keepalive(writer); });
    const RingResult ring = call_ring(*call);
    if (!ring.started) {
        session->socket.shutdown();
        return {};
    }
    // The wait is copied because `d` may be gone while the thread still sleeps, and the id ties
    // the timeout to this ring.
    detach_thread([call, id = ring.call_id, wait = d.ring_timeout] { ring_timeout(call, id, wait, {}); });

    const std::string label = "«" + shown + "» (μέσω internet)";
    const CallWindowResult calling = d.show_window(CallWindowMode::Calling, label, call, ring.call_id);
    if (calling == CallWindowResult::Answered) {
        call_hang_up(call);
    } else if (!call_is_current(*call, ring.call_id, CallPhase::InCall)) {
        // The call state decides this, not the window's result: the call with this id is not in
        // the InCall phase once the ringing window has returned.
        d.info_box("Η κλήση προς «" + shown + "» δεν απαντήθηκε.");
    } else {
        // A window that could not be made must not leave the microphone
        // open with nothing to end the call: that hangs up too.
        if (d.show_window(CallWindowMode::InCall, label, call, ring.call_id) != CallWindowResult::Gone)
            call_hang_up(call);
        call_finish(call);
        // Whoever ended the call, its length is the one the call state kept.
        if (auto length = call_last_length(*call)) d.print("Κλήση " + format_elapsed(whole_seconds(*length)) + "\n");
    }
    // After a conversation this is the second call_finish, so it has to tolerate being repeated.
    call_finish(call);
    // Bye must precede the shutdown, after which nothing more can be sent.
    phone_send_message(*writer, Bye{});
    session->socket.shutdown();
    return {};
}

// Fills in every function; ring_timeout keeps its default from the struct.
CallCommandDeps system_call_command_deps() {
    CallCommandDeps d;
    d.load_token = [] { return load_account_token(); };
    d.request_ticket = [](const std::string& body, const std::string& token) {
        return web_json_request("POST", kTicketPath, body, token);
    };
    d.connect = [](const std::string& target, const std::optional<std::string>& password, std::uint8_t request,
                   const std::string& name) { return viewer_connect(target, password, request, name); };
    d.computer_name = [] { return computer_name(); };
    d.make_voice = [] { return make_device_audio(); };
    d.show_window = [](CallWindowMode mode, const std::string& label, const std::shared_ptr<CallState>& call,
                       std::uint32_t id) { return show_call_window(mode, label, call, id); };
    d.info_box = call_info_box;
    d.error_box = call_error_box;
    d.print = [](const std::string& text) { write_stdout(text); };
    return d;
}

}  // namespace vantrel
