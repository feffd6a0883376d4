#include "host/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <variant>

#include "host/pointer_state.h"
#include "transport/crypto.h"
#include "ground/env.h"
#include "transport/protocol.h"
#include "transport/secure.h"
#include "transport/session_io.h"
#include "ground/text.h"

namespace vantrel {

namespace {

constexpr const char* kBuiltinWebHost = "vantrel.example";
constexpr const char* kExpectedHello = "αναμενόταν Hello";
constexpr const char* kExpectedAuth = "αναμενόταν Auth";
constexpr const char* kEncoderFailed = "ο H.264 encoder δεν ξεκίνησε";
constexpr const char* kScreenFailedNotice = "Η οθόνη δεν μπόρεσε να ξεκινήσει: ";
constexpr std::uint32_t kTrialWidth = 1280;
constexpr std::uint32_t kTrialHeight = 720;
// What h264_bitrate_for gives for 1280 x 720: 921,600 / 2,073,600 of 6,000,000, truncated.
constexpr std::uint32_t kTrialBitrate = 2'666'666;
constexpr std::uint32_t kLongPauseFrom = 4;  // wrong proofs counted before this one

enum class Outcome { Accepted, WrongPassword, TicketRefused, Refused };

struct Admission {
    Outcome outcome = Outcome::WrongPassword;
    std::string label;
    bool used_permanent = false;
    // Set by a valid call ticket or by a permanent password stored with no_prompt. It also spares
    // a later screen request the question, except in call mode.
    bool no_consent_needed = false;
};

// What the admission found out about the viewer.
struct Viewer {
    std::string name;  // untrimmed Hello name (before any ticket)
    std::string trimmed_name;
    std::optional<std::string> ticket;  // only in call mode
    std::uint8_t flags = 0;
    bool call_mode = false;
    bool screen_session = true;
    std::string address;
};

// Empty for a screen request; answer_screen_request() passes the same empty mode when a waiting
// session asks for the screen.
std::string consent_mode(const Viewer& v) { return v.screen_session ? std::string() : mode_name(v.flags); }

// What a ticket check hands back to the session that waits for it.
struct PendingTicketCheck {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    std::optional<std::string> caller;
};

// The caller's name when the check confirms the ticket within `deadline`;
// nothing when it refuses, fails or is late. The check runs on a thread of
// its own that keeps `place` until the check returns, so a web service that
// hangs keeps at most TICKET_CHECKS_IN_FLIGHT threads, never a session.
std::optional<std::string> check_ticket_in_time(const CallTicketCheck& check, const std::string& ticket, DeviceId id,
                                                AdmissionSlot place, Millis deadline) {
    if (!check) return std::nullopt;
    auto pending = std::make_shared<PendingTicketCheck>();
    start_thread([check, ticket, id, place = std::move(place), pending]() mutable {
        auto caller = check(ticket, id);
        place.release();
        {
            std::lock_guard lock(pending->mutex);
            pending->caller = std::move(caller);
            pending->answered = true;
        }
        pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, deadline, [&] { return pending->answered; })) return std::nullopt;
    return std::move(pending->caller);
}

// A SessionInfo left at its defaults is the answer to a wrong password or ticket; run() sets
// `accepted` for the others.
Status send_refusal(SecureChannel& ch) { return write_message(ch.writer, SessionInfo{}); }

// The proof rules, first match wins, then the consent question.
// `caller`: in call mode, what the ticket check gave.
Result<Admission> decide(HostState& host, SecureChannel& ch, const Viewer& v, const Auth& auth,
                         const Key32& nonce, bool strict, const std::optional<PermanentPassword>& perm,
                         const std::optional<std::string>& caller) {
    Admission a;
    const auto& proof = auth.proof;
    const auto& transcript = ch.transcript;
    bool admitted = false;
    if (v.call_mode) {
        if (!caller) {
            if (auto s = send_refusal(ch); !s) return fail(s.error());
            a.outcome = Outcome::TicketRefused;
            return a;
        }
        a.outcome = Outcome::Accepted;
        a.label = "«" + *caller + "» (" + v.address + ")";
        a.no_consent_needed = true;
        return a;
    }
    // An empty password is never a secret: it cannot stand for the
    // permanent password or the access code (it would open a strict host).
    if (perm && !perm->password.empty() &&
        verify_permanent_password_proof(proof, nonce, transcript, perm->password)) {
        host.wrong_password_count.store(0);
        a.used_permanent = true;
        a.no_consent_needed = perm->no_prompt;
        admitted = true;
    } else if (const std::string code = host_access_code(host);
               !code.empty() && verify_password_proof(proof, nonce, transcript, code)) {
        host.wrong_password_count.store(0);
        admitted = true;
    } else if (!strict && (!perm || verify_password_proof(proof, nonce, transcript, ""))) {
        admitted = true;
    }
    if (!admitted) {
        if (auto s = send_refusal(ch); !s) return fail(s.error());
        return a;  // WrongPassword
    }
    a.label = peer_label(v.name, v.address);

    if (a.no_consent_needed) {
        if (v.screen_session) host_notice(host, "Σύνδεση με τον μόνιμο κωδικό από " + a.label + ".");
        a.outcome = Outcome::Accepted;
        return a;
    }
    if (!host.has_consent_prompt()) {
        a.outcome = Outcome::Accepted;
        return a;
    }
    std::optional<MonoDuration> left;
    {
        std::lock_guard lock(host.consent_limiter_mutex);
        left = check_lockout(host.consent_limiter, v.name, v.address, host.timing.clock());
    }
    if (left) {
        host.on_status("Απορρίφθηκε αυτόματα αίτημα από " + a.label +
                       ": πολλά αιτήματα που δεν έγιναν δεκτά. Ξανά σε " + std::to_string(lockout_minutes(*left)) +
                       " λεπτά.");
        if (auto s = write_message(ch.writer, Rejected{}); !s) return fail(s.error());
        a.outcome = Outcome::Refused;
        return a;
    }
    const ConsentRequest request{v.trimmed_name, v.address, consent_mode(v), a.label};
    if (run_scoped_host_thread(host.consent_prompt, request)) {
        std::lock_guard lock(host.consent_limiter_mutex);
        clear_failures(host.consent_limiter, v.name, v.address);
        a.outcome = Outcome::Accepted;
        return a;
    }
    {
        std::lock_guard lock(host.consent_limiter_mutex);
        record_failure(host.consent_limiter, v.name, v.address, host.timing.clock());
    }
    if (auto s = write_message(ch.writer, Rejected{}); !s) return fail(s.error());
    a.outcome = Outcome::Refused;
    return a;
}

Result<ScreenCapturer> make_capturer(HostState& host, std::uint8_t monitor) {
    // The capture method is chosen first and handed to a substitute capturer too, so both paths
    // follow the same setting.
    const bool dxgi = host.hooks.dxgi_wanted ? host.hooks.dxgi_wanted() : use_dxgi_capture();
    if (host.hooks.make_capturer) return host.hooks.make_capturer(dxgi, monitor);
    return create_screen_capturer(dxgi, monitor);
}

// An encoder, or none when there is no encoder or it cannot be made (the
// error is dropped: the session falls back to tiles).
std::unique_ptr<FrameEncoder> make_encoder(HostState& host, std::uint32_t w, std::uint32_t h, std::uint32_t bitrate) {
    if (!host.hooks.create_h264_encoder) return nullptr;
    auto made = host.hooks.create_h264_encoder(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), bitrate);
    if (!made) return nullptr;
    return std::move(*made);
}

// Names the capture method the capturer itself reports, not the one make_capturer() was asked for.
std::string control_line(const std::string& label, std::uint8_t codec, const ScreenCapturer& cap) {
    return "⚠ Ο υπολογιστής ελέγχεται από " + label + " (" + (codec == SESSION_CODEC_H264 ? "H.264" : "πλακίδια") +
           ", λήψη " + (cap.dxgi_active() ? "DXGI" : "GDI") + ")";
}

// An admitted session from its SessionInfo to its clean-up.
class AdmittedSession {
public:
    AdmittedSession(std::shared_ptr<HostState> host, SecureChannel channel, TcpStream control, Viewer viewer,
                    Admission admission, SessionGate::Hold gate, std::uint64_t number)
        : number_(number),
          host_(std::move(host)),
          channel_(std::move(channel)),
          control_(std::move(control)),
          v_(std::move(viewer)),
          a_(std::move(admission)),
          gate_(std::move(gate)) {}

