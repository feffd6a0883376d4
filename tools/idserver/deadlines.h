// Deadlines for whole phases of a connection: when one passes, the
// connection is shut down, which ends any read or write blocked on it. A
// time-out per read would let a peer that trickles one byte at a time hold
// the connection for ever.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "transport/net.h"

namespace vantrel::idserver {

class Deadlines {
public:
    using Clock = std::chrono::steady_clock;

    // Keeps one deadline armed until it is cancelled or goes.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& o) noexcept : owner_(o.owner_.exchange(nullptr)), id_(o.id_) {}
        Guard& operator=(Guard&& o) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { (void)cancel(); }
        // True when the deadline was disarmed before it passed; false when
        // it had already shut the connection down (or was never armed).
        // Safe to call from any thread, and more than once.
        bool cancel();

    private:
        friend class Deadlines;
        Guard(Deadlines* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        std::atomic<Deadlines*> owner_{nullptr};
        std::uint64_t id_ = 0;
    };

    Deadlines();
    // Every guard must be gone first.
    ~Deadlines();
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;

    // Shuts `conn` down at `due` unless the guard is cancelled first. The
    // deadline holds a clone of its own, so the connection may move or close
    // meanwhile. When no clone can be made the connection is shut down now.
    Guard arm(TcpStream& conn, Clock::time_point due);

private:
    bool disarm(std::uint64_t id);
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::pair<Clock::time_point, TcpStream>> armed_;
    std::set<std::pair<Clock::time_point, std::uint64_t>> order_;
    std::thread thread_;  // last: started once the rest exists
};

}  // namespace vantrel::idserver
