#include "app/main_logic.h"

#include <gtest/gtest.h>

#include <random>

#include "app/cmdline.h"
#include "ground/text.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(MainScaleTest, FitsTheWorkArea) {
    // 96 DPI, the test display's work area and frame.
    const float s = ui_scale(96, 1280, 800, 106, 125);
    EXPECT_NEAR(s, 759.0f / 840.0f, 1e-5);
    EXPECT_EQ(main_client_size(s), (std::pair<int, int>{867, 623}));
    // A large screen keeps the DPI's own scale.
    const float big = ui_scale(96, 1920, 1080, 106, 125);
    EXPECT_FLOAT_EQ(big, 1.0f);
    EXPECT_EQ(main_client_size(big), (std::pair<int, int>{960, 690}));
    // A narrow screen is limited by its width; tiny work areas are ignored.
    EXPECT_NEAR(ui_scale(144, 900, 2000, 106, 125), (900.0f - 6 - 16) / 960.0f, 1e-5);
    EXPECT_FLOAT_EQ(ui_scale(120, 150, 150, 106, 125), 1.25f);
}

TEST(MainScaleTest, RectanglesRoundTheirEdges) {
    // Width and height come from the rounded edges, so neighbours never overlap.
    EXPECT_EQ(scale_rect(44, 566, 716, 42, 0.9f), (ScaledRect{40, 509, 644, 38}));
    EXPECT_EQ(scale_rect(10.5f, 0, 1, 1, 1.0f), (ScaledRect{11, 0, 1, 1}));
}

TEST(MainListenerTest, PortPlan) {
    const std::vector<PortTry> plan = listener_port_plan();
    ASSERT_EQ(plan.size(), 14u);
    int pause = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(plan[i].port, 7821);
        pause += plan[i].pause_after_failure_ms;
    }
    EXPECT_EQ(pause, 1250);  // 7822 is tried after about 1.25 s
    for (int i = 5; i < 14; ++i) {
        EXPECT_EQ(plan[i].port, 7822 + (i - 5));
        EXPECT_EQ(plan[i].pause_after_failure_ms, 0);
    }
}

TEST(SingleInstanceTest, SameProgramDecision) {
    struct Case {
        std::optional<std::string> own, other;
        bool same;
    };
    const Case cases[] = {
        {"C:\\Users\\Ελένη\\Vantrel.exe", "c:\\users\\ελένη\\vantrel.EXE", true},
        {"C:\\a\\Vantrel.exe", "C:\\b\\Vantrel.exe", false},
        {std::nullopt, "C:\\b\\Vantrel.exe", true},
        {"C:\\a\\Vantrel.exe", std::nullopt, true},
    };
    for (const Case& c : cases) EXPECT_EQ(same_program(c.own, c.other), c.same) << c.own.value_or("-");
}

TEST(SingleInstanceTest, HandOverPlan) {
    const OpenRequest call{"123 456 789", "call"};
    HandOver h = hand_over_plan(call, false);
    EXPECT_EQ(h.copy_data, std::u16string(u"123 456 789\tcall"));
    EXPECT_TRUE(h.bring_forward);
    h = hand_over_plan(OpenRequest{"123 456 789", std::nullopt}, true);
    EXPECT_EQ(h.copy_data, std::u16string(u"123 456 789"));
    EXPECT_TRUE(h.bring_forward);
    h = hand_over_plan(std::nullopt, false);
    EXPECT_FALSE(h.copy_data);
    EXPECT_TRUE(h.bring_forward);
    h = hand_over_plan(std::nullopt, true);  // --background: nothing comes forward
    EXPECT_FALSE(h.bring_forward);
}

std::vector<unsigned char> bytes_of(const std::u16string& text) {
    std::vector<unsigned char> out;
    for (char16_t c : text) {
        out.push_back(static_cast<unsigned char>(c & 0xFF));
        out.push_back(static_cast<unsigned char>(c >> 8));
    }
    return out;
}

