/*
 * Accepts viewers, directly or through a relay, runs their sessions and lets the rest of the
 * program reach the current one. HostState is shared by all these paths; its active session,
 * session writer, access code and permanent password are each guarded by a mutex of their own. A
 * direct connection must win an admission slot before it gets a detached thread, while a relayed
 * one arrives with its slot and runs on the calling thread. Both meet in session_thread, which
 * numbers the session and tidies up after a failure.
 */
#include "host/host.h"

#include <thread>

#include "host/session.h"
#include "ground/text.h"

namespace vantrel {

namespace {

constexpr std::string_view kOpenQuote = "«";
constexpr std::string_view kCloseQuote = "»";

}  // namespace

std::string consent_request_bytes(const ConsentRequest& request) {
    std::string out = request.label;
    // Without a mode the bytes are the label alone. Otherwise a byte of value 1 separates the two:
    // label "A" with mode "B" gives 41 01 42.
    if (!request.mode.empty()) {
        out.push_back('\x01');
        out += request.mode;
    }
    return out;
}

HostState::HostState(HostOptions o)
    : on_status(std::move(o.on_status)),
      identity(std::move(o.identity)),
      consent_prompt(std::move(o.consent_prompt)),
      verify_call_ticket(std::move(o.verify_call_ticket)),
      post_session_event(std::move(o.post_session_event)),
      make_session_calls(std::move(o.make_session_calls)),
      hooks(std::move(o.hooks)),
      timing(std::move(o.timing)),
      access_code(std::move(o.access_code)),
      strict_access(o.strict_access),
      accepts_calls(o.accepts_calls) {}

std::shared_ptr<HostState> host_state_new(HostOptions options) {
    // The required callbacks are checked once here, before any session can call them. send_file is
    // not among them; send_file_to_peer tests for it itself.
    if (!options.on_status || !options.identity || !options.hooks.receive_loop ||
        !options.hooks.clipboard_thread || !options.hooks.screen_stream)
        fatal("η κατάσταση του host δεν είναι πλήρης");
    return std::make_shared<HostState>(std::move(options));
}

std::optional<std::string> host_peer_name(HostState& host) {
    std::lock_guard lock(host.active_session_mutex);
    if (!host.active_session) return std::nullopt;
    // The label is copied out while the lock is held, so the caller's string outlives the session.
    return host.active_session->peer_label;
}

void host_disconnect(HostState& host) {
    std::lock_guard lock(host.active_session_mutex);
    // The lock keeps the record from being reset during the call. Only the socket is shut down;
    // the record stays in place.
    if (host.active_session) host.active_session->socket.shutdown();
}

std::shared_ptr<SessionWriter> host_session_writer(HostState& host) {
    std::lock_guard lock(host.session_writer_mutex);
    // The copied pointer keeps the writer alive after the lock is released, so senders do not hold
    // the mutex while they write.
    return host.session_writer;
}

void host_set_access_code(HostState& host, std::string code) {
    std::lock_guard lock(host.access_code_mutex);
    host.access_code = std::move(code);
}

void host_set_permanent_password(HostState& host, std::optional<PermanentPassword> password) {
    std::lock_guard lock(host.permanent_password_mutex);
    // An empty optional takes the password away.
    host.permanent_password = std::move(password);
}

std::string host_access_code(HostState& host) {
    std::lock_guard lock(host.access_code_mutex);
    return host.access_code;
}

void host_notice(HostState& host, const std::string& text) {
    // Without a chat sink the notice is dropped.
    if (const ChatSink* sink = host.chat_sink.get()) (*sink)(CHAT_KIND_NOTICE, text);
}

std::optional<std::string> send_text_to_peer(HostState& host, const std::string& text) {
    auto writer = host_session_writer(host);
    // The returned string is the error text; an empty optional means the message was sent.
    if (!writer) return std::string("δεν υπάρχει ενεργή σύνδεση");
    if (auto s = writer->send(Chat{text}); !s) return s.error().text;
    return std::nullopt;
}

void send_file_to_peer(HostState& host, const std::string& path) {
    auto writer = host_session_writer(host);
    if (!writer) {
        host_notice(host, "Δεν υπάρχει ενεργή σύνδεση για αποστολή αρχείου.");
        return;
    }
    if (!host.hooks.send_file) {
        host_notice(host, "Η αποστολή αρχείων δεν είναι διαθέσιμη σε αυτή την έκδοση.");
        return;
    }
    // fetch_add returns the value before the increment, so simultaneous sends get different
    // numbers. Refused sends have already returned and use none up.
    const std::uint32_t number = host.next_transfer_id.fetch_add(1);
    // A copy of the sink: the sending thread may outlive this call.
    const ChatSink* sink = host.chat_sink.get();
    auto notice = [sink = sink ? *sink : ChatSink()](const std::string& text) {
        if (sink) sink(CHAT_KIND_NOTICE, text);
    };
    // The transfer keeps the writer it was given, so it stays with this session even if another
    // one begins meanwhile.
    host.hooks.send_file(path, std::move(writer), number, std::move(notice));
}

std::string peer_label(std::string_view viewer_name, std::string_view peer_address) {
    const std::string_view name = trim_white_space(viewer_name);
    // A name of nothing but white space counts as missing, and the bare address is the label.
    // Otherwise the name "Desk" gives «Desk» followed by the address in parentheses.
    if (name.empty()) return std::string(peer_address);
    std::string out;
    // The 8 covers the decoration: two quotes of two bytes each in UTF-8 and three bytes for the
    // space and parentheses, 7 in all.
    out.reserve(name.size() + peer_address.size() + 8);
    out += kOpenQuote;
    out += name;
    out += kCloseQuote;
    out += " (";
    out += peer_address;
    out += ")";
    return out;
}

std::string strip_guillemets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(kOpenQuote) || rest.starts_with(kCloseQuote)) {
            // Each guillemet is two bytes in UTF-8, C2 AB or C2 BB. C2 occurs only as a first
            // byte, so a match cannot start in the middle of another character.
            i += 2;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

bool run_scoped_host_thread(const ConsentPrompt& prompt, const ConsentRequest& request) {
    bool answer = false;
    std::thread t = start_thread([&] { answer = prompt(request); });
    // The join makes the by-reference captures valid and the answer readable; the caller is
    // blocked until the prompt returns.
    t.join();
    return answer;
}

Status session_thread(const std::shared_ptr<HostState>& host, TcpStream socket, const std::string& peer_address,
                      AdmissionSlot slot) {
    const std::uint64_t number = host->next_session_number.fetch_add(1);
    Status result = handle_host_session(host, std::move(socket), peer_address, SessionStart{number, std::move(slot)});
    if (result) return result;
    // A failed session may have left its record behind. Taking the gate to
    // look would turn away a viewer arriving just now; the number says whose
    // record it is.
    {
        std::lock_guard lock(host->active_session_mutex);
        // If session 7 fails when session 8 is already recorded, the numbers differ and the newer
        // record stays.
        if (host->active_session && host->active_session->session_number == number) host->active_session.reset();
    }
    const ErrorKind kind = result.error().kind;
    // A reset or an early end of the stream is how a viewer commonly leaves, so neither is
    // reported as an error.
    if (kind != ErrorKind::Reset && kind != ErrorKind::UnexpectedEnd)
        host->on_status("Σφάλμα συνεδρίας: " + result.error().text);
    return result;
}

void serve_host_connection(std::shared_ptr<HostState> host, TcpStream socket, std::string peer_address,
                           AdmissionSlot slot) {
    (void)session_thread(host, std::move(socket), peer_address, std::move(slot));
}

std::shared_ptr<const std::function<void(TcpStream, AdmissionSlot)>> relay_to_host_session(
    std::shared_ptr<HostState> host) {
    // The session runs on the thread that calls this function, which returns when the session is
    // over. The captured pointer keeps the host state alive as long as the function exists.
    return std::make_shared<const std::function<void(TcpStream, AdmissionSlot)>>(
        [host = std::move(host)](TcpStream s, AdmissionSlot slot) {
            (void)session_thread(host, std::move(s), RELAYED_PEER_ADDRESS, std::move(slot));
        });
}

void run_accept_loop(const std::shared_ptr<HostState>& host, const std::function<Result<TcpStream>()>& accept,
                     const std::function<bool()>& keep_going) {
    // Asked before each accept, so a false answer takes effect only after a waiting accept has
    // returned.
    while (keep_going()) {
        auto conn = accept();
        if (!conn) {
            host->on_status("Σφάλμα αποδοχής: " + conn.error().text);
            // A listener that fails at once (out of descriptors, a closed
            // socket) would otherwise spin on this thread.
            host->timing.pause(host->timing.accept_retry_pause);
            continue;
        }
        std::string ip = conn->peer_ip();
        // Peers whose address cannot be read all ask for admission under the same "?".
        std::string address = ip.empty() ? std::string("?") : std::move(ip);
        AdmissionSlot slot = host->direct_admission.try_take(address);
        if (!slot.held()) continue;  // closed here: no thread for a peer beyond the limit
        // The slot moves with the socket into the thread and on into the session, so it is not
        // given back when this round of the loop ends.
        start_thread([host, s = std::move(*conn), a = std::move(address), slot = std::move(slot)]() mutable {
            serve_host_connection(host, std::move(s), std::move(a), std::move(slot));
        }).detach();
    }
}

void run_listener(std::shared_ptr<HostState> host, TcpListener listener) {
    run_accept_loop(host, [&] { return listener.accept(); }, [] { return true; });
    fatal("ο βρόχος αποδοχής σταμάτησε");
}

void host_accept_thread(std::shared_ptr<HostState> host, TcpListener listener) {
    run_listener(std::move(host), std::move(listener));
}

void host_listener(std::shared_ptr<HostState> host, DeviceId id,
                   std::function<void(DeviceId id, std::uint16_t port)> announcer) {
    TcpListener listener;
    for (;;) {
        auto bound = TcpListener::bind("0.0.0.0", AGENT_PORT);
        if (bound) {
            listener = std::move(*bound);
            break;
        }
        // Binding is tried every 5 seconds without limit, for instance while another program holds
        // the port.
        host->timing.pause(Millis(5000));
    }
    // Announced only once the port is bound, and on a separate thread so that a slow announcer
    // does not delay the first accept.
    if (announcer) start_thread([announcer, id] { announcer(id, AGENT_PORT); }).detach();
    run_listener(std::move(host), std::move(listener));
}

}  // namespace vantrel
