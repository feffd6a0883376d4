#include "host/session_support.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "host/consent.h"
#include "transport/identity.h"

namespace vantrel::host_testing {

void Lines::add(std::string s) {
    std::lock_guard lock(m_);
    v_.push_back(std::move(s));
}
// Hands out a copy, so a test can walk the lines while session threads go on adding.
std::vector<std::string> Lines::all() const {
    std::lock_guard lock(m_);
    return v_;
}
std::size_t Lines::size() const {
    std::lock_guard lock(m_);
    return v_.size();
}

namespace {

// Duplication fails and the GDI grab succeeds, so a capturer built on this device works through
// GDI, as the status lines the tests expect say.
class FakeDevice final : public CaptureDevice {
public:
    Status start_duplication() override { return fail(ErrorKind::Unsupported, "no duplication"); }
    Result<DxgiGrab> grab_duplication(std::uint32_t) override { return fail(ErrorKind::Unsupported, "none"); }
    void drop_duplication() override {}
    bool grab_gdi() override { return true; }
    // The width is widened before the multiplication, so the product is not formed in 32 bits on a
    // 64-bit build.
    void finish_frame(Frame& out) override { out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0); }
};

class NoEncoder final : public FrameEncoder {
public:
    Result<std::vector<EncodedPacket>> encode(const Frame&, bool, std::uint32_t) override { return std::vector<EncodedPacket>{}; }
    Status set_bitrate(std::uint32_t) override { return {}; }
};

class NoInjector final : public InputInjector {
public:
    void send(std::span<const InputEvent>) override {}
};

// The secret is fixed (bytes 1, 8, 15 and so on), so each harness presents the same identity.
std::shared_ptr<const Identity> test_identity() {
    Key32 secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return std::make_shared<const Identity>(identity_from_secret(secret));
}

}  // namespace

ScreenCapturer fake_capturer(std::int32_t width, std::int32_t height) {
    return ScreenCapturer(std::make_unique<FakeDevice>(), MonitorRect{0, 0, width, height, true}, 0, 1, false);
}

std::vector<DisplayMode> FakeDisplay::modes() { return {{1920, 1080, 32}, {1280, 720, 32}}; }
// Notes the new width alone and reports 0, which set_resolution answers with its success notice.
std::int32_t FakeDisplay::change(ModeSize size, bool) {
    std::lock_guard lock(m);
    log.push_back("change " + std::to_string(size.width));
    return 0;
}
// Adds " after receive" when the receive loop had already returned, which is how a test sees the
// clean-up order. Without a flag to look at it notes a plain "restore".
void FakeDisplay::restore() {
    std::lock_guard lock(m);
    log.push_back(std::string("restore") + (restore_sees && restore_sees->load() ? " after receive" : ""));
}
ModeSize FakeDisplay::current() { return {1920, 1080}; }
std::vector<std::string> FakeDisplay::entries() {
    std::lock_guard lock(m);
    return log;
}

