// The Windows data protection (DPAPI) that guards the secret files of the
// data folder: saved passwords, the account token, the permanent password.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantrel {

// Process-wide, off at start. The service roles turn it on once at their
// start, before other threads run, and never off: data protected then is
// tied to the computer, not the user, so the service can read what the
// installer wrote.
inline std::atomic<bool> MACHINE_SCOPE_PROTECTION{false};

// protect = true: CryptProtectData (description "Vantrel", no entropy, no
// user interface, machine scope while MACHINE_SCOPE_PROTECTION is on);
// protect = false: CryptUnprotectData. A copy of the result, or nullopt when
// the call fails; each caller decides what a failure means.
// The native build has a stand-in that only serves tests: it hides nothing.
std::optional<std::vector<std::uint8_t>> dpapi_protect(std::span<const std::uint8_t> data, bool protect);

}  // namespace vantrel
