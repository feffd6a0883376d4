/*
 * Checks where settings come from and which source wins when several are present. The tests that
 * need an environment set or clear variables, mostly with a scratch folder for files, and then
 * call the lookup functions. Steps inside such a test build on one another: a variable or file
 * stays as the last step left it, so moving a line can change what later checks see. The rules for
 * config text, ports and address lists are checked on literal input instead.
 */
#include <gtest/gtest.h>

#include "ground/env.h"
#include "ground/files.h"
#include "support/scratch.h"
#include "transport/settings.h"

namespace vantrel {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

TEST(DataDirTest, FallsBackInOrder) {
    ScopedEnv env;
    // All three variables are set at once, so taking them away one by one below shows the order:
    // KIVRA_HOME, APPDATA, HOME, then the temporary folder.
    env.set("KIVRA_HOME", "");
    env.set("APPDATA", "appdata-folder");
    env.set("HOME", "home-folder");
    EXPECT_EQ(data_dir(), "");  // set but empty: the current folder
    EXPECT_EQ(join_path(data_dir(), "config.txt"), "config.txt");

    set_home_env("Φάκελος υπηρεσίας");
    EXPECT_EQ(data_dir(), "Φάκελος υπηρεσίας");  // read anew on every call

    env.set("KIVRA_HOME", std::nullopt);
    EXPECT_EQ(data_dir(), join_path("appdata-folder", "Vantrel"));
    env.set("APPDATA", std::nullopt);
    EXPECT_EQ(data_dir(), join_path("home-folder", ".vantrel"));
    env.set("HOME", std::nullopt);
    // join_path drops an empty first part, so with no temporary folder the expected path would
    // shrink to plain .vantrel and prove nothing.
    ASSERT_FALSE(temp_dir().empty());
    EXPECT_EQ(data_dir(), join_path(temp_dir(), ".vantrel"));
}

TEST(IdServerTest, WithDefaultPort) {
    EXPECT_EQ(with_default_port("10.0.0.5"), "10.0.0.5:7820");
    EXPECT_EQ(with_default_port("10.0.0.5:9000"), "10.0.0.5:9000");
    // A bare IPv6 address has more than one colon and comes back unchanged; with :7820 added it
    // would read as one more group of the address.
    EXPECT_EQ(with_default_port("fe80::1"), "fe80::1");
    EXPECT_EQ(with_default_port("relay.example"), "relay.example:7820");
}

TEST(IdServerTest, ServerLineOfConfig) {
    struct Case {
        const char* text;
        const char* server;  // nullptr: none
    };
    // The key must be exactly "server" in lower case with the equals sign right behind it. White
    // space before the key and around the value is dropped, and a line with a blank value is
    // passed over, so the first row yields the second line's 10.0.0.5.
    const Case cases[] = {
        {"server=\nserver=10.0.0.5\n", "10.0.0.5"},
        {"server=   \nserver= relay.example \n", "relay.example"},
        {"Server=a\nserver =b\nSERVER=c\n", nullptr},
        {"  server=c:1\r\n", "c:1"},
        {"\tserver=\t x \t\r\n", "x"},
        {"name=x\n\n# server=y\nserver=z", "z"},  // no line feed at the end
        {"server=a\r\r\n", "a"},                   // only one CR belongs to the line end
        {"server=a b\n", "a b"},
        {"\xE3\x80\x80server=wide\xE3\x80\x80\n", "wide"},  // ideographic space is white space
        {"", nullptr},
        {"\n\n", nullptr},
        {"servers=x\n", nullptr},
        {"xserver=x\n", nullptr},
    };
    for (const auto& c : cases) {
        auto got = server_from_config(c.text);
        if (c.server == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.text;
        } else {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.server) << c.text;
        }
    }
}

TEST(IdServerTest, EnvironmentThenConfigThenBuiltIn) {
    ScratchDir dir;
    ScopedEnv env;
    const std::string builtin = std::string(BUILTIN_ID_SERVER_HOST) + ":7820";
    const std::string config = join_path(dir.path(), "config.txt");

    env.set("KIVRA_SERVER", std::nullopt);
    EXPECT_EQ(id_server_address(dir.path()), builtin);  // no file

    ASSERT_TRUE(write_file(config, std::string_view("server=\nserver=10.0.0.5\n")).has_value());
    EXPECT_EQ(id_server_address(dir.path()), "10.0.0.5:7820");

    env.set("KIVRA_SERVER", " \t ");
    EXPECT_EQ(id_server_address(dir.path()), "10.0.0.5:7820");  // blank: ignored
    env.set("KIVRA_SERVER", "  10.0.0.9:9000 ");
    EXPECT_EQ(id_server_address(dir.path()), "10.0.0.9:9000");
    env.set("KIVRA_SERVER", "fe80::1");
    EXPECT_EQ(id_server_address(dir.path()), "fe80::1");
    env.set("KIVRA_SERVER", "");
    EXPECT_EQ(id_server_address(dir.path()), "10.0.0.5:7820");

    // Neither line has the exact key: one differs in case, the other has a space before the equals
    // sign. The file exists but names no server.
    ASSERT_TRUE(write_file(config, std::string_view("Server=a\nserver = b\n")).has_value());
    EXPECT_EQ(id_server_address(dir.path()), builtin);
    // Not UTF-8: unreadable as settings text.
    ASSERT_TRUE(write_file(config, std::string_view("server=h\xff\n")).has_value());
    EXPECT_EQ(id_server_address(dir.path()), builtin);
}

