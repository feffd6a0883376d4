// Magic packets for real, in a namespace with a LAN of the test's own
// (run through tests/support/with-web-standin --lan; skipped without it).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "ground/env.h"
#include "support/web_standin.h"
#include "web/wol.h"

namespace vantrel {
namespace {

// Collects datagrams until n have come or about two seconds of polling have passed. It may return
// fewer or more than n, so callers must check the size.
std::vector<testing::CapturedDatagram> wait_for(testing::WebStandin& s, std::size_t n) {
    std::vector<testing::CapturedDatagram> all;
    for (int i = 0; i < 200 && all.size() < n; ++i) {
        auto d = s.take_datagrams();
        // A failed take is recorded without stopping, since ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(d);
        if (d) all.insert(all.end(), d->begin(), d->end());
        if (all.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Anything more would come right behind.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (auto d = s.take_datagrams()) all.insert(all.end(), d->begin(), d->end());
    return all;
}

TEST(WakeOnLanLanTest, EveryDestinationFromEverySourceOnBothPorts) {
    auto standin = testing::WebStandin::from_env();
    const auto lan = get_env("VANTREL_TEST_LAN");
    if (!standin || !lan) GTEST_SKIP() << "no LAN of the test's own";
    ASSERT_TRUE(standin->reset());
    const auto mac = parse_mac_address("00-1A-2B-3C-4D-5E");
    ASSERT_TRUE(mac);
    const auto packet = magic_packet(*mac);
    const std::string want(packet.begin(), packet.end());

    EXPECT_EQ(send_wake_on_lan(*mac, std::string("192.168.1.7"), {*lan}), 8u);
    const auto got = wait_for(*standin, 8);
    ASSERT_EQ(got.size(), 8u);
    std::map<std::pair<std::string, std::uint16_t>, int> per_target;
    std::set<std::uint16_t> source_ports;
    for (const auto& d : got) {
        EXPECT_EQ(d.data, want);
        EXPECT_EQ(d.from_ip, *lan);
        ++per_target[{d.to_ip, d.to_port}];
        source_ports.insert(d.from_port);
    }
    // Each target is hit twice, once from each source.
    const std::map<std::pair<std::string, std::uint16_t>, int> expected{
        {{"255.255.255.255", 9}, 2}, {{"255.255.255.255", 7}, 2}, {{"192.168.1.255", 9}, 2}, {{"192.168.1.255", 7}, 2}};
    EXPECT_EQ(per_target, expected);
    EXPECT_EQ(source_ports.size(), 2u);  // one socket per source

    // Without a task address or local addresses, one source and one destination remain, on both
    // ports.
    EXPECT_EQ(send_wake_on_lan(*mac, std::nullopt, {}), 2u);
    const auto lone = wait_for(*standin, 2);
    ASSERT_EQ(lone.size(), 2u);
    EXPECT_EQ(lone[0].to_ip, "255.255.255.255");
    EXPECT_EQ(lone[1].to_ip, "255.255.255.255");
    // Compared as a set, so the order of arrival does not matter.
    EXPECT_EQ(std::set<std::uint16_t>({lone[0].to_port, lone[1].to_port}), (std::set<std::uint16_t>{9, 7}));
}

// Needs only the web service, not the LAN, so it can run where the test above is skipped.
TEST(WakeOnLanLanTest, TasksComeFromTheService) {
    auto standin = testing::WebStandin::from_env();
    if (!standin) GTEST_SKIP() << "no web stand-in";
    ASSERT_TRUE(standin->reset());
    ASSERT_TRUE(standin->answer({.status = 200, .body = R"({"tasks":[{"type":"wol","mac":"001A2B3C4D5E","ip":"192.168.1.7","name":"Σαλόνι"}]})"}));
    // With no transport passed in, the request really goes over HTTPS to the service.
    auto t = fetch_wol_tasks(std::string(48, 'w'));
    ASSERT_TRUE(t) << t.error().text;
    ASSERT_EQ(t->size(), 1u);
    EXPECT_EQ((*t)[0].name, "Σαλόνι");
    auto reqs = standin->take();
    ASSERT_TRUE(reqs);
    ASSERT_EQ(reqs->size(), 1u);
    EXPECT_EQ((*reqs)[0].path, "/api/app/tasks");
}

}  // namespace
}  // namespace vantrel
