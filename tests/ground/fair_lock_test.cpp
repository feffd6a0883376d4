#include "ground/fair_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace vantrel {
namespace {

// The holder lets go and asks again at once, as a file sender does between
// chunks: whoever was already waiting goes first.
TEST(FairLockTest, AWaiterGoesBeforeTheHolderTakesItAgain) {
    FairLock lock;
    std::mutex order_m;
    std::string order;
    auto note = [&](char c) {
        std::lock_guard l(order_m);
        order += c;
    };
    lock.lock();
    std::thread waiter([&] {
        lock.lock();
        note('W');
        lock.unlock();
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lock.queued() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(lock.queued(), 2u);
    for (int i = 0; i < 3; ++i) {
        lock.unlock();
        lock.lock();
        note('H');
    }
    lock.unlock();
    waiter.join();
    EXPECT_EQ(order, "WHHH");
    EXPECT_EQ(lock.queued(), 0u);
}

}  // namespace
}  // namespace vantrel
