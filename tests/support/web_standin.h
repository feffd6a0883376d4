// The test side of tests/support/web_standin.py: scripts its answers and
// reads back what it was asked, over its control port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ground/error.h"

namespace vantrel::testing {

struct StandinAnswer {
    std::uint32_t status = 200;
    std::string body;                       // when fill_size is not given
    std::optional<std::size_t> fill_size;   // a generated body (standin_fill)
    std::string fill_prefix;                // its first bytes
    std::optional<std::size_t> flip;        // one byte of it changed
    std::uint32_t delay_ms = 0;
    bool silence = false;                   // never answer
    std::string location;                   // a Location header when not empty
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::string> header_lines;  // raw, in the order received
    std::string body;
};

struct CapturedDatagram {
    std::string from_ip;
    std::uint16_t from_port = 0;
    std::string to_ip;  // the destination address the datagram carried
    std::uint16_t to_port = 0;
    std::string data;
};

// The generated body of a fill answer, byte for byte as the stand-in makes it.
std::string standin_fill(std::size_t size, const std::string& prefix, std::optional<std::size_t> flip = {});

class WebStandin {
public:
    // From VANTREL_WEB_STANDIN; nothing when the tests run without one.
    static std::optional<WebStandin> from_env();

    Status answer(const StandinAnswer& a);
    Status use_untrusted_certificate(bool untrusted);
    Result<std::vector<RecordedRequest>> take();
    Status reset();
    // Datagrams that reached UDP ports 9 and 7 of the test's namespace.
    Result<std::vector<CapturedDatagram>> take_datagrams();

private:
    explicit WebStandin(std::string address) : address_(std::move(address)) {}
    Result<std::string> command(const std::string& line);
    std::string address_;
};

// The header lines of a request from the first that the program itself
// writes (Wine puts its own before them).
std::vector<std::string> program_header_lines(const RecordedRequest& r);

}  // namespace vantrel::testing