    // The early returns all come before the clipboard and receive threads start, so finish() is
    // skipped only while there is nothing to join. Keep it so when adding steps.
    Status run() {
        // The capturer first, so a failure is told before anything else.
        if (v_.screen_session) {
            auto cap = make_capturer(*host_, 0);
            if (!cap) {
                // A refusal here would read as a wrong password and make the
                // viewer forget a good saved one: say why instead.
                (void)write_message(channel_.writer, Notice{kScreenFailedNotice + cap.error().text});
                return fail(cap.error());
            }
            capturer_.emplace(std::move(*cap));
        }
        // H.264 only when the viewer asks for it and an encoder can be made.
        codec_ = SESSION_CODEC_TILES;
        const bool wants = host_->hooks.codec_wants_h264 && host_->hooks.codec_wants_h264();
        if ((v_.flags & HELLO_H264) && wants) {
            if (capturer_) {
                const auto w = static_cast<std::uint32_t>(capturer_->width());
                const auto h = static_cast<std::uint32_t>(capturer_->height());
                // Made at the captured size and before SessionInfo goes out: if it fails, codec_
                // is still tiles and the viewer is told the truth.
                encoder_ = make_encoder(*host_, w, h, h264_bitrate_for(w, h));
                if (encoder_) codec_ = SESSION_CODEC_H264;
            } else if (make_encoder(*host_, kTrialWidth, kTrialHeight, kTrialBitrate)) {
                // With no screen yet, an encoder of the trial size was made and dropped at once,
                // just to learn which codec to announce. h264_wanted_ then binds a later screen to
                // H.264.
                codec_ = SESSION_CODEC_H264;
                h264_wanted_ = true;
            }
        }
        // The acceptance with the picture size and what this session offers.
        pointer_highlight.store(false);
        SessionInfo info;
        info.accepted = true;
        info.width = capturer_ ? static_cast<std::uint32_t>(capturer_->width()) : 0;
        info.height = capturer_ ? static_cast<std::uint32_t>(capturer_->height()) : 0;
        info.features = FEATURE_FRAMES_SHOWN;
        // The viewer's wishes are echoed as the same bits, so audio, for one, is confirmed only
        // where Hello asked for it.
        std::uint8_t flags = codec_ | (v_.flags & HELLO_AUDIO);
        // Needs entry by the permanent password as well as the viewer's wish; an access code or an
        // empty password does not bring this flag.
        if ((v_.flags & HELLO_REMEMBER_PASSWORD) && a_.used_permanent) flags |= SESSION_REMEMBER_PASSWORD;
        if (v_.screen_session)
            flags |= v_.flags & (HELLO_POINTER_HIGHLIGHT | HELLO_MONITOR_LIST);
        else
            flags |= (v_.flags & HELLO_MONITOR_LIST) | SESSION_NOT_SCREEN;
        info.flags = flags;
        if (auto s = write_message(channel_.writer, info); !s) return fail(s.error());

        // The session becomes the active one the host shows and can end.
        if (!v_.call_mode) {
            // The host's record gets a clone of its own, while control_ stays here for finish().
            auto dup = control_.try_clone();
            if (!dup) return fail(dup.error());
            {
                std::lock_guard lock(host_->active_session_mutex);
                host_->active_session.reset();
                host_->active_session.emplace(ActiveSession{std::move(*dup), a_.label, number_});
            }
            post_event();
            host_->on_status(capturer_ ? control_line(a_.label, codec_, *capturer_)
                                       : "Συνδέθηκε " + a_.label + " χωρίς οθόνη (chat, αρχεία, κλήση).");
        }
        // The shared values, the writer and the threads of the session.
        values_ = std::make_shared<SessionValues>(v_.screen_session);
        // From here the writing half belongs to writer_, which the session's threads share;
        // channel_.writer has been moved from and must not be used again.
        writer_ = session_writer_new(std::move(channel_.writer));
        if (!v_.call_mode) {
            std::lock_guard lock(host_->session_writer_mutex);
            host_->session_writer = writer_;
        }
        host_notice(*host_, "Συνδέθηκε " + a_.label + ".");
        clipboard_ = std::make_shared<ClipboardQueue>();
        display_ = std::make_shared<ScreenGatedDisplay>(
            host_->hooks.display_settings ? host_->hooks.display_settings() : system_display_settings(), values_);
        if (v_.screen_session) start_clipboard();
        start_receive();

        // The result is kept until finish() has joined the threads. Returning straight from here
        // would destroy joinable std::thread members, which terminates the process.
        Status result = v_.screen_session ? stream() : wait_then_stream();
        finish();
        // A viewer that closed the connection or fell silent ended the session in an ordinary way,
        // so the caller sees success.
        if (!result && is_ordinary_close(result.error())) return {};
        return result;
    }

private:
    void post_event() {
        if (!host_->post_session_event) return;
        SessionEvent ev{strip_guillemets(a_.label), v_.screen_session ? std::string("screen") : mode_name(v_.flags),
                        a_.used_permanent ? "permanent" : "password"};
        // Runs detached so that a slow poster does not hold up the session. The thread owns its
        // copies of the poster and the event and needs nothing from this object.
        start_thread([poster = host_->post_session_event, ev = std::move(ev)]() mutable { poster(std::move(ev)); })
            .detach();
    }

