// What each platform half of the socket layer (net_posix.cpp, net_win.cpp)
// gives the part they share in net.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "transport/net.h"

namespace vantrel::net_sys {

// Closes `s`; kInvalidSocket is left alone.
void close_socket(NativeSocket s);

struct SocketName {
    std::string ip;  // numeric; empty for an address family other than IPv4/IPv6
    std::uint16_t port = 0;
};

// The socket's own address, or its peer's; nullopt when the system gives none.
std::optional<SocketName> local_name(NativeSocket s);
std::optional<SocketName> peer_name(NativeSocket s);

}  // namespace vantrel::net_sys
