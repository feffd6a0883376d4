/*
 * Turns peer addresses into bucket names and counts the places held in each bucket and overall.
 * take() raises both counts under one lock and returns a Slot; the Slot lowers them again through
 * give_back(). The Slot keeps a plain pointer, so the Budget must outlive it.
 */
#include "budget.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "ground/text.h"

namespace vantrel::idserver {

std::string source_of(const std::string& ip) {
    in_addr v4{};
    if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    std::string bare = ip;
    // inet_pton takes no zone, so "fe80::1%eth0" is cut to "fe80::1".
    if (const auto zone = bare.find('%'); zone != std::string::npos) bare.resize(zone);
    in6_addr v6{};
    if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return "?";
    const std::uint8_t* b = v6.s6_addr;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, kMapped, sizeof kMapped) == 0) {
        std::memcpy(&v4, b + 12, 4);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    return lower_hex(std::span<const std::uint8_t>(b, 8)) + "/64";
}

Budget::Slot& Budget::Slot::operator=(Slot&& o) noexcept {
    // Without this check, a self-move would give the place back.
    if (this != &o) {
        release();
        budget_ = o.budget_;
        source_ = std::move(o.source_);
        o.budget_ = nullptr;
    }
    return *this;
}

void Budget::Slot::release() {
    if (budget_) budget_->give_back(source_);
    budget_ = nullptr;
}

Budget::Slot Budget::take(const std::string& source) {
    std::lock_guard lock(mutex_);
    if (used_ >= overall_) return {};
    std::size_t& mine = by_source_[source];
    if (mine >= per_source_) {
        // Reached only with a share of zero; it removes the entry that the lookup just created.
        if (mine == 0) by_source_.erase(source);
        return {};
    }
    ++mine;
    ++used_;
    return Slot(this, source);
}

void Budget::give_back(const std::string& source) {
    std::lock_guard lock(mutex_);
    auto it = by_source_.find(source);
    if (it == by_source_.end()) return;
    --used_;
    // Dropping empty buckets keeps the map no larger than the places held.
    if (--it->second == 0) by_source_.erase(it);
}

std::size_t Budget::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::size_t Budget::used_by(const std::string& source) const {
    std::lock_guard lock(mutex_);
    auto it = by_source_.find(source);
    return it == by_source_.end() ? 0 : it->second;
}

}  // namespace vantrel::idserver