    // Clipboard sharing belongs to a shown screen: started with it, never
    // for a files, chat or call peer.
    void start_clipboard() {
        // The joinable test makes a second call do nothing: assigning over a joinable std::thread
        // would terminate the process.
        if (clipboard_thread_.joinable() || v_.call_mode) return;
        ClipboardInputs in{clipboard_, values_, writer_};
        clipboard_thread_ = start_thread(
            [hook = host_->hooks.clipboard_thread, in = std::move(in)]() mutable { hook(std::move(in)); });
    }

    void start_receive() {
        ReceiveLoopInputs in;
        // The reading half moves into the loop, so from here on the receive thread is the one that
        // reads the channel.
        in.reader = std::move(channel_.reader);
        in.peer_label = a_.label;
        in.values = values_;
        in.writer = writer_;
        in.clipboard = clipboard_;
        // A session of the `call` command carries only the call: no chat
        // texts and no files.
        if (!v_.call_mode) {
            // May be null on a host without a chat sink; the notice function below then holds an
            // empty sink and drops its text, while file transfers still work.
            const ChatSink* sink = host_->chat_sink.get();
            if (sink) in.handlers.chat_sink = *sink;
            if (host_->hooks.session_files) {
                auto notice = [sink = sink ? *sink : ChatSink()](const std::string& text) {
                    if (sink) sink(CHAT_KIND_NOTICE, text);
                };
                in.handlers.file_message = host_->hooks.session_files(writer_, std::move(notice));
            }
        }
        if (host_->make_session_calls) {
            // Held weakly, so callbacks kept by the call side do not keep the host state alive.
            // Once it is gone, notices are dropped and calls are not accepted.
            std::weak_ptr<HostState> host = host_;
            calls_ = host_->make_session_calls(SessionCallContext{
                [writer = writer_](const Message& m) { (void)writer->send(m); },
                [host](const std::string& text) {
                    if (auto h = host.lock()) host_notice(*h, text);
                },
                [host] {
                    auto h = host.lock();
                    return h && h->accepts_calls.load();
                }});
            in.handlers.call_message = calls_.on_message;
            in.handlers.call_ringing = calls_.ringing;
        }
        in.injector = host_->hooks.input_injector ? host_->hooks.input_injector() : system_input_injector();
        in.display = display_;
        receive_thread_ = start_thread(
            [hook = host_->hooks.receive_loop, in = std::move(in), values = values_]() mutable {
                hook(std::move(in));
                // Set here as well as by host_receive_loop, so a substitute hook that returns
                // without setting it still ends wait_then_stream().
                values->stop.store(true);
            });
    }

