/*
 * Keeps one queue of refusals for all peers and works out any lockout from it afresh on every
 * check. record_failure appends at the back and check_lockout drops expired entries from the
 * front, so the times passed in must not run backwards. No lockout is stored: it ends by time or
 * when clear_failures removes the entries behind it.
 */
#include "host/limiter.h"

#include <algorithm>

#include "ground/text.h"
#include "ground/unicode.h"

namespace vantrel {

std::string refusal_key(std::string_view peer_name, std::string_view peer_address) {
    std::string key = to_lower_unicode(trim_white_space(peer_name));
    // Marks where the name ends: without it "ab" with "c" and "a" with "bc" would share a key.
    key.push_back('\x01');
    key.append(peer_address);
    return key;
}

std::optional<MonoDuration> check_lockout(AttemptLimiter& limiter, std::string_view peer_name,
                                          std::string_view peer_address, MonoTime now) {
    auto& q = limiter.records;
    while (!q.empty() && now - q.front().time > REFUSAL_WINDOW_SECS) q.pop_front();

    const std::string key = refusal_key(peer_name, peer_address);
    std::size_t matches = 0;
    MonoTime newest_of_key{};
    for (const auto& r : q) {
        if (r.refusal_key == key) {
            ++matches;
            newest_of_key = r.time;
        }
    }
    std::optional<MonoTime> deadline;
    if (matches >= PEER_REFUSAL_LIMIT) deadline = newest_of_key + PEER_LOCK_SECS;
    // More than the limit, so the sixth refusal locks out everybody, while a single peer is locked
    // at its third.
    if (q.size() > OVERALL_REFUSAL_LIMIT) {
        const MonoTime overall = q.back().time + OVERALL_LOCK_SECS;
        // The later deadline wins: a peer lock until 400 s and an overall lock until 470 s give
        // 470 s.
        if (!deadline || overall > *deadline) deadline = overall;
    }
    if (deadline && now < *deadline) return *deadline - now;
    return std::nullopt;
}

void record_failure(AttemptLimiter& limiter, std::string_view peer_name, std::string_view peer_address,
                    MonoTime now) {
    limiter.records.push_back({now, refusal_key(peer_name, peer_address)});
    while (limiter.records.size() > MAX_REFUSAL_RECORDS) limiter.records.pop_front();
}

void clear_failures(AttemptLimiter& limiter, std::string_view peer_name, std::string_view peer_address) {
    const std::string key = refusal_key(peer_name, peer_address);
    std::erase_if(limiter.records, [&](const RefusalRecord& r) { return r.refusal_key == key; });
}

long long lockout_minutes(MonoDuration remaining) {
    return std::chrono::duration_cast<std::chrono::seconds>(remaining).count() / 60 + 1;
}

}  // namespace vantrel
