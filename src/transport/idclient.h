// The host's side of the ID server: registration with keep-alive and
// back-off, and the relayed connections it opens for announced viewers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "transport/admission.h"
#include "transport/crypto.h"
#include "transport/net.h"

namespace vantrel {

// Called on the registration thread with each outcome: online with an empty
// text, or offline with the error's text.
using IdServerCallback = std::function<void(bool online, const std::string& text)>;

// Runs a host session on a relayed connection (the host gives
// relay_to_host_session). Shared by every relayed-connection thread. The
// slot is to be given back as soon as the session has admitted or refused
// its viewer, so a running session does not hold it.
using RelayCallback = std::function<void(TcpStream, AdmissionSlot)>;

// Relayed connections that may be in admission at once: each "INCOMING"
// costs a thread and an outgoing connection before anyone has proved
// anything, and the relay's lines are not protected. Further ones are
// ignored until a place is free.
inline constexpr std::size_t RELAYED_ADMISSION_LIMIT = 4;

struct IdClientTiming {
    Millis register_timeout{15000};
    Millis silence{60000};
    Millis keepalive{20000};
    Millis first_pause{2000};
    Millis max_pause{30000};
    // Sleeps; returns false to end the client (tests only: the program's
    // client runs for the life of the process).
    std::function<bool(Millis)> sleep;
};

// Thread body: registers `id` with `public_key` at `address` for ever.
void run_id_server_client(const std::string& address, std::uint64_t id, const Key32& public_key,
                          IdServerCallback on_status, std::shared_ptr<const RelayCallback> relay,
                          IdClientTiming timing = {});

// Thread body: sends "PING" every period on its own duplicate of the
// registration socket until a send fails.
void id_server_keepalive(TcpStream socket, Millis period, std::function<bool(Millis)> sleep);

// Thread body: opens the relayed connection for one announced viewer and
// hands it to the relay callback with `slot`; every failure ends it
// silently (and gives the slot back).
void accept_relayed_connection(const std::string& address, const std::string& token,
                               std::shared_ptr<const RelayCallback> relay, AdmissionSlot slot = {});

}  // namespace vantrel