    // A files, chat or call session waits for a screen request or the end.
    Status wait_then_stream() {
        const SessionTiming& t = host_->timing;
        MonoTime last_keepalive = t.clock();
        for (;;) {
            // exchange takes the request and clears it in one step: several requests between two
            // polls are answered once, and one that comes after a refusal is answered anew.
            if (values_->screen_requested.exchange(false)) {
                auto started = answer_screen_request();
                // An error means that the viewer could not be reached and ends the session; a
                // plain false goes on waiting.
                if (!started) return fail(started.error());
                if (*started) return stream();
            }
            // A waiting session may have nothing else to send. The period counts from the last
            // KeepAlive and is looked at once per poll, so the real gap can be longer by about one
            // wait_poll.
            if (t.clock() - last_keepalive >= t.keepalive_period) {
                if (auto s = writer_->send(KeepAlive{}); !s) return s;
                last_keepalive = t.clock();
            }
            t.pause(t.wait_poll);
            // Checked after the pause, so the end is noticed about one wait_poll late at most, and
            // a screen request still pending then goes unanswered.
            if (values_->stop.load()) return {};
        }
    }

    // True when the screen now streams; false to keep waiting.
    Result<bool> answer_screen_request() {
        // A call placed with the `call` command was never asked about: it
        // never gets the screen.
        bool allowed = false;
        if (!v_.call_mode) {
            // An entry that needed no consent covers the screen too. Others are asked again,
            // because a yes to chat or files was not a yes to the screen; the empty mode marks the
            // request as one for the screen.
            allowed = a_.no_consent_needed || !host_->has_consent_prompt() ||
                      run_scoped_host_thread(host_->consent_prompt,
                                             ConsentRequest{v_.trimmed_name, v_.address, std::string(), a_.label});
        }
        if (!allowed) {
            // A refusal, like a capturer that fails below, costs the viewer just the screen: a
            // Notice says why and the session goes on.
            if (auto s = writer_->send(Notice{SCREEN_REFUSED_NOTICE}); !s) return fail(s.error());
            return false;
        }
        // The monitor the viewer asked for; a session that begins with the screen starts on
        // monitor 0 in run().
        auto cap = make_capturer(*host_, values_->requested_monitor.load());
        if (!cap) {
            if (auto s = writer_->send(Notice{kScreenFailedNotice + cap.error().text}); !s) return fail(s.error());
            return false;
        }
        capturer_.emplace(std::move(*cap));
        const auto w = static_cast<std::uint32_t>(capturer_->width());
        const auto h = static_cast<std::uint32_t>(capturer_->height());
        // Made anew for the real picture size and its bitrate. A failure is left for stream() to
        // report.
        if (h264_wanted_) encoder_ = make_encoder(*host_, w, h, h264_bitrate_for(w, h));
        // This session's SessionInfo carried 0 x 0, so the real size has to reach the viewer
        // before the first frame.
        if (auto s = writer_->send(ScreenSize{w, h}); !s) {
            capturer_.reset();
            return fail(s.error());
        }
        host_->on_status(control_line(a_.label, codec_, *capturer_));
        values_->screen_active.store(true);
        start_clipboard();
        return true;
    }

