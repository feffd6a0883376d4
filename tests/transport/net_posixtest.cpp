// Native-only socket cases that need a raw socket of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "transport/net.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(PosixTcpTest, ConnectToFullBacklogTimesOut) {
    // A listener that never accepts and has no room left drops further
    // handshakes, so a connect toward it can only end by its time-out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::uint16_t port = ntohs(addr.sin_port);

    std::vector<TcpStream> held;
    bool timed_out = false;
    for (int i = 0; i < 16 && !timed_out; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto r = TcpStream::connect("127.0.0.1", port, 300ms);
        if (r) {
            held.push_back(std::move(*r));
            continue;
        }
        ASSERT_EQ(r.error().kind, ErrorKind::TimedOut) << r.error().text;
        EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
        timed_out = true;
    }
    EXPECT_TRUE(timed_out);
    ::close(fd);
}

}  // namespace
}  // namespace vantrel
