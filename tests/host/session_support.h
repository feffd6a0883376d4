// A host with fakes for everything around a session (capture, prompt,
// clock, sleep, the receive and clipboard threads, the streaming loop) and a
// scripted viewer that talks to it over loopback with our own client code.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/session.h"
#include "transport/session_io.h"

namespace vantrel::host_testing {

inline constexpr const char* kAccessCode = "12345678";
inline constexpr const char* kPermanent = "Μόνιμος-κωδικός-9";

// Lines collected from several threads.
class Lines {
public:
    void add(std::string s);
    std::vector<std::string> all() const;
    std::size_t size() const;

private:
    mutable std::mutex m_;
    std::vector<std::string> v_;
};

enum class PromptKind { None, Yes, No, Window };  // Window: the real consent window

struct HarnessOptions {
    bool strict = true;
    std::optional<PermanentPassword> permanent;
    PromptKind prompt = PromptKind::None;
    std::string access_code = kAccessCode;
    bool capture_fails = false;
    bool codec_wants_h264 = false;
    bool screen_encoder_works = false;  // width/height other than the trial's
    bool trial_encoder_works = false;   // 1280x720
    bool system_encoder = false;        // the program's own encoder factory instead of the two above
    std::optional<std::string> ticket_caller;  // what the ticket check answers for "good-ticket"
    // Last say over the host's options (e.g. the real ticket check and
    // event poster in place of the fakes).
    std::function<void(HostOptions&)> plug;
    SessionTiming timing{};  // sleep and now are replaced by the harness's own
    Millis viewer_read_timeout{20000};  // how long the scripted viewer waits for each read
};

// A display that notes what is done to it.
class FakeDisplay final : public DisplaySettings {
public:
    std::vector<DisplayMode> modes() override;
    std::int32_t change(ModeSize size, bool keep_frequency) override;
    void restore() override;
    ModeSize current() override;
    std::vector<std::string> entries();
    std::atomic<bool>* restore_sees = nullptr;  // noted with each restore

private:
    std::mutex m;
    std::vector<std::string> log;
};

// A host whose outside world is fake.
class Harness {
public:
    explicit Harness(HarnessOptions o = {});
    ~Harness();

    std::shared_ptr<HostState> host;
    Lines status;
    Lines notices;
    Lines events;
    Lines files_sent;  // "path|number" for each file handed to the sender
    Lines pauses;  // every pause but the wait poll, in ms (not slept)
    std::atomic<int> prompt_calls{0};
    std::mutex prompt_mutex;
    std::vector<ConsentRequest> prompt_requests;
    std::atomic<bool> prompt_answer{true};
    std::atomic<long long> clock_seconds{1000};
    std::atomic<int> clipboard_starts{0};
    std::atomic<int> stream_runs{0};
    std::atomic<bool> receive_had_files{false};  // the receive loop was given a file handler
    std::atomic<bool> receive_had_chat{false};   // and a chat sink
    std::atomic<bool> receive_inputs_seen{false};
    std::atomic<bool> receive_returned{false};
    std::atomic<bool> stream_had_encoder{false};
    std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
    std::vector<std::string> tickets_checked;

    std::uint16_t port() const { return port_; }

    // Accepts one connection on the harness's listener and runs
    // session_thread on it (with `slot`) on a thread of its own.
    std::future<Status> serve_one(const std::string& peer_address = "127.0.0.1", AdmissionSlot slot = {});
    TcpStream connect();

private:
    HarnessOptions options_;
    TcpListener listener_;
    std::uint16_t port_ = 0;
};

// One viewer, step by step.
class Viewer {
public:
    static Viewer open(Harness& h, const std::string& peer_address = "127.0.0.1", AdmissionSlot slot = {});
    Viewer() = default;
    Viewer(Viewer&&) = default;
    ~Viewer();

    Status hello(std::uint8_t flags, const std::string& name, std::uint16_t version = PROTOCOL_VERSION);
    Result<AuthChallenge> challenge();
    Status auth(const std::string& password);
    Result<Message> next();
    Status send(const Message& m);
    // Sends Bye, closes, and waits for the host's session to end.
    Status bye_and_wait();
    Status wait_host();

    std::optional<SecureChannel> channel;
    std::optional<AuthChallenge> last_challenge;
    std::future<Status> host_result;
};

// Hello, challenge and proof; the host's first answer after the proof.
struct Attempt {
    AuthChallenge challenge;
    Result<Message> reply = fail(ErrorKind::Other, "none");
};
Attempt attempt(Viewer& v, std::uint8_t flags, const std::string& name, const std::string& password);

ScreenCapturer fake_capturer(std::int32_t width, std::int32_t height);

// A peer that is never quite silent: on a thread of its own it sends `bytes`
// one at a time, `gap` apart, until all are out, a send fails (the host
// closed) or the Trickler goes. The socket must outlive it.
class Trickler {
public:
    Trickler(TcpStream& socket, std::vector<std::uint8_t> bytes, Millis gap);
    ~Trickler();
    Trickler(const Trickler&) = delete;
    Trickler& operator=(const Trickler&) = delete;
    // Bytes sent so far.
    std::size_t sent() const { return sent_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

// A record header announcing `plaintext` bytes, then that many zero bytes:
// what a trickling peer sends after its greeting (it never completes in a
// test's time at a byte per gap).
std::vector<std::uint8_t> endless_record(std::uint32_t plaintext);

}  // namespace vantrel::host_testing
