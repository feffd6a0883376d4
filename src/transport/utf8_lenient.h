// Lenient UTF-8 decoding of bytes that came from outside.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vantrel {

// Returns valid UTF-8: well-formed sequences are kept as they are and every
// ill-formed or incomplete one becomes U+FFFD, one replacement per maximal
// ill-formed subpart (the Unicode recommendation, the same result as Python's
// bytes.decode("utf-8", errors="replace")). A text cut inside a character
// therefore ends in one U+FFFD.
std::string decode_utf8_lenient_bytes(std::span<const std::uint8_t> bytes);

}  // namespace vantrel
