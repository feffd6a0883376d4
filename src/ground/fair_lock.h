// A lock handed out in the order it was asked for: a sender that takes it
// again at once (a file going out chunk by chunk) cannot keep the screen
// stream, input or a chat text waiting behind it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantrel {

class FairLock {
public:
    void lock() {
        std::unique_lock l(m_);
        const std::uint64_t ticket = next_++;
        turn_.wait(l, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard l(m_);
            ++serving_;
        }
        turn_.notify_all();
    }
    // How many have asked for it and not yet let it go (the holder included).
    std::uint64_t queued() {
        std::lock_guard l(m_);
        return next_ - serving_;
    }

private:
    std::mutex m_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace vantrel