TEST(CopyDataTest, RoundTripAndChecks) {
    for (const OpenRequest& r : {OpenRequest{"123 456 789", std::nullopt}, OpenRequest{"123 456 789", "files"},
                                 OpenRequest{"123-456-789", "chat"}, OpenRequest{"123456789", "call"}}) {
        const auto b = bytes_of(encode_open_request(r));
        EXPECT_EQ(decode_open_request(b.data(), b.size()), r) << r.target;
    }
    // Ignored: no data, too long, not a device ID, an unknown mode, an empty mode.
    EXPECT_FALSE(decode_open_request(nullptr, 10));
    std::u16string long_text = u"123 456 789\t";
    long_text += std::u16string(116, u'x');  // 256 bytes in all
    auto b = bytes_of(long_text);
    ASSERT_EQ(b.size(), 256u);
    EXPECT_FALSE(decode_open_request(b.data(), b.size()));
    for (const char16_t* bad : {u"192.168.1.20:7821", u"localhost", u"123 456 789\tscreen", u"123 456 789\t",
                                u"--password x", u""}) {
        b = bytes_of(bad);
        EXPECT_FALSE(decode_open_request(b.data(), b.size())) << utf16_to_utf8_lossy(bad);
    }
    // An odd byte count drops the last byte.
    b = bytes_of(u"123456789");
    b.push_back('x');
    EXPECT_EQ(decode_open_request(b.data(), b.size()), (OpenRequest{"123456789", std::nullopt}));
}

TEST(CopyDataTest, SplitAtTab) {
    EXPECT_EQ(split_at_tab("a\tb\tc"), (std::pair<std::string, std::string>{"a", "b\tc"}));
    EXPECT_EQ(split_at_tab("\t"), (std::pair<std::string, std::string>{"", ""}));
    EXPECT_FALSE(split_at_tab("abc"));
}

LanEntry entry(std::string name, std::string address, std::optional<DeviceId> id = std::nullopt,
               std::uint16_t port = 7821) {
    return {id, std::move(name), port, std::move(address)};
}

TEST(LanListTest, Order) {
    // Names ignoring case (Greek too), shorter prefix first; then IPv4 before
    // IPv6, each by its bytes, not its text.
    EXPECT_TRUE(peer_list_less(entry("ΑΛΦΑ", "10.0.0.1"), entry("βήτα", "10.0.0.1")));
    EXPECT_FALSE(peer_list_less(entry("βήτα", "10.0.0.1"), entry("ΑΛΦΑ", "10.0.0.1")));
    EXPECT_TRUE(peer_list_less(entry("Pc", "10.0.0.1"), entry("pc-2", "10.0.0.1")));
    EXPECT_TRUE(peer_list_less(entry("pc", "10.0.0.9"), entry("PC", "10.0.0.10")));
    EXPECT_TRUE(peer_list_less(entry("pc", "192.168.0.1"), entry("pc", "::1")));
    EXPECT_TRUE(peer_list_less(entry("pc", "fe80::2"), entry("pc", "fe80::10")));
    EXPECT_FALSE(peer_list_less(entry("pc", "10.0.0.1"), entry("PC", "10.0.0.1")));
}

TEST(LanListTest, IpBytes) {
    EXPECT_EQ(ip_address_bytes("10.0.0.255"), (std::vector<std::uint8_t>{10, 0, 0, 255}));
    auto v6 = ip_address_bytes("fe80::1:2");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->size(), 16u);
    EXPECT_EQ((*v6)[0], 0xFE);
    EXPECT_EQ((*v6)[13], 1);
    EXPECT_EQ((*v6)[15], 2);
    EXPECT_EQ(ip_address_bytes("::ffff:1.2.3.4")->at(15), 4);
    for (const char* bad : {"1.2.3", "1.2.3.256", "1.2.3.4.5", "a::b::c", "1:2:3:4:5:6:7:8:9", "", "x"}) {
        EXPECT_FALSE(ip_address_bytes(bad)) << bad;
    }
}

