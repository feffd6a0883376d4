/*
 * One thread shuts connections down when their time passes. `armed_` holds the clones by id and
 * `order_` sorts the ids by due time; both change together under `mutex_`. Whichever side removes
 * an entry first wins: disarm() reports true, or run() shuts the clone down and a later disarm()
 * finds nothing.
 */
#include "deadlines.h"

namespace vantrel::idserver {

Deadlines::Guard& Deadlines::Guard::operator=(Guard&& o) noexcept {
    if (this != &o) {
        (void)cancel();
        id_ = o.id_;
        owner_.store(o.owner_.exchange(nullptr));
    }
    return *this;
}

bool Deadlines::Guard::cancel() {
    // The exchange lets at most one caller reach disarm(); later ones see null and get false.
    Deadlines* owner = owner_.exchange(nullptr);
    return owner != nullptr && owner->disarm(id_);
}

Deadlines::Deadlines() : thread_([this] { run(); }) {}

Deadlines::~Deadlines() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

Deadlines::Guard Deadlines::arm(TcpStream& conn, Clock::time_point due) {
    auto clone = conn.try_clone();
    if (!clone) {
        conn.shutdown();
        return {};
    }
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        armed_.emplace(id, std::make_pair(due, std::move(*clone)));
        order_.emplace(due, id);
    }
    // The new deadline may be earlier than the one run() sleeps towards.
    changed_.notify_all();
    return Guard(this, id);
}

bool Deadlines::disarm(std::uint64_t id) {
    TcpStream clone;  // closed outside the lock
    {
        std::lock_guard lock(mutex_);
        auto it = armed_.find(id);
        if (it == armed_.end()) return false;
        order_.erase({it->second.first, id});
        clone = std::move(it->second.second);
        armed_.erase(it);
    }
    return true;
}

void Deadlines::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (order_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // A copy, since the wait below lets go of `mutex_` and disarm() may erase the entry
        // meanwhile.
        const auto [due, id] = *order_.begin();
        if (Clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        order_.erase(order_.begin());
        auto it = armed_.find(id);
        TcpStream clone = std::move(it->second.second);
        armed_.erase(it);
        // Still under `mutex_`, so a disarm() that finds nothing returns after the shutdown, not
        // just before it.
        clone.shutdown();
    }
}

}  // namespace vantrel::idserver
