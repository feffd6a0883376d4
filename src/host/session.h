// One viewer connection on the host, from the first byte to the close: the
// greeting, the Hello, the session gate, the password challenge and the
// admission rules, consent, then the session's threads and its clean-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "ground/error.h"
#include "transport/admission.h"
#include "transport/net.h"
#include "transport/protocol.h"

namespace vantrel {

// Between the caller's name and the call ticket in a call-mode Hello.
inline constexpr std::string_view CALL_TICKET_SEPARATOR = "\x01T:";

// The session texts that several places (and tests) compare against.
inline constexpr const char* BUSY_TEXT = "ήδη σε σύνδεση";
inline constexpr const char* SCREEN_REFUSED_NOTICE = "Δεν δέχτηκαν να δείτε την οθόνη.";

// The address named in the version error.
std::string download_page_url();

// Before admission a peer has proved nothing: its frames may carry at most
// this much payload (a Hello needs under 100 bytes, an Auth 32), and its
// records at most one such frame. Longer ones are refused from their length
// fields, before anything is buffered.
inline constexpr std::uint32_t ADMISSION_MAX_PAYLOAD = 4096;
inline constexpr std::size_t ADMISSION_MAX_RECORD = ADMISSION_MAX_PAYLOAD + FRAME_HEADER_LEN;

// What the caller hands a session besides the connection.
struct SessionStart {
    std::uint64_t number = 0;  // carried by the ActiveSession record this session makes
    AdmissionSlot slot;        // given back as soon as admission is decided
};

// Serves one connection. Nothing also for a refused viewer and a wrong
// password; an error when the session could not run or ended by a failure
// that is not an ordinary close. `peer_address` is the IP text, "?" or
// "μέσω internet". Everything from the first byte to the read of the proof
// must arrive within timing.admission_read_timeout in all.
Status handle_host_session(const std::shared_ptr<HostState>& host, TcpStream socket,
                           const std::string& peer_address, SessionStart start = {});

// "call" for 0x04 and 0x08, "files" for 0x08 alone, otherwise "chat"
// (meaningful only with Hello flag 0x20).
std::string mode_name(std::uint8_t hello_flags);

// clamp(width*height / 2,073,600 * 6,000,000, 1,500,000, 20,000,000),
// computed in floating point and truncated before clamping.
std::uint32_t h264_bitrate_for(std::uint32_t width, std::uint32_t height);

// The ordinary ways a running session ends (reset, aborted, not connected,
// broken pipe, would block, timed out): not reported as failures.
bool is_ordinary_close(const Error& e);

}  // namespace vantrel