TEST(LanListTest, RefreshAgesSortsAndDedupes) {
    const auto now = std::chrono::steady_clock::now();
    std::map<std::string, DiscoveryEntry> heard;
    heard["127.0.0.3"] = {DeviceId{111222333}, "zeta", 7821, now - 1s};
    heard["127.0.0.2"] = {DeviceId{111222333}, "zeta", 7822, now - 2s};  // same ID: sorts first, stays
    heard["10.0.0.9"] = {std::nullopt, "alpha", 7821, now - 6s};
    heard["10.0.0.8"] = {std::nullopt, "alpha", 7821, now - 7s};  // 7 s old: gone
    heard["10.0.0.7"] = {std::nullopt, "Alpha", 9000, now + 5s};  // in the future: stays
    const auto list = build_lan_list(heard, now);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].address, "10.0.0.7");
    EXPECT_EQ(list[1].address, "10.0.0.9");
    EXPECT_EQ(list[2].address, "127.0.0.2");
    EXPECT_EQ(list[2].port, 7822);
    // Entries without an ID never merge.
    heard.clear();
    heard["10.0.0.1"] = {std::nullopt, "a", 7821, now};
    heard["10.0.0.2"] = {std::nullopt, "a", 7821, now};
    EXPECT_EQ(build_lan_list(heard, now).size(), 2u);
}

TEST(LanListTest, SelectionFollowsTheAddress) {
    const std::vector<LanEntry> old = {entry("a", "10.0.0.1"), entry("b", "10.0.0.2")};
    const std::vector<LanEntry> fresh = {entry("0", "10.0.0.5"), entry("a", "10.0.0.1"), entry("c", "10.0.0.2")};
    EXPECT_EQ(lan_selection_after(old, 1, fresh), 2u);
    EXPECT_EQ(lan_selection_after(old, 0, fresh), 1u);
    EXPECT_FALSE(lan_selection_after(old, std::nullopt, fresh));
    EXPECT_FALSE(lan_selection_after(old, 5, fresh));
    EXPECT_FALSE(lan_selection_after(old, 0, {entry("x", "10.0.0.9")}));
}

TEST(LanListTest, ItemAndPickTexts) {
    EXPECT_EQ(lan_item_text(entry("Γραφείο", "10.0.0.1")), "Γραφείο (10.0.0.1)");
    EXPECT_EQ(lan_pick_text(entry("a", "10.0.0.1", DeviceId{374348443})), "374 348 443");
    EXPECT_EQ(lan_pick_text(entry("a", "10.0.0.1", std::nullopt, 7822)), "10.0.0.1:7822");
}

TEST(TargetTest, OwnAddress) {
    const OwnAddresses own{"374348443", "192.168.1.20", {"192.168.1.20", "10.1.2.3"}};
    for (const char* yes : {"localhost", "LOCALHOST:7821", "LocalHost", "127.0.0.1", " 127.0.0.1 :7821",
                            "192.168.1.20", "192.168.1.20:9000", "10.1.2.3", "374 348 443", "374-348-443",
                            "374348443"}) {
        EXPECT_TRUE(is_own_address(yes, own)) << yes;
    }
    for (const char* no : {"192.168.1.21", "127.0.0.2", "374 348 444", "localhost.example", "10.1.2.30"}) {
        EXPECT_FALSE(is_own_address(no, own)) << no;
    }
}

TEST(TargetTest, ConnectTargetAddsThePortOnlyToBareAddresses) {
    EXPECT_EQ(connect_target("192.168.1.20"), "192.168.1.20:7821");
    EXPECT_EQ(connect_target("127.0.0.2"), "127.0.0.2:7821");
    EXPECT_EQ(connect_target("pc.local"), "pc.local:7821");
    for (const char* kept : {"192.168.1.20:9000", "374 348 443", "374-348-443", "374348443", "fe80::1",
                             "[fe80::1]:7821"}) {
        EXPECT_EQ(connect_target(kept), kept);
    }
}

TEST(TargetTest, KeptModes) {
    EXPECT_EQ(kept_open_mode("files"), "files");
    EXPECT_EQ(kept_open_mode("chat"), "chat");
    EXPECT_EQ(kept_open_mode("call"), "call");
    EXPECT_FALSE(kept_open_mode("screen"));
    EXPECT_FALSE(kept_open_mode("Files"));
    EXPECT_FALSE(kept_open_mode(std::nullopt));
    EXPECT_EQ(call_question_text("123 456 789"),
              "Να γίνει κλήση προς το ID 123 456 789;\n\nΤο μικρόφωνό σας θα ακούγεται μόλις απαντήσει.");
}

