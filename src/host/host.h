// The shared record of one host process (console host, service agent or main
// window), its small operations, the accept loop with one thread per
// connection, and the callbacks the roles plug in.
//
// Lock order: session_gate (held for a whole screen, files, chat or
// viewer-call session) before any other lock here; the other locks are never
// held together and never across a wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "host/access.h"
#include "host/limiter.h"
#include "host/session_hooks.h"
#include "host/session_writer.h"
#include "transport/admission.h"
#include "transport/device_id.h"
#include "ground/error.h"
#include "transport/identity.h"
#include "transport/net.h"

namespace vantrel {

// One status line of the host (a session refused, admitted, ended, failed).
using StatusCallback = std::function<void(const std::string& text)>;

// Who asks to be let in, as separate fields so that nothing in a viewer's
// name can pass for the address or the mode.
struct ConsentRequest {
    std::string name;     // the trimmed viewer name (may be empty)
    std::string address;  // the peer address text ("μέσω internet" when relayed)
    std::string mode;     // "files", "chat" or "call"; empty for the screen
    std::string label;    // peer_label of name and address
};

// The request as bytes: the label, then the byte 0x01 and the mode when
// there is a mode. Only for a prompt that still takes the byte form.
std::string consent_request_bytes(const ConsentRequest& request);

// Asks the person at the computer; true means accepted. Runs only on the
// scoped thread of run_scoped_host_thread.
using ConsentPrompt = std::function<bool(const ConsentRequest& request)>;

// Shows a notice: kind 1 a chat text from the other side, kind 2 a status notice.
using ChatSink = std::function<void(std::uint8_t kind, const std::string& text)>;
inline constexpr std::uint8_t CHAT_KIND_TEXT = 1;
inline constexpr std::uint8_t CHAT_KIND_NOTICE = 2;

// Checks a call ticket for this computer's ID with the web service: the
// caller's name, or nothing when the ticket is not confirmed. Runs on a
// thread of its own that may outlive the session (and the HostState) when
// the check passes its deadline: it must own everything it uses.
using CallTicketCheck = std::function<std::optional<std::string>(const std::string& ticket, DeviceId id)>;

// One accepted session for the account's history.
struct SessionEvent {
    std::string who;   // peer_label without guillemets
    std::string what;  // "screen", "files", "chat" or "call"
    std::string how;   // "permanent" or "password"
};
// Posts one event; runs on a short-lived thread of its own, never joined.
using SessionEventPoster = std::function<void(SessionEvent event)>;

// A cell written at most once; readers see nothing or the final value.
template <class T>
class SetOnce {
public:
    // Stores `value` unless a value is already there; true when stored.
    bool set(T value) {
        int expected = 0;
        if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
        value_.emplace(std::move(value));
        state_.store(2, std::memory_order_release);
        return true;
    }
    // The value, or nullptr while unset (or being set).
    const T* get() const { return state_.load(std::memory_order_acquire) == 2 ? &*value_ : nullptr; }

private:
    std::atomic<int> state_{0};  // 0 empty, 1 being written, 2 set
    std::optional<T> value_;
};

// A lock with no data that is only ever tried, never waited for.
class SessionGate {
public:
    // Holds the gate until destroyed (or moved from).
    class Hold {
    public:
        Hold() = default;
        explicit Hold(SessionGate* g) : gate_(g) {}
        Hold(Hold&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
        Hold& operator=(Hold&& o) noexcept {
            if (this != &o) {
                release();
                gate_ = std::exchange(o.gate_, nullptr);
            }
            return *this;
        }
        ~Hold() { release(); }
        void release() {
            if (gate_) gate_->held_.store(false, std::memory_order_release);
            gate_ = nullptr;
        }
        bool held() const { return gate_ != nullptr; }

    private:
        SessionGate* gate_ = nullptr;
    };
    // Takes the gate when free; never blocks and never fails spuriously.
    Hold try_take() {
        bool expected = false;
        if (held_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return Hold(this);
        return Hold();
    }
    bool is_held() const { return held_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> held_{false};
};

// The viewer connected now: its own duplicate of the session's socket
// (closed with the record), its peer_label, and the number of the session
// that made it (so a session's failure clears its own record and no other).
struct ActiveSession {
    TcpStream socket;
    std::string peer_label;
    std::uint64_t session_number = 0;
};

// Direct connections that may be in admission (accepted, not yet admitted
// or refused) at once, overall and from one address; the accept loop closes
// any further one at once, without a thread.
inline constexpr std::size_t DIRECT_ADMISSION_LIMIT = 16;
inline constexpr std::size_t DIRECT_ADMISSION_PER_ADDRESS = 4;

// Call tickets being checked with the web service at once (from the Hello
// until the check itself returns, even past its deadline); a further
// call-mode Hello gets the busy answer. The check's wait is the web
// service's, so these are counted apart from the admission places.
inline constexpr std::size_t TICKET_CHECKS_IN_FLIGHT = 2;

// What a role puts into its HostState.
struct HostOptions {
    StatusCallback on_status;                 // required
    std::shared_ptr<const Identity> identity;  // required
    std::string access_code;
    ConsentPrompt consent_prompt;  // empty: nobody to ask (the console host)
    bool strict_access = true;
    bool accepts_calls = false;
    CallTicketCheck verify_call_ticket;     // empty: no ticket is confirmed
    SessionEventPoster post_session_event;  // empty: no events
    SessionCallsFactory make_session_calls;  // empty: every call is declined at once
    SessionHooks hooks = system_session_hooks();  // receive_loop, clipboard_thread, screen_stream required
    SessionTiming timing;
};

struct HostState {
    explicit HostState(HostOptions options);
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    const StatusCallback on_status;
    const std::shared_ptr<const Identity> identity;
    const ConsentPrompt consent_prompt;
    const CallTicketCheck verify_call_ticket;
    const SessionEventPoster post_session_event;
    const SessionCallsFactory make_session_calls;
    const SessionHooks hooks;
    const SessionTiming timing;

    std::mutex access_code_mutex;
    std::string access_code;
    std::mutex permanent_password_mutex;
    std::optional<PermanentPassword> permanent_password;
    std::mutex consent_limiter_mutex;
    AttemptLimiter consent_limiter;
    std::mutex active_session_mutex;
    std::optional<ActiveSession> active_session;
    std::mutex session_writer_mutex;
    std::shared_ptr<SessionWriter> session_writer;

    SetOnce<ChatSink> chat_sink;
    std::atomic<std::uint32_t> wrong_password_count{0};
    std::atomic<std::uint32_t> next_transfer_id{1};
    SessionGate session_gate;
    std::atomic<std::uint64_t> next_session_number{1};
    AdmissionLimit direct_admission{DIRECT_ADMISSION_LIMIT, DIRECT_ADMISSION_PER_ADDRESS};
    AdmissionLimit ticket_checks{TICKET_CHECKS_IN_FLIGHT, TICKET_CHECKS_IN_FLIGHT};
    std::atomic<bool> strict_access;
    std::atomic<bool> accepts_calls;

    bool has_consent_prompt() const { return static_cast<bool>(consent_prompt); }
};

// Builds the record; a missing status callback, identity or required hook is fatal.
std::shared_ptr<HostState> host_state_new(HostOptions options);

// A copy of the active session's peer_label; nothing when no viewer is connected.
std::optional<std::string> host_peer_name(HostState& host);
// Shuts the active session's socket down both ways (the session then ends as
// after a network failure); nothing without a session; errors ignored.
void host_disconnect(HostState& host);
// A new reference to the current session's writer, or empty.
std::shared_ptr<SessionWriter> host_session_writer(HostState& host);
void host_set_access_code(HostState& host, std::string code);
void host_set_permanent_password(HostState& host, std::optional<PermanentPassword> password);
std::string host_access_code(HostState& host);
// Kind 2 to the chat sink; dropped while none is set (every role that runs a
// host sets one: the console host prints, the others have a chat window).
void host_notice(HostState& host, const std::string& text);
// Sends a Chat message to the session's viewer: nothing on success, else the
// error text ("δεν υπάρχει ενεργή σύνδεση" without a session).
std::optional<std::string> send_text_to_peer(HostState& host, const std::string& text);
// Sends one file to the session's viewer as the next transfer number, on a
// thread of its own (hooks.send_file); without a session only the
// no-session notice.
void send_file_to_peer(HostState& host, const std::string& path);

// "«{name}» ({address})" with the trimmed name, or the address alone when the
// trimmed name is empty.
std::string peer_label(std::string_view viewer_name, std::string_view peer_address);
// The text without any "«" or "»".
std::string strip_guillemets(std::string_view text);

// Starts one thread that asks the prompt, waits for it and returns its answer.
bool run_scoped_host_thread(const ConsentPrompt& prompt, const ConsentRequest& request);

// Runs handle_host_session under a fresh session number and handles its
// failure: clears the ActiveSession record only when this session made it
// (without touching the session gate, so a viewer arriving meanwhile is
// served), reports "Σφάλμα συνεδρίας: {}" (not for a reset or an unexpected
// end) and returns the error. `slot` is given back once admission is decided.
Status session_thread(const std::shared_ptr<HostState>& host, TcpStream socket, const std::string& peer_address,
                      AdmissionSlot slot = {});
// Thread body for one accepted connection.
void serve_host_connection(std::shared_ptr<HostState> host, TcpStream socket, std::string peer_address,
                           AdmissionSlot slot = {});
// What the ID-server client runs for each relayed connection: session_thread
// with the peer address "μέσω internet" and the client's admission slot.
std::shared_ptr<const std::function<void(TcpStream, AdmissionSlot)>> relay_to_host_session(
    std::shared_ptr<HostState> host);
inline constexpr const char* RELAYED_PEER_ADDRESS = "μέσω internet";

// The accept loop over any source of connections; runs while keep_going()
// (checked before each accept) is true. On an accept failure it reports
// "Σφάλμα αποδοχής: {}" and pauses (timing.accept_retry_pause) before the
// next accept, so a broken listener does not spin. A connection beyond the
// host's direct_admission limit is closed at once, silently.
void run_accept_loop(const std::shared_ptr<HostState>& host, const std::function<Result<TcpStream>()>& accept,
                     const std::function<bool()>& keep_going);
// The accept loop on a listener; never returns.
[[noreturn]] void run_listener(std::shared_ptr<HostState> host, TcpListener listener);
// Thread body of the main window's listener.
[[noreturn]] void host_accept_thread(std::shared_ptr<HostState> host, TcpListener listener);
// Thread body of the agent's listener: binds 0.0.0.0:7821 (retrying every
// 5 s), starts `announcer` on a thread of its own when given, then accepts.
inline constexpr std::uint16_t AGENT_PORT = 7821;
[[noreturn]] void host_listener(std::shared_ptr<HostState> host, DeviceId id,
                                std::function<void(DeviceId id, std::uint16_t port)> announcer);

// Starts a thread; a thread that cannot be started ends the process.
template <class F>
std::thread start_thread(F&& body) {
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error&) {
        fatal("δεν ξεκίνησε νήμα");
    }
}
}  // namespace vantrel
