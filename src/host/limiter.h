// Remembers consent requests that were not accepted, so that a peer refused
// too often (or a flood of refusals from anyone) is turned away without
// asking the person at the host again.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

using MonoTime = std::chrono::steady_clock::time_point;
using MonoDuration = std::chrono::steady_clock::duration;

inline constexpr std::chrono::seconds REFUSAL_WINDOW_SECS{600};
inline constexpr std::size_t PEER_REFUSAL_LIMIT = 3;
inline constexpr std::chrono::seconds PEER_LOCK_SECS{300};
inline constexpr std::size_t OVERALL_REFUSAL_LIMIT = 5;
inline constexpr std::chrono::seconds OVERALL_LOCK_SECS{120};
inline constexpr std::size_t MAX_REFUSAL_RECORDS = 64;

struct RefusalRecord {
    MonoTime time;
    std::string refusal_key;
};

// The trimmed, lower-cased name, the byte 0x01, then the address as given.
std::string refusal_key(std::string_view peer_name, std::string_view peer_address);

// Not thread-safe: the host keeps it behind its own lock.
struct AttemptLimiter {
    std::deque<RefusalRecord> records;  // oldest first
};

// How long this peer is still to be refused without asking, or nothing.
// Drops records older than the window.
std::optional<MonoDuration> check_lockout(AttemptLimiter& limiter, std::string_view peer_name,
                                          std::string_view peer_address, MonoTime now);

// Notes one refused consent request (keeps at most the newest 64).
void record_failure(AttemptLimiter& limiter, std::string_view peer_name, std::string_view peer_address,
                    MonoTime now);

// Forgets every refusal of this peer (after the person accepted it).
void clear_failures(AttemptLimiter& limiter, std::string_view peer_name, std::string_view peer_address);

// The remaining time as the host shows it: whole minutes, rounded up past the
// current minute (299 s shows 5, 60 s shows 2).
long long lockout_minutes(MonoDuration remaining);

}  // namespace vantrel