    Status stream() {
        // Tiles are no way out here: SessionInfo has already announced H.264. A session that began
        // with the screen leaves h264_wanted_ false and passes.
        if (h264_wanted_ && !encoder_) return fail(ErrorKind::Other, kEncoderFailed);
        EncoderFactory factory;
        // Must be decided before encoder_ is moved away below. A session with tiles passes an
        // empty factory.
        if (encoder_) factory = host_->hooks.create_h264_encoder;
        return host_->hooks.screen_stream(*capturer_, *writer_, *values_, (v_.flags & HELLO_MONITOR_LIST) != 0,
                                          std::move(encoder_), std::move(factory));
    }

    // Ends the session's threads and records, with the display mode restored
    // only once the receive thread (the one that changes it) has ended, so it
    // cannot be changed again after.
    void finish() {
        if (!v_.call_mode) {
            std::lock_guard lock(host_->session_writer_mutex);
            // Cleared only while it is still this session's writer, so one that another session
            // has set stays.
            if (host_->session_writer == writer_) host_->session_writer.reset();
        }
        pointer_highlight.store(false);
        // The flag goes first, then the shutdown: a thread woken by the closed connection already
        // finds `stop` set. Both have to precede the joins, or a receive thread waiting in a read
        // would hold them up until its time-out.
        values_->stop.store(true);
        control_.shutdown();
        if (clipboard_thread_.joinable()) clipboard_thread_.join();
        if (receive_thread_.joinable()) receive_thread_.join();
        // After the receive thread has been joined, so the loop can hand no more call messages to
        // a finished call.
        if (calls_.finish) calls_.finish();
        if (values_->feedback.display_mode_changed.load()) {
            display_->restore_at_end();
            values_->feedback.display_mode_changed.store(false);
        }
        if (!v_.call_mode) {
            {
                std::lock_guard lock(host_->active_session_mutex);
                host_->active_session.reset();
            }
            host_->on_status("Η σύνδεση με " + a_.label + " έκλεισε. Σε αναμονή.");
            host_notice(*host_, "Η σύνδεση έκλεισε.");
            // Released after active_session is cleared. The other way round, the next session
            // could publish its record and lose it to the reset above.
            gate_.release();
        }
        encoder_.reset();
        capturer_.reset();
    }

