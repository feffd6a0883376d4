// Places of one kind that peers may hold at once, capped overall and per
// source address, so that one source cannot take every place.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vantrel::idserver {

// The bucket an address counts in: an IPv4 address by itself (also when
// written IPv4-mapped), an IPv6 address by its /64, since a single home or
// hosting customer is usually given a whole /64. Text that is no address at
// all shares one bucket.
std::string source_of(const std::string& ip);

class Budget {
public:
    Budget(std::size_t overall, std::size_t per_source) : overall_(overall), per_source_(per_source) {}
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    // One place, given back when it goes. Move-only; not for two threads at once.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& o) noexcept : budget_(o.budget_), source_(std::move(o.source_)) { o.budget_ = nullptr; }
        Slot& operator=(Slot&& o) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }
        void release();
        bool held() const { return budget_ != nullptr; }

    private:
        friend class Budget;
        Slot(Budget* b, std::string source) : budget_(b), source_(std::move(source)) {}
        Budget* budget_ = nullptr;
        std::string source_;
    };

    // A place for `source`, or an empty slot when the budget or the source's
    // share of it is used up.
    Slot take(const std::string& source);
    std::size_t used() const;
    std::size_t used_by(const std::string& source) const;

private:
    void give_back(const std::string& source);

    const std::size_t overall_;
    const std::size_t per_source_;
    mutable std::mutex mutex_;  // a leaf: nothing else is locked under it
    std::size_t used_ = 0;
    std::unordered_map<std::string, std::size_t> by_source_;
};

}  // namespace vantrel::idserver