TEST(ChildProcessTest, ConnectEnvironment) {
    const std::vector<std::u16string> inherited = {u"=C:=C:\\x", u"PATH=C:\\w", u"kivra_password=secret",
                                                   u"KIVRA_OPEN=chat", u"KIVRA_SERVER=127.0.0.1:7000", u"A=1"};
    auto env = connect_child_environment(inherited, std::nullopt);
    EXPECT_EQ(env, (std::vector<std::u16string>{u"=C:=C:\\x", u"A=1", u"KIVRA_SERVER=127.0.0.1:7000", u"PATH=C:\\w"}));
    env = connect_child_environment(inherited, std::string("files"));
    EXPECT_EQ(env, (std::vector<std::u16string>{u"=C:=C:\\x", u"A=1", u"KIVRA_OPEN=files",
                                                u"KIVRA_SERVER=127.0.0.1:7000", u"PATH=C:\\w"}));
    EXPECT_EQ(environment_block({u"A=1", u"B=2"}), std::u16string(u"A=1\0B=2\0\0", 9));
    EXPECT_EQ(environment_block({}), std::u16string(u"\0\0", 2));
    // A set variable replaces an inherited one of any case.
    EXPECT_EQ(child_environment({u"kivra_after_update=old", u"Z=1"}, {}, {{u"KIVRA_AFTER_UPDATE", u"0.9.13"}}),
              (std::vector<std::u16string>{u"KIVRA_AFTER_UPDATE=0.9.13", u"Z=1"}));
}

TEST(ChildProcessTest, QuotedArgumentsSplitBack) {
    std::vector<std::vector<std::u16string>> cases = {
        {u"connect", u"374 348 443"},
        {u"connect", u"a\"b", u"", u"C:\\my home\\", u"\\\\server\\share\\", u"x\\\"y", u"tab\there"},
        {u"call", u"Ελένη \\\" \\\\"},
    };
    std::mt19937 rng(7);
    const char16_t alphabet[] = {u'a', u' ', u'\t', u'"', u'\\', u'\\', u'Λ', u'x'};
    for (int n = 0; n < 300; ++n) {
        std::vector<std::u16string> argv;
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i) {
            std::u16string a;
            const int len = static_cast<int>(rng() % 8);
            for (int k = 0; k < len; ++k) a.push_back(alphabet[rng() % std::size(alphabet)]);
            argv.push_back(a);
        }
        cases.push_back(argv);
    }
    for (const auto& argv : cases) {
        const std::u16string line = child_command_line(u"C:\\Program Files\\Vantrel.exe", argv);
        EXPECT_EQ(split_command_line(line), argv) << utf16_to_utf8_lossy(line);
    }
    EXPECT_EQ(quote_argument(u"plain"), u"plain");
    EXPECT_EQ(quote_argument(u"C:\\a b\\"), u"\"C:\\a b\\\\\"");
    EXPECT_EQ(quote_argument(u"say \"hi\""), u"\"say \\\"hi\\\"\"");
}

// ---- the service check at start -------------------------------------------------

struct FakeServiceClock {
    std::chrono::steady_clock::time_point t{};
    int info_calls = 0;
    std::vector<int> deadlines;
    int final_deadline = -1;
    int info_cost_ms = 0;
    std::optional<std::string> info_reply;
    AgentQuery final_reply = NoAgent{};

    std::optional<bool> active;  // none: the seam left unset
    int state_queries = 0;

    ServiceCheckSystem system() {
        ServiceCheckSystem s;
        if (active) {
            s.service_active = [this] {
                ++state_queries;
                return *active;
            };
        }
        s.now = [this] { return t; };
        s.sleep = [this](int ms) { t += std::chrono::milliseconds(ms); };
        s.info_request = [this](int deadline) {
            ++info_calls;
            deadlines.push_back(deadline);
            t += std::chrono::milliseconds(std::min(info_cost_ms, deadline));
            return info_reply;
        };
        s.query = [this](int deadline) {
            final_deadline = deadline;
            return final_reply;
        };
        return s;
    }
};