Harness::Harness(HarnessOptions o) : options_(std::move(o)) {
    display->restore_sees = &receive_returned;
    // Port 0 lets the system pick a free port; local_port reads it back for connect.
    auto bound = TcpListener::bind("127.0.0.1", 0);
    if (!bound) ADD_FAILURE() << bound.error().text;
    listener_ = std::move(*bound);
    port_ = listener_.local_port();

    HostOptions ho;
    ho.on_status = [this](const std::string& s) { status.add(s); };
    ho.identity = test_identity();
    ho.access_code = options_.access_code;
    ho.strict_access = options_.strict;
    if (options_.prompt == PromptKind::Window) {
        // The real consent window, answered by the test through its controls.
        ho.consent_prompt = [this, real = consent_prompt_closure()](const ConsentRequest& r) {
            ++prompt_calls;
            {
                // The lock ends before the real prompt runs: that call lasts until somebody
                // answers, and the test may need prompt_requests in the meantime.
                std::lock_guard lock(prompt_mutex);
                prompt_requests.push_back(r);
            }
            return real(r);
        };
    } else if (options_.prompt != PromptKind::None) {
        prompt_answer = options_.prompt == PromptKind::Yes;
        // The answer is read at each question, so a test can admit a viewer and then refuse its
        // later screen request.
        ho.consent_prompt = [this](const ConsentRequest& r) {
            ++prompt_calls;
            std::lock_guard lock(prompt_mutex);
            prompt_requests.push_back(r);
            return prompt_answer.load();
        };
    }
    ho.verify_call_ticket = [this](const std::string& ticket, DeviceId) -> std::optional<std::string> {
        std::lock_guard lock(prompt_mutex);
        tickets_checked.push_back(ticket);
        // ticket_caller may itself be empty, and then even "good-ticket" is turned down like an
        // unknown one.
        if (ticket == "good-ticket") return options_.ticket_caller;
        return std::nullopt;
    };
    ho.post_session_event = [this](SessionEvent e) { events.add(e.who + "|" + e.what + "|" + e.how); };

    SessionHooks& k = ho.hooks;
    k.send_file = [this](std::string path, std::shared_ptr<SessionWriter> writer, std::uint32_t number,
                         std::function<void(const std::string&)>) {
        if (writer) files_sent.add(path + "|" + std::to_string(number));
    };
    // The handler does nothing but is not empty, because receive_loop reports receive_had_files
    // from whether a function is set.
    k.session_files = [](std::shared_ptr<SessionWriter>, std::function<void(const std::string&)>) {
        return std::function<void(const Message&)>([](const Message&) {});
    };
    k.receive_loop = [this](ReceiveLoopInputs in) {
        receive_had_files = static_cast<bool>(in.handlers.file_message);
        receive_had_chat = static_cast<bool>(in.handlers.chat_sink);
        // Set after the two flags above, so a test that has seen it may read them.
        receive_inputs_seen = true;
        for (;;) {
            auto m = read_message(in.reader);
            // A failed read ends the loop just as a Bye does, so a closed or timed-out connection
            // also lets the session finish.
            if (!m || std::holds_alternative<Bye>(*m)) break;
            if (std::holds_alternative<ScreenRequest>(*m)) in.values->screen_requested = true;
            if (auto* r = std::get_if<SetResolution>(&*m)) {
                const std::string text = set_resolution(*in.display, in.values->feedback, r->width, r->height);
                (void)in.writer->send(Notice{text});
            }
        }
        // Give a wrong clean-up order the chance to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Set last, after the sleep: a restore that did not wait for this thread finds it still
        // false.
        receive_returned = true;
    };
    k.clipboard_thread = [this](ClipboardInputs in) {
        ++clipboard_starts;
        while (!in.values->stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // Sends a single FrameEnd, so the viewer can tell that streaming began, then idles until the
    // session sets stop.
    k.screen_stream = [this](ScreenCapturer&, SessionWriter& writer, SessionValues& values, bool,
                             std::unique_ptr<FrameEncoder> encoder, EncoderFactory make) -> Status {
        ++stream_runs;
        stream_had_encoder = encoder != nullptr && static_cast<bool>(make);
        if (auto s = writer.send(FrameEnd{}); !s) return s;
        while (!values.stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return {};
    };
    k.make_capturer = [this](bool, std::uint8_t) -> Result<ScreenCapturer> {
        if (options_.capture_fails) return fail(ErrorKind::Other, "αποτυχία δημιουργίας bitmap για λήψη οθόνης");
        return fake_capturer(1920, 1080);
    };
    k.dxgi_wanted = [] { return false; };
    k.codec_wants_h264 = [this] { return options_.codec_wants_h264; };
    k.create_h264_encoder = [this](std::int32_t w, std::int32_t h,
                                   std::uint32_t) -> Result<std::unique_ptr<FrameEncoder>> {
        // The trial is told by its size alone. The fake screen is 1920×1080, so the two cases
        // cannot be confused.
        const bool trial = w == 1280 && h == 720;
        if (trial ? options_.trial_encoder_works : options_.screen_encoder_works)
            return std::unique_ptr<FrameEncoder>(std::make_unique<NoEncoder>());
        return fail(ErrorKind::Other, "no encoder");
    };
    if (options_.system_encoder) k.create_h264_encoder = system_session_hooks().create_h264_encoder;
    k.display_settings = [this] { return display; };
    k.input_injector = [] { return std::shared_ptr<InputInjector>(std::make_shared<NoInjector>()); };

    // Copied first and then partly overwritten: the time-outs a test chose survive, but its
    // wait_poll, sleep and now do not.
    ho.timing = options_.timing;
    ho.timing.wait_poll = Millis(5);
    ho.timing.sleep = [this](Millis d) {
        // Just the 5 ms wait poll really sleeps. Other pauses are logged and return at once, so a
        // 2000 ms penalty becomes the line "2000" and costs no time.
        if (d != Millis(5)) {
            pauses.add(std::to_string(d.count()));
            return;
        }
        std::this_thread::sleep_for(d);
    };
    // The clock starts at 1000 s and stands still until a test adds to clock_seconds.
    ho.timing.now = [this] { return MonoTime{} + std::chrono::seconds(clock_seconds.load()); };
    // Runs after the fakes are in place and before the options move into the host, so what it sets
    // wins.
    if (options_.plug) options_.plug(ho);
    host = host_state_new(std::move(ho));
    host->chat_sink.set([this](std::uint8_t kind, const std::string& text) {
        notices.add(std::to_string(kind) + ":" + text);
    });
    if (options_.permanent) host_set_permanent_password(*host, options_.permanent);
}

Harness::~Harness() = default;

// The accept runs on the new thread, so the caller can connect afterwards. That thread reads host
// once a connection is in, so a test that swaps the host does it before opening the viewer. The
// future comes from std::async: destroying it waits for the session.
std::future<Status> Harness::serve_one(const std::string& peer_address, AdmissionSlot slot) {
    return std::async(std::launch::async, [this, peer_address, slot = std::move(slot)]() mutable -> Status {
        auto s = listener_.accept();
        if (!s) return fail(s.error());
        return session_thread(host, std::move(*s), peer_address, std::move(slot));
    });
}

Trickler::Trickler(TcpStream& socket, std::vector<std::uint8_t> bytes, Millis gap) {
    thread_ = std::thread([this, &socket, bytes = std::move(bytes), gap] {
        for (std::uint8_t b : bytes) {
            if (stop_.load()) return;
            if (!socket.write_all(std::span<const std::uint8_t>(&b, 1))) return;
            ++sent_;
            std::this_thread::sleep_for(gap);
        }
    });
}

// The stop flag is looked at between bytes, so the join can take about one gap.
Trickler::~Trickler() {
    stop_ = true;
    thread_.join();
}

// The length is little-endian and counts 16 bytes more than the plaintext: 1000 gives 1016, sent
// as F8 03 00 00, and 1020 bytes in total.
std::vector<std::uint8_t> endless_record(std::uint32_t plaintext) {
    std::vector<std::uint8_t> out(4 + plaintext + 16, 0);
    const std::uint32_t len = plaintext + 16;
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
    return out;
}

TcpStream Harness::connect() {
    auto s = TcpStream::connect("127.0.0.1", port_, Millis(3000));
    if (!s) ADD_FAILURE() << s.error().text;
    (void)s->set_read_timeout(options_.viewer_read_timeout);
    return std::move(*s);
}

Viewer Viewer::open(Harness& h, const std::string& peer_address, AdmissionSlot slot) {
    Viewer v;
    v.host_result = h.serve_one(peer_address, std::move(slot));
    auto ch = client_handshake(h.connect(), false, 0);
    if (!ch) {
        ADD_FAILURE() << ch.error().text;
    } else {
        v.channel.emplace(std::move(*ch));
    }
    return v;
}

// Closing comes first: it makes the host's pending read fail, so the session ends. Waiting first
// could last until the host's read time-out. The future is no longer valid once wait_host has
// taken its result.
Viewer::~Viewer() {
    channel.reset();
    if (host_result.valid()) host_result.wait();
}

Status Viewer::hello(std::uint8_t flags, const std::string& name, std::uint16_t version) {
    return write_message(channel->writer, Hello{version, flags, name});
}

Result<AuthChallenge> Viewer::challenge() {
    auto m = read_message(channel->reader);
    if (!m) return fail(m.error());
    auto* c = std::get_if<AuthChallenge>(&*m);
    if (!c) return fail(ErrorKind::InvalidData, "not a challenge");
    last_challenge = *c;
    return *c;
}

// The proof is bound to the nonce and to this channel's transcript, so challenge() must have
// succeeded before.
Status Viewer::auth(const std::string& password) {
    Auth a;
    a.proof = password_proof(password, last_challenge->nonce, channel->transcript);
    return write_message(channel->writer, a);
}

Result<Message> Viewer::next() { return read_message(channel->reader); }

Status Viewer::send(const Message& m) { return write_message(channel->writer, m); }

Status Viewer::bye_and_wait() {
    (void)send(Bye{});
    channel.reset();
    return wait_host();
}

// get() uses the future up, so the result can be fetched once. After a time-out the future stays
// valid and the destructor waits on.
Status Viewer::wait_host() {
    if (host_result.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return fail(ErrorKind::TimedOut, "the host session did not end");
    return host_result.get();
}

// A failure at any step ends the exchange and is returned as the error in reply; until the
// challenge has arrived, the challenge field keeps its default.
Attempt attempt(Viewer& v, std::uint8_t flags, const std::string& name, const std::string& password) {
    Attempt a;
    if (auto s = v.hello(flags, name); !s) {
        a.reply = fail(s.error());
        return a;
    }
    auto c = v.challenge();
    if (!c) {
        a.reply = fail(c.error());
        return a;
    }
    a.challenge = *c;
    if (auto s = v.auth(password); !s) {
        a.reply = fail(s.error());
        return a;
    }
    a.reply = v.next();
    return a;
}

}  // namespace vantrel::host_testing
