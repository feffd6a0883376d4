#include "viewer/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "transport/protocol.h"

namespace vantrel {
namespace {

TEST(H264OfferTest, TheProbeDecidesWhetherH264IsOffered) {
    struct Case {
        std::uint8_t request;
        bool wanted, probe_works;
        std::uint8_t sent;
        bool probe_ran;
    };
    const Case cases[] = {
        {HELLO_FLAGS_SCREEN, true, true, HELLO_FLAGS_SCREEN | HELLO_H264, true},
        {HELLO_FLAGS_SCREEN, true, false, HELLO_FLAGS_SCREEN, true},
        {HELLO_FLAGS_SCREEN, false, true, HELLO_FLAGS_SCREEN, false},  // KIVRA_CODEC=tiles
        {HELLO_FLAGS_CHAT, true, true, HELLO_FLAGS_CHAT | HELLO_H264, true},
    };
    for (const Case& c : cases) {
        bool ran = false;
        const auto ui = std::this_thread::get_id();
        std::thread::id probe_thread;
        const std::uint8_t sent = with_h264_offer(c.request, c.wanted, [&] {
            ran = true;
            probe_thread = std::this_thread::get_id();
            return c.probe_works;
        });
        EXPECT_EQ(sent, c.sent) << int(c.request) << c.wanted << c.probe_works;
        EXPECT_EQ(ran, c.probe_ran);
        if (ran) EXPECT_NE(probe_thread, ui);  // on a thread of its own
    }
}

}  // namespace
}  // namespace vantrel