    const std::uint64_t number_;
    std::shared_ptr<HostState> host_;
    SecureChannel channel_;
    // A clone of the socket under channel_, kept because the channel's halves are moved away;
    // finish() ends the connection through it.
    TcpStream control_;
    Viewer v_;
    Admission a_;
    // Taken at admission and held until finish() releases it; empty for a call with a ticket,
    // which takes no gate.
    SessionGate::Hold gate_;
    // Empty until the screen is shown: from the start of a screen session, or from a granted
    // request in the others.
    std::optional<ScreenCapturer> capturer_;
    // Empty with tiles, and again once stream() has moved it into the streaming hook.
    std::unique_ptr<FrameEncoder> encoder_;
    std::uint8_t codec_ = SESSION_CODEC_TILES;
    bool h264_wanted_ = false;  // a trial encoder worked: a later screen wants H.264
    std::shared_ptr<SessionValues> values_;
    std::shared_ptr<SessionWriter> writer_;
    std::shared_ptr<ClipboardQueue> clipboard_;
    std::shared_ptr<ScreenGatedDisplay> display_;
    SessionCalls calls_;
    std::thread clipboard_thread_;
    std::thread receive_thread_;
};

}  // namespace

std::string download_page_url() {
    auto web = get_env("KIVRA_WEB");
    // An empty variable counts as unset. The value is a bare host name, as the scheme and the path
    // are added here.
    const std::string host = (web && !web->empty()) ? *web : kBuiltinWebHost;
    return "https://" + host + "/download";
}

