/*
 * Plays the host side of a session on a background thread, so a test can drive a real viewer
 * against it. ScriptedHost gets connections either from its own loopback listener or by
 * registering at an ID server, wraps each in a HostLink and passes it to the script. A HostLink
 * must complete handshake(), directly or through open(), before messages can flow. Shutdown relies
 * on stopping_ together with something that wakes the blocked thread: a connection to the
 * listener, or a shutdown of the cloned registration socket.
 */
#include "support/scripted_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "transport/idlines.h"
#include "transport/session_io.h"

namespace vantrel::testing {

using namespace std::chrono_literals;

Identity test_identity(std::uint8_t seed) {
    Key32 secret{};
    // The sum is cut to its low byte. Seed 1 starts 38, 49, 60, and another seed shifts every byte
    // by a multiple of 37.
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(seed * 37 + i * 11 + 1);
    return identity_from_secret(secret);
}

Status HostLink::handshake() {
    // A viewer that stops mid-way must not hang the test.
    if (auto s = raw_.set_read_timeout(10s); !s) return s;
    // The socket moves into the handshake here, so later traffic and time-outs have to go through
    // channel_, not raw_.
    auto ch = host_handshake(std::move(raw_), identity_);
    if (!ch) return fail(ch.error());
    channel_ = std::move(*ch);
    return {};
}

Result<Message> HostLink::read() {
    if (!channel_) return fail(ErrorKind::Other, "no channel");
    return read_message(channel_->reader);
}

Status HostLink::send(const Message& m) {
    if (!channel_) return fail(ErrorKind::Other, "no channel");
    return write_message(channel_->writer, m);
}

Status HostLink::send_bytes(std::span<const std::uint8_t> bytes) {
    if (!channel_) return fail(ErrorKind::Other, "no channel");
    return channel_->writer.write_all(bytes);
}

// An error means the opening broke off or brought an unexpected message; a wrong password is a
// successful result holding false.
Result<bool> HostLink::open(std::uint8_t flags, std::string_view password) {
    if (auto s = handshake(); !s) return fail(s.error());
    auto m = read();
    if (!m) return fail(m.error());
    const auto* h = std::get_if<Hello>(&*m);
    if (!h) return fail(ErrorKind::Other, "expected Hello");
    hello = *h;
    AuthChallenge challenge;
    // A fixed nonce, A0 A1 A2 and so on, keeps the challenge the same from run to run.
    for (std::size_t i = 0; i < challenge.nonce.size(); ++i) challenge.nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    challenge.flags = flags;
    if (auto s = send(challenge); !s) return fail(s.error());
    auto a = read();
    if (!a) return fail(a.error());
    const auto* auth = std::get_if<Auth>(&*a);
    if (!auth) return fail(ErrorKind::Other, "expected Auth");
    // The proof is checked against this channel's transcript as well as the nonce, so it is tied
    // to this one greeting.
    return verify_password_proof(auth->proof, challenge.nonce, channel_->transcript, password);
}

Status HostLink::set_read_timeout(std::optional<Millis> t) {
    if (!channel_ || channel_->reader.socket() == nullptr) return fail(ErrorKind::Other, "no channel");
    return channel_->reader.socket()->set_read_timeout(t);
}

std::vector<Message> HostLink::drain() {
    std::vector<Message> got;
    for (;;) {
        auto m = read();
        // Any failed read ends the collection, not just a clean close, and the error itself is
        // dropped.
        if (!m) return got;
        got.push_back(std::move(*m));
    }
}

ScriptedHost::ScriptedHost(Script script, Identity identity, ScriptedHostOptions options) {
    if (!options.register_at.empty()) {
        thread_ = std::thread([this, script = std::move(script), identity = std::move(identity), options] {
            serve_registered(script, identity, options);
        });
        return;
    }
    // Binding happens before the thread starts, so port() is valid once the constructor returns
    // and a viewer may connect before accept() is reached. Port 0 lets the system choose a free
    // one.
    auto l = TcpListener::bind("127.0.0.1", 0);
    EXPECT_TRUE(l) << (l ? "" : l.error().text);
    if (!l) return;
    listener_ = std::move(*l);
    port_ = listener_.local_port();
    thread_ = std::thread([this, script = std::move(script), identity = std::move(identity), options]() mutable {
        for (int i = 0; i < options.connections; ++i) {
            auto conn = listener_.accept();
            // The flag is tested after accept() because the destructor's own connection is what
            // wakes it; that connection must not reach the script.
            if (!conn || stopping_.load()) return;
            if (options.behind_id_server) {
                auto line = read_server_line(*conn);
                // A connection with a bad first line still uses up one of options.connections.
                if (!line || line->rfind("CONNECT ", 0) != 0) continue;
                if (!write_server_line(*conn, "OK")) continue;
            }
            HostLink link(std::move(*conn), identity);
            script(link);
        }
    });
}

void ScriptedHost::serve_registered(const Script& script, const Identity& identity,
                                    const ScriptedHostOptions& options) {
    auto reg = connect_server(options.register_at);
    if (!reg) {
        ADD_FAILURE() << "ID server " << options.register_at << ": " << reg.error().text;
        return;
    }
    (void)reg->set_read_timeout(10s);
    {
        // This thread will block reading reg, so the destructor needs a second handle to the same
        // socket to shut it down.
        auto clone = reg->try_clone();
        // Storing the clone and testing stopping_ under one lock closes a race. The destructor
        // sets the flag before taking m_, so either it finds the clone and shuts it down, or this
        // thread sees the flag and returns.
        std::lock_guard l(m_);
        if (clone) registration_ = std::move(*clone);
        if (stopping_.load()) return;
    }
    const std::string line = "REGISTER " + std::to_string(identity.device_id()) + " " +
                             key_to_hex(identity.public_key());
    if (!write_server_line(*reg, line)) return;
    auto answer = read_server_line(*reg);
    if (!answer || *answer != "OK") {
        ADD_FAILURE() << "registration refused: " << (answer ? *answer : answer.error().text);
        return;
    }
    // From here the destructor's shutdown ends the wait for announcements.
    (void)reg->set_read_timeout(std::nullopt);
    bool proved = false;
    int served = 0;
    // Only connections that reach the script count as served; the key proof and failed accepts do
    // not.
    while (served < options.connections && !stopping_.load()) {
        auto announced = read_server_line(*reg);
        if (!announced) return;
        if (!announced->starts_with("INCOMING ")) continue;
        auto conn = connect_server(options.register_at);
        if (!conn) continue;
        (void)conn->set_read_timeout(10s);
        // "INCOMING " is 9 characters long, so "INCOMING abc" is answered with "ACCEPT abc" on a
        // new connection.
        if (!write_server_line(*conn, "ACCEPT " + announced->substr(9))) continue;
        auto ok = read_server_line(*conn);
        if (!ok || *ok != "OK") continue;
        HostLink link(std::move(*conn), identity);
        if (!proved) {
            // The server plays a viewer: it must see our challenge, then it
            // closes, and only then counts the registration.
            AuthChallenge challenge;
            challenge.flags = CHALLENGE_BASE;
            if (link.handshake() && link.read() && link.send(challenge)) (void)link.drain();
            proved = true;
            // registered_ changes under the mutex that wait_registered() holds while testing it,
            // so the wake-up cannot be lost.
            std::lock_guard l(m_);
            registered_ = true;
            registered_cv_.notify_all();
            continue;
        }
        script(link);
        ++served;
    }
}

bool ScriptedHost::wait_registered(std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    // Returns at once if registration is already done, and false if the limit passes first.
    return registered_cv_.wait_for(l, limit, [&] { return registered_; });
}

void ScriptedHost::join() {
    // The joinable test lets a test call join() and the destructor call it again.
    if (thread_.joinable()) thread_.join();
}

ScriptedHost::~ScriptedHost() {
    // A connection of our own wakes an accept that nobody else will end.
    stopping_.store(true);
    {
        std::lock_guard l(m_);
        if (registration_) registration_->shutdown();
    }
    // port_ stays 0 when the host registers at a server or the bind failed, as there is then no
    // accept to wake.
    if (thread_.joinable() && port_ != 0) (void)TcpStream::connect("127.0.0.1", port_, Millis(2000));
    join();
}

std::string known_host_line(DeviceId id, std::span<const std::uint8_t, 32> key) {
    return device_id_decimal(id) + " " + key_to_hex(key) + "\n";
}

}  // namespace vantrel::testing
