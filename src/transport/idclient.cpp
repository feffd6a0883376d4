/*
 * Keeps a host registered at an ID server and opens relayed connections for the viewers announced
 * there. run_id_server_client loops over attempts: connect, send REGISTER, wait for OK, start the
 * detached keep-alive on a cloned socket, then read lines until a read fails. An INCOMING line
 * that gets an admission slot starts a detached thread, which connects anew, sends ACCEPT with the
 * token and, once answered OK, passes socket and slot to the relay callback.
 */
#include "transport/idclient.h"

#include <algorithm>
#include <thread>

#include "transport/idlines.h"
#include "ground/text.h"

namespace vantrel {

namespace {

bool real_sleep(Millis d) {
    std::this_thread::sleep_for(d);
    return true;
}

}  // namespace

void id_server_keepalive(TcpStream socket, Millis period, std::function<bool(Millis)> sleep) {
    for (;;) {
        // Sleeping comes first, so the first PING goes out one full period after registration.
        if (!sleep(period)) return;
        if (!write_server_line(socket, "PING")) return;
    }
}

void accept_relayed_connection(const std::string& address, const std::string& token,
                               std::shared_ptr<const RelayCallback> relay, AdmissionSlot slot) {
    auto s = connect_server(address);
    if (!s) return;
    (void)s->set_read_timeout(std::chrono::seconds(15));
    if (!write_server_line(*s, "ACCEPT " + token)) return;
    auto line = read_server_line(*s);
    if (!line || *line != "OK") return;
    (void)s->set_read_timeout(std::nullopt);
    (*relay)(std::move(*s), std::move(slot));
}

void run_id_server_client(const std::string& address, std::uint64_t id, const Key32& public_key,
                          IdServerCallback on_status, std::shared_ptr<const RelayCallback> relay,
                          IdClientTiming timing) {
    const auto sleep = timing.sleep ? timing.sleep : std::function<bool(Millis)>(real_sleep);
    const std::string register_line = "REGISTER " + std::to_string(id) + " " + lower_hex(public_key);
    Millis pause = timing.first_pause;
    // Kept across registrations: viewers announced on a lost one still count.
    AdmissionLimit relayed(RELAYED_ADMISSION_LIMIT, RELAYED_ADMISSION_LIMIT);
    for (;;) {
        // One registration attempt; an error is reported and retried after the pause.
        auto attempt = [&]() -> Status {
            auto s = connect_server(address);
            if (!s) return fail(s.error());
            if (auto r = s->set_read_timeout(timing.register_timeout); !r) return r;
            if (auto r = write_server_line(*s, register_line); !r) return r;
            auto answer = read_server_line(*s);
            if (!answer) return fail(answer.error());
            if (*answer != "OK") return fail(ErrorKind::Other, "ο server απέρριψε την εγγραφή: " + *answer);

            on_status(true, "");
            (void)s->set_read_timeout(timing.silence);
            // The keep-alive needs its own handle to the socket because it writes while this
            // thread waits in a read.
            auto dup = s->try_clone();
            if (!dup) return fail(dup.error());
            std::thread(id_server_keepalive, std::move(*dup), timing.keepalive, sleep).detach();
            for (;;) {
                auto line = read_server_line(*s);
                if (!line) {
                    s->shutdown();  // also ends the keep-alive at its next send
                    on_status(false, line.error().text);
                    return {};
                }
                if (line->size() > 8 && line->starts_with("INCOMING ")) {
                    AdmissionSlot slot = relayed.try_take(address);
                    if (!slot.held()) continue;
                    // The detached thread gets its own copies of address and token, and its shared
                    // pointer keeps the callback alive.
                    std::thread(accept_relayed_connection, address, line->substr(9), relay, std::move(slot)).detach();
                }
            }
        };
        if (auto r = attempt(); r) {
            pause = timing.first_pause;  // a registration that was lost retries soon
        } else {
            on_status(false, r.error().text);
        }
        if (!sleep(pause)) return;
        // With the default timing, repeated failures wait 2, 4, 8, 16 and then 30 s; after a
        // registration that succeeded and was lost, the waits start again at 2 s.
        pause = std::min(pause * 2, timing.max_pause);
    }
}

}  // namespace vantrel