// 0x0C gives "call", 0x08 "files", and 0x04 alone or 0 "chat". Callers look at screen_session
// first, since a screen session has no such mode.
std::string mode_name(std::uint8_t hello_flags) {
    const bool call = (hello_flags & 0x04) != 0;
    const bool files = (hello_flags & 0x08) != 0;
    if (call && files) return "call";
    if (files) return "files";
    return "chat";
}

std::uint32_t h264_bitrate_for(std::uint32_t width, std::uint32_t height) {
    // 6 Mbit/s for 1920 x 1080, scaled by area: 1280 x 720 gives 2,666,666. 800 x 600 comes to
    // 1,388,888 and is raised to 1,500,000; 3840 x 2160 comes to 24,000,000 and is cut to
    // 20,000,000.
    const double raw = static_cast<double>(width) * static_cast<double>(height) / 2'073'600.0 * 6'000'000.0;
    // Capped before the cast, because converting a double beyond the range of uint32_t is
    // undefined behaviour.
    const double capped = std::min(raw, 4294967295.0);
    const auto truncated = static_cast<std::uint32_t>(capped);
    return std::clamp<std::uint32_t>(truncated, 1'500'000, 20'000'000);
}

// Kinds that mean the connection ended or went silent. run() turns them into success after the
// clean-up; other kinds reach its caller as errors.
bool is_ordinary_close(const Error& e) {
    switch (e.kind) {
        case ErrorKind::Reset:
        case ErrorKind::Aborted:
        case ErrorKind::NotConnected:
        case ErrorKind::TimedOut: return true;
        default: return false;
    }
}

