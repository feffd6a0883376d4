// The line protocol spoken with the ID server: one UTF-8 line per message,
// ended by a line feed, at most 4096 bytes before it.
#pragma once

#include <string>
#include <string_view>

#include "ground/error.h"
#include "transport/net.h"
#include "transport/settings.h"  // DEFAULT_ID_SERVER_PORT

namespace vantrel {

inline constexpr std::size_t MAX_SERVER_LINE = 4096;

// Connects to "host:port", trying each resolved address within 8 s, with
// TCP_NODELAY set; "δεν βρέθηκε ο server {}" when the name gives no address.
Result<TcpStream> connect_server(const std::string& address);

// Reads one line byte by byte (nothing past its line feed is consumed, so the
// bytes that follow belong to the relayed session), decodes it leniently and
// trims white space at both ends.
Result<std::string> read_server_line(TcpStream& s);

// Writes the text and one line feed.
Status write_server_line(TcpStream& s, std::string_view line);

}  // namespace vantrel
