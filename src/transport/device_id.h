// The nine-digit device ID and its text forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// A device ID: always below DEVICE_ID_LIMIT (nine decimal digits).
using DeviceId = std::uint64_t;
inline constexpr DeviceId DEVICE_ID_LIMIT = 1'000'000'000;

// Display form: nine digits in three groups of three, "000 000 005".
// Precondition: id < DEVICE_ID_LIMIT.
std::string format_device_id(DeviceId id);

// Reads a typed ID: every Unicode white-space character and every "-" is
// dropped, and what remains must be exactly nine ASCII digits. Dots are not
// dropped, so an IPv4 address is never taken for an ID.
std::optional<DeviceId> parse_device_id(std::string_view text);

// Decimal form of the protocols and files: no leading zeros, "5".
std::string device_id_decimal(DeviceId id);

// Web form toward the web service: nine zero-padded digits, "000000005".
std::string device_id_web(DeviceId id);

}  // namespace vantrel
