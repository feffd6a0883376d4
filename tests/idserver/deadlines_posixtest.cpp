/*
 * Tests timers that shut a connection down at a set time, on real loopback sockets. A deadline
 * that comes due must wake a blocked read, a cancelled one must leave the connection usable, and
 * the guard that arm returns tells by its cancel which of the two happened.
 */
#include "deadlines.h"

#include <gtest/gtest.h>

#include <thread>

#include "transport/net.h"

namespace vantrel::idserver {
namespace {

using namespace std::chrono_literals;

// Both ends of one loopback connection.
struct Pair {
    TcpStream near;
    TcpStream far;
};

// The accept runs on a thread of its own while this one connects. The join comes before the pair
// is used, so the far end is in place by then.
Pair connected_pair() {
    auto l = TcpListener::bind("127.0.0.1", 0);
    EXPECT_TRUE(l);
    Pair p;
    std::thread t([&] {
        auto a = l->accept();
        if (a) p.far = std::move(*a);
    });
    auto c = TcpStream::connect("127.0.0.1", l->local_port(), 2s);
    t.join();
    EXPECT_TRUE(c);
    p.near = std::move(*c);
    (void)p.near.set_read_timeout(5s);
    (void)p.far.set_read_timeout(5s);
    return p;
}

TEST(DeadlinesTest, ShutsTheConnectionDownWhenItsTimeIsUp) {
    Deadlines deadlines;
    Pair p = connected_pair();
    auto guard = deadlines.arm(p.near, Deadlines::Clock::now() + 100ms);
    // A read blocked before the deadline ends with it, not after the read's own time-out.
    std::uint8_t b;
    // Zero bytes without an error is the end of the stream; the 5-second read time-out would have
    // given an error instead.
    auto r = p.near.read({&b, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    // The deadline has already fired, so there is nothing left to cancel.
    EXPECT_FALSE(guard.cancel());
}

TEST(DeadlinesTest, ACancelledDeadlineLeavesTheConnectionAlone) {
    Deadlines deadlines;
    Pair p = connected_pair();
    auto guard = deadlines.arm(p.near, Deadlines::Clock::now() + 100ms);
    EXPECT_TRUE(guard.cancel());
    EXPECT_FALSE(guard.cancel());  // once only
    // Waits well past the 100 ms, so a deadline that was still armed would have fired before the
    // byte is sent.
    std::this_thread::sleep_for(300ms);
    const std::uint8_t out = 7;
    ASSERT_TRUE(p.far.write_all({&out, 1}));
    std::uint8_t b = 0;
    ASSERT_TRUE(p.near.read_exact({&b, 1}));
    EXPECT_EQ(b, 7);
}

TEST(DeadlinesTest, EarlierDeadlinesFireFirstAndAMovedGuardStillCancels) {
    Deadlines deadlines;
    Pair late = connected_pair();
    Pair soon = connected_pair();
    // The later deadline is armed first on purpose. Served in order of arming, the second would
    // wait 10 seconds, and the read below would time out after 5.
    auto late_guard = deadlines.arm(late.near, Deadlines::Clock::now() + 10s);
    auto soon_guard = deadlines.arm(soon.near, Deadlines::Clock::now() + 50ms);
    std::uint8_t b;
    auto r = soon.near.read({&b, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    Deadlines::Guard moved = std::move(late_guard);
    // Moving hands the deadline over, so the old guard cancels nothing and the new one still can.
    EXPECT_FALSE(late_guard.cancel());
    EXPECT_TRUE(moved.cancel());
}

}  // namespace
}  // namespace vantrel::idserver
