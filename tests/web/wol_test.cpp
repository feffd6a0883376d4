/*
 * Tests the parts of Wake-on-LAN that need no network: reading a MAC address, laying out the magic
 * packet, choosing destination and source addresses, and filtering the task list from the service.
 * The tasks come through a lambda transport; the rest are plain functions from input to value.
 */
#include "web/wol.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(MacAddressTest, Parse) {
    const MacAddress want{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // Dashes, colons and spaces are dropped wherever they stand and however many there are; then
    // exactly twelve hex digits must remain. Dots and tabs are not separators. All zeros and all
    // ones are refused, but ff:ff:ff:ff:ff:fe is still accepted.
    const std::pair<std::string, std::optional<MacAddress>> cases[] = {
        {"00-1A-2B-3C-4D-5E", want},
        {"00:1a:2b:3c:4d:5e", want},
        {"001A2B3C4D5E", want},
        {"00 1A 2B 3C 4D 5E", want},
        {" -:001A::2B3C--4D5E: ", want},
        {"00.1A.2B.3C.4D.5E", std::nullopt},
        {"001A2B3C4D5", std::nullopt},
        {"001A2B3C4D5E0", std::nullopt},
        {"00:00:00:00:00:00", std::nullopt},
        {"FF:FF:FF:FF:FF:FF", std::nullopt},
        {"ff:ff:ff:ff:ff:fe", MacAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"00:1A:2B:3C:4D:5G", std::nullopt},
        {"", std::nullopt},
        {"00\t1A2B3C4D5E", std::nullopt},
    };
    for (const auto& [text, mac] : cases) EXPECT_EQ(parse_mac_address(text), mac) << text;
}

TEST(MagicPacketTest, Layout) {
    // Six different bytes, so a swapped or shifted copy shows up.
    const MacAddress mac{1, 2, 3, 4, 5, 6};
    const auto p = magic_packet(mac);
    // Six 0xFF bytes and sixteen copies of the six-byte address: 6 + 16 * 6 = 102. Copy r starts
    // at 6 + 6 * r, so the last byte checked is 6 + 90 + 5 = 101.
    ASSERT_EQ(p.size(), 102u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xFF);
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(p[6 + 6 * r + i], mac[i]);
}

TEST(WolTargetsTest, DestinationsAndSources) {
    // The general broadcast comes first, then the task address with its last number set to 255,
    // then the same for each local address, without duplicates.
    EXPECT_EQ(wol_destinations(std::string("192.168.1.7"), {"192.168.1.20"}),
              (std::vector<std::string>{"255.255.255.255", "192.168.1.255"}));
    EXPECT_EQ(wol_sources({"192.168.1.20"}), (std::vector<std::string>{"192.168.1.20", "0.0.0.0"}));
    EXPECT_EQ(wol_destinations(std::nullopt, {}), std::vector<std::string>{"255.255.255.255"});
    EXPECT_EQ(wol_sources({}), std::vector<std::string>{"0.0.0.0"});
    // The task's network precedes the local ones, and the two 192.168.1.x addresses give a single
    // entry.
    EXPECT_EQ(wol_destinations(std::string("10.0.0.9"), {"192.168.1.20", "10.0.0.3", "192.168.1.21"}),
              (std::vector<std::string>{"255.255.255.255", "10.0.0.255", "192.168.1.255"}));
    // A task address that is no IPv4 address adds nothing.
    for (const char* bad : {"", "pc.example", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4 "})
        EXPECT_EQ(wol_destinations(std::string(bad), {}), std::vector<std::string>{"255.255.255.255"}) << bad;
}

TEST(WolTasksTest, OnlyWolObjects) {
    HttpsTransport t = [](const HttpRequest& r) -> Result<HttpResponse> {
        // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a lambda
        // that returns a value.
        EXPECT_EQ(r.path, "/api/app/tasks");
        EXPECT_EQ(r.token, "tok");
        return HttpResponse{200, R"({"tasks":[
            {"type":"wol","mac":"00:1A:2B:3C:4D:5E","ip":"192.168.1.7","name":"Γραφείο"},
            {"type":"reboot","mac":"00:1A:2B:3C:4D:5F"},
            {"mac":"00:1A:2B:3C:4D:60"},
            {"type":"WOL","mac":"00:1A:2B:3C:4D:61"},
            "wol", 5,
            {"type":"wol","name":"χωρίς mac"}]})"};
    };
    auto r = fetch_wol_tasks(t, "tok");
    ASSERT_TRUE(r);
    // The type must match exactly, lower case included, and items that are no objects are skipped.
    // A wol task without a mac is kept with an empty one, so whoever sends the packet must still
    // parse it.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].mac, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ((*r)[0].ip, "192.168.1.7");
    EXPECT_EQ((*r)[0].name, "Γραφείο");
    EXPECT_EQ((*r)[1].mac, "");
    EXPECT_EQ((*r)[1].name, "χωρίς mac");
}

TEST(WolTasksTest, OtherShapesGiveNone) {
    // An unexpected shape or a 201 counts as having no tasks, not as a failure; the 429 below is
    // an error.
    const std::pair<std::uint32_t, std::string> cases[] = {
        {201, R"({"tasks":[{"type":"wol","mac":"00:1A:2B:3C:4D:5E"}]})"},
        {200, R"({"tasks":{"type":"wol"}})"},
        {200, R"([{"type":"wol"}])"},
        {200, ""},
    };
    for (const auto& [status, body] : cases) {
        HttpsTransport t = [s = status, b = body](const HttpRequest&) -> Result<HttpResponse> {
            return HttpResponse{s, b};
        };
        auto r = fetch_wol_tasks(t, "tok");
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty()) << body;
    }
    HttpsTransport busy = [](const HttpRequest&) -> Result<HttpResponse> { return HttpResponse{429, ""}; };
    EXPECT_FALSE(fetch_wol_tasks(busy, "tok"));
}

}  // namespace
}  // namespace vantrel