Status handle_host_session(const std::shared_ptr<HostState>& host, TcpStream socket, const std::string& peer_address,
                           SessionStart start) {
    const SessionTiming& timing = host->timing;
    // One deadline for everything up to the proof: a per-read time-out
    // would let a peer that sends a byte now and then hold the session gate
    // (and every real viewer out) for as long as it likes.
    const auto deadline = std::chrono::steady_clock::now() + timing.admission_read_timeout;
    if (auto s = socket.set_nodelay(true); !s) return s;
    auto dup = socket.try_clone();
    if (!dup) return fail(dup.error());
    TcpStream control = std::move(*dup);
    if (auto s = control.set_read_timeout(timing.admission_read_timeout); !s) return s;

    TcpEndpoint greeting_source(std::move(socket));
    greeting_source.set_read_deadline(deadline);
    auto viewer_key = host_read_greeting(greeting_source);
    if (!viewer_key) return fail(viewer_key.error());
    auto made = host_answer_greeting(std::move(greeting_source.stream()), *host->identity, *viewer_key);
    if (!made) return fail(made.error());
    SecureChannel channel = std::move(*made);
    TcpEndpoint* incoming = channel.reader.endpoint();
    if (incoming) incoming->set_read_deadline(deadline);
    channel.reader.set_record_limit(ADMISSION_MAX_RECORD);

    auto first = read_message(channel.reader, ADMISSION_MAX_PAYLOAD);
    if (!first) return fail(first.error());
    const Hello* hello = std::get_if<Hello>(&*first);
    if (!hello) return fail(ErrorKind::InvalidData, kExpectedHello);
    if (hello->version != PROTOCOL_VERSION) {
        return fail(ErrorKind::Other, "ο άλλος υπολογιστής έχει διαφορετική έκδοση Vantrel (" +
                                          std::to_string(hello->version) + ", εδώ " +
                                          std::to_string(PROTOCOL_VERSION) +
                                          ") — ενημερώστε και τους δύο από το " + download_page_url());
    }
    // Who asks and for what; a call ticket rides after the name.
    Viewer v;
    v.flags = hello->flags;
    v.address = peer_address;
    v.screen_session = (v.flags & HELLO_NOT_SCREEN) == 0;
    v.name = hello->name;
    const bool call_kind = !v.screen_session && (v.flags & HELLO_KIND_MASK) == HELLO_KIND_CALL;
    if (const auto at = v.name.find(CALL_TICKET_SEPARATOR); at != std::string::npos) {
        if (call_kind) v.ticket = v.name.substr(at + CALL_TICKET_SEPARATOR.size());
        v.name.resize(at);
    }
    v.call_mode = v.ticket.has_value();
    v.trimmed_name = std::string(trim_white_space(v.name));
    // One session at a time, except for calls placed by the call command,
    // which wait for the web service instead: only a few at once.
    SessionGate::Hold gate;
    AdmissionSlot ticket_place;
    if (v.call_mode) {
        ticket_place = host->ticket_checks.try_take("");
        if (!ticket_place.held()) return fail(ErrorKind::Reset, BUSY_TEXT);
    } else {
        gate = host->session_gate.try_take();
        if (!gate.held()) return fail(ErrorKind::Reset, BUSY_TEXT);
    }
    Key32 nonce{};
    random_bytes(nonce);
    const bool strict = host->strict_access.load();
    std::optional<PermanentPassword> perm;
    {
        std::lock_guard lock(host->permanent_password_mutex);
        perm = host->permanent_password;
    }
    // The challenge tells which proofs this host accepts.
    AuthChallenge challenge;
    challenge.nonce = nonce;
    challenge.flags = CHALLENGE_BASE | (strict ? CHALLENGE_MAX_SECURITY : 0) | (perm ? CHALLENGE_PERMANENT_PASSWORD : 0);
    if (auto s = write_message(channel.writer, challenge); !s) return s;
    auto second = read_message(channel.reader, ADMISSION_MAX_PAYLOAD);
    if (!second) return fail(second.error());
    const Auth* auth = std::get_if<Auth>(&*second);
    if (!auth) return fail(ErrorKind::InvalidData, kExpectedAuth);
    // The proof is in: consent keeps its own time, and an admitted peer may
    // send full-size records.
    if (incoming) incoming->set_read_deadline(std::nullopt);
    channel.reader.set_record_limit(MAX_RECORD_PLAINTEXT);

    std::optional<std::string> caller;
    if (v.call_mode) {
        // The wait is the web service's, bounded by the ticket places: it
        // holds no admission place that viewers need.
        start.slot.release();
        caller = check_ticket_in_time(host->verify_call_ticket, *v.ticket, host->identity->device_id(),
                                      std::move(ticket_place), timing.ticket_check_deadline);
    }
    auto decided = decide(*host, channel, v, *auth, nonce, strict, perm, caller);
    if (perm) secure_wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(perm->password.data()),
                                                  perm->password.size()));
    if (!decided) return fail(decided.error());
    start.slot.release();  // admitted or refused: no longer in admission
    // Before the outcome is acted on, so also before a wrong-password pause.
    // Admission is over: the session's own read and write time-outs.
    if (auto s = control.set_read_timeout(timing.read_timeout); !s) return s;
    if (auto s = control.set_write_timeout(timing.write_timeout); !s) return s;
    switch (decided->outcome) {
        case Outcome::WrongPassword: {
            const std::uint32_t n = host->wrong_password_count.fetch_add(1);
            host->on_status("Απορρίφθηκε σύνδεση (" + peer_address + "): λάθος κωδικός.");
            timing.pause(n < kLongPauseFrom ? timing.wrong_password_pause : timing.wrong_password_long_pause);
            return {};  // the gate is released only after the pause
        }
        case Outcome::TicketRefused:
            // A ticket is no secret of this computer's: guessing one tells
            // nothing about the code, so it does not add to the pauses that
            // protect the code.
            host->on_status("Απορρίφθηκε σύνδεση (" + peer_address + "): λάθος κωδικός.");
            return {};
        case Outcome::Refused:
            host->on_status("Απορρίψατε τη σύνδεση από " + decided->label + ".");
            return {};
        case Outcome::Accepted: break;
    }
    AdmittedSession session(host, std::move(channel), std::move(control), std::move(v), std::move(*decided),
                            std::move(gate), start.number);
    return session.run();
}

}  // namespace vantrel