TEST(StrictAccessTest, FileContentDecides) {
    ScratchDir dir;
    ScopedEnv env;
    // Neither of these two folder levels exists yet, so set_strict_access has to create both
    // before it can write its file.
    const std::string home = join_path(join_path(dir.path(), "Δεδομένα"), "Vantrel");
    env.set("KIVRA_HOME", home);
    EXPECT_FALSE(strict_access_enabled());  // no folder yet
    ASSERT_TRUE(set_strict_access(true).has_value());
    EXPECT_TRUE(strict_access_enabled());
    auto content = read_file_text(join_path(home, "strict-access"));
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, "1");

    struct Case {
        const char* content;
        bool on;
    };
    // The content is trimmed and must then be exactly "1": " 1\r\n" counts as on, while "11" and
    // "1 1" do not.
    const Case cases[] = {{"1\n", true}, {" 1\r\n", true}, {"0", false}, {"11", false},
                          {"", false},   {"1 1", false},  {"yes", false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(join_path(home, "strict-access"), std::string_view(c.content)).has_value());
        EXPECT_EQ(strict_access_enabled(), c.on) << '"' << c.content << '"';
    }

    ASSERT_TRUE(set_strict_access(false).has_value());
    EXPECT_FALSE(strict_access_enabled());
    EXPECT_TRUE(set_strict_access(false).has_value());  // already gone
}

TEST(StrictAccessTest, WriteFailureIsReported) {
    ScratchDir dir;
    ScopedEnv env;
    const std::string file = join_path(dir.path(), "a-file");
    ASSERT_TRUE(write_file(file, std::string_view("x")).has_value());
    // A folder cannot be created below a regular file, so the write fails without depending on the
    // permissions of the user who runs the test.
    env.set("KIVRA_HOME", join_path(file, "below"));
    EXPECT_FALSE(set_strict_access(true).has_value());
    EXPECT_FALSE(strict_access_enabled());
}

TEST(ComputerNameTest, FallsBackToGreekDefault) {
    ScopedEnv env;
    env.set("COMPUTERNAME", "Γραφείο-1");
    env.set("HOSTNAME", "host-b");
    EXPECT_EQ(computer_name(), "Γραφείο-1");
    env.set("COMPUTERNAME", std::nullopt);
    EXPECT_EQ(computer_name(), "host-b");
    env.set("HOSTNAME", std::nullopt);
    EXPECT_EQ(computer_name(), "Υπολογιστής");
}

TEST(LocalAddressesTest, ListRule) {
    using V = std::vector<std::string>;
    EXPECT_EQ(usable_ipv4_addresses("169.254.3.4", {"169.254.3.4"}), V{});
    EXPECT_EQ(usable_ipv4_addresses(std::nullopt, {}), V{});
    EXPECT_EQ(usable_ipv4_addresses("192.168.1.5",
                                    {"fe80::1", "10.0.0.2", "192.168.1.5", "127.0.1.1", "0.0.0.0", "10.0.0.2"}),
              (V{"192.168.1.5", "10.0.0.2"}));
    EXPECT_EQ(usable_ipv4_addresses("0.0.0.0", {"::1", "172.16.0.1"}), V{"172.16.0.1"});
    EXPECT_EQ(usable_ipv4_addresses("127.0.0.1", {"169.254.0.1", "169.253.0.1"}), V{"169.253.0.1"});
}

TEST(LocalAddressesTest, EphemeralUdpAndLoopbackOnlyMachine) {
    auto sock = bind_ephemeral_udp();
    ASSERT_TRUE(sock.has_value()) << sock.error().text;
    EXPECT_NE(sock->local_port(), 0);
    EXPECT_EQ(sock->local_ip(), "0.0.0.0");
    // The test network has loopback only: no route outward, nothing usable.
    EXPECT_FALSE(local_ip_address().has_value());
    // rfind with position 0 can match only at the start, so this means "does not start with 127.";
    // an empty list passes as well.
    for (const auto& ip : local_ipv4_addresses()) EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
}

}  // namespace
}  // namespace vantrel