TEST(ServiceCheckTest, ASilentAgentCostsTenSecondsNotTwenty) {
    FakeServiceClock f;
    f.info_cost_ms = 5500;  // every try waits out its deadline
    const auto start = f.t;
    const ServiceCheckOutcome out = run_service_check(f.system());
    EXPECT_EQ(out, (ServiceCheckOutcome{false, {}, true}));
    EXPECT_LE(f.t - start, std::chrono::milliseconds(SERVICE_CHECK_TOTAL_MS));
    EXPECT_EQ(f.final_deadline, SERVICE_CHECK_FINAL_MS);
    ASSERT_GE(f.deadlines.size(), 2u);
    EXPECT_LE(f.deadlines[0], AGENT_CLIENT_DEADLINE_MS);
    EXPECT_EQ(f.deadlines[1], SERVICE_CHECK_TOTAL_MS - f.deadlines[0] - 500);  // the time left
}

TEST(ServiceCheckTest, QuickFailuresTryTwentyTimes) {
    FakeServiceClock f;
    f.final_reply = std::string("σφάλμα");
    const ServiceCheckOutcome out = run_service_check(f.system());
    EXPECT_EQ(f.info_calls, 20);
    EXPECT_TRUE(out.service_mode);  // an error text still means the service's window
    EXPECT_FALSE(out.service_without_agent);
}

TEST(ServiceCheckTest, AnAnswerGivesServiceMode) {
    FakeServiceClock f;
    AgentInfo info;
    info.device_id = 374348443;
    info.access_code = "12345678";
    info.version = "0.9.13";
    f.info_reply = format_agent_info(info);
    const ServiceCheckOutcome out = run_service_check(f.system());
    EXPECT_EQ(f.info_calls, 1);
    EXPECT_TRUE(out.service_mode);
    EXPECT_EQ(out.info, info);
    // A garbled reply is a failure, then the final query decides.
    FakeServiceClock g;
    g.info_reply = "garbage";
    g.final_reply = info;
    EXPECT_EQ(run_service_check(g.system()), (ServiceCheckOutcome{true, info, false}));
}

// The service manager's answer decides whether the pipe is asked at all:
// a stopped service costs no time and leaves no note; a running one with an
// answering agent gives service mode at the first try.
TEST(ServiceCheckTest, TheServiceStateDecidesFirst) {
    AgentInfo info;
    info.device_id = 374348443;
    info.access_code = "12345678";
    for (const bool active : {false, true}) {
        FakeServiceClock f;
        f.active = active;
        f.info_reply = format_agent_info(info);
        const auto start = f.t;
        const ServiceCheckOutcome out = run_service_check(f.system());
        EXPECT_EQ(f.state_queries, 1);
        if (active) {
            EXPECT_EQ(out, (ServiceCheckOutcome{true, info, false}));
            EXPECT_EQ(f.info_calls, 1);
        } else {
            EXPECT_EQ(out, ServiceCheckOutcome{});
            EXPECT_EQ(f.info_calls, 0);
            EXPECT_EQ(f.final_deadline, -1);
            EXPECT_EQ(f.t, start);
        }
    }
}

TEST(ServiceCheckTest, StartPushesInOrder) {
    AgentInfo agent;
    agent.version = "0.9.12";
    const PermanentPassword pw{"Secret-9", true};
    EXPECT_EQ(agent_start_pushes(std::string("T0K"), true, pw, agent),
              (std::vector<std::string>{"TOKEN T0K", "STRICT 1", "PERM 1 Secret-9", "UPDATE"}));
    agent.has_permanent_password = true;
    agent.version = "0.9.13";
    EXPECT_EQ(agent_start_pushes(std::nullopt, false, pw, agent), (std::vector<std::string>{"STRICT 0"}));
    agent.version.clear();
    agent.has_permanent_password = false;
    EXPECT_EQ(agent_start_pushes(std::nullopt, false, std::nullopt, agent), (std::vector<std::string>{"STRICT 0"}));
}

}  // namespace
}  // namespace vantrel
