#include "service/agent.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "ground/files.h"
#include "host/host.h"
#include "service/agent_host_support.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "transport/settings.h"
#include "web/account.h"

namespace vantrel {
namespace {

// Records every effect as a short text, and fails the stores on request.
class RecordingActions final : public AgentActions {
public:
    // Kept in call order, so comparing it checks the sequence of effects and not just their
    // presence.
    std::vector<std::string> log;
    bool fail_store = false;
    bool fail_strict_file = false;

    AgentInfo info() override {
        // Reading the info is logged as well, which lets NEWPW be checked for making the new code
        // before the reply is built.
        log.push_back("info");
        AgentInfo i;
        i.device_id = 123456789;
        i.access_code = "11223344";
        i.version = "0.9.13";
        return i;
    }
    void new_access_code() override { log.push_back("new code"); }
    Status store_permanent(const PermanentPassword& p) override {
        // Logged before the failure, so a failed store leaves its entry while the missing "set"
        // entry shows that the running host was not touched.
        log.push_back("store [" + p.password + "] " + (p.no_prompt ? "1" : "0"));
        if (fail_store) return fail(ErrorKind::Other, "δεν κρυπτογραφήθηκε ο κωδικός");
        return {};
    }
    void set_permanent(std::optional<PermanentPassword> p) override {
        log.push_back(p ? "set [" + p->password + "] " + (p->no_prompt ? "1" : "0") : "set none");
    }
    void remove_permanent_file() override { log.push_back("remove access.bin"); }
    Status store_token(std::string_view token) override {
        // The length is enough to tell that the token came through without the command word.
        log.push_back("store token " + std::to_string(token.size()));
        if (fail_store) return fail(ErrorKind::Other, "ο δίσκος είναι γεμάτος");
        return {};
    }
    void delete_token() override { log.push_back("delete token"); }
    Status set_strict_file(bool on) override {
        log.push_back(std::string("strict file ") + (on ? "1" : "0"));
        if (fail_strict_file) return fail(ErrorKind::PermissionDenied, "άρνηση πρόσβασης");
        return {};
    }
    void set_strict(bool on) override { log.push_back(std::string("strict ") + (on ? "1" : "0")); }
    void request_update() override { log.push_back("update"); }
    void disconnect() override { log.push_back("disconnect"); }
};

// Eight fields after splitting at tabs: OK, the number, the code, an empty peer name, an empty
// status, two flags and the version.
const std::string INFO_LINE = "OK\t123456789\t11223344\t\t\t0\t0\t0.9.13";
const std::string TOKEN48(48, 't');

struct DispatchCase {
    std::string line;
    std::string reply;
    std::vector<std::string> effects;
    bool fail_store = false;
    bool fail_strict_file = false;
};

TEST(AgentDispatchTest, EachRequestGivesItsReplyAndOnlyItsEffects) {
    const DispatchCase cases[] = {
        {"INFO", INFO_LINE, {"info"}},
        {"INFO with any text", INFO_LINE, {"info"}},
        {"INFO\r", "ERR άγνωστη εντολή", {}},
        {"info", "ERR άγνωστη εντολή", {}},
        {"", "ERR άγνωστη εντολή", {}},
        {"NEWPW", INFO_LINE, {"new code", "info"}},
        {"PERM 1 abcdefgh", "OK", {"store [abcdefgh] 1", "set [abcdefgh] 1"}},
        {"PERM 0 abcdefgh", "OK", {"store [abcdefgh] 0", "set [abcdefgh] 0"}},
        {"PERM 1 abcdef", "ERR κωδικός", {}},
        {"PERM 1 my pass word", "OK", {"store [my pass word] 1", "set [my pass word] 1"}},
        {"PERM 11 abcdefgh", "OK", {"store [abcdefgh] 0", "set [abcdefgh] 0"}},
        {"PERM abcdefgh", "ERR κωδικός", {}},
        {"PERM 1 aaaaaaaa", "ERR κωδικός", {}},
        {"PERM 1 abcdefgh ", "ERR κωδικός", {}},
        {"PERM 1 abcdefgh", "ERR δεν κρυπτογραφήθηκε ο κωδικός", {"store [abcdefgh] 1"}, true},
        {"PERM-", "OK", {"remove access.bin", "set none"}},
        {"PERM- x", "OK", {"remove access.bin", "set none"}},
        {"TOKEN " + TOKEN48, "OK", {"store token 48"}},
        {"TOKEN " + std::string(47, 't'), "ERR άγνωστη εντολή", {}},
        {"TOKEN " + std::string(49, 't'), "ERR άγνωστη εντολή", {}},
        // 48 bytes, but not a token's characters: they would reach a request header.
        {"TOKEN " + std::string(47, 't') + " ", "ERR άγνωστη εντολή", {}},
        {"TOKEN " + std::string(24, 't') + "\r\nX-Evil: 1" + std::string(13, 't'), "ERR άγνωστη εντολή", {}},
        {"TOKEN " + std::string(47, 't') + "\t", "ERR άγνωστη εντολή", {}},
        {"TOKEN " + std::string(47, 't') + "\x7f", "ERR άγνωστη εντολή", {}},
        {"TOKEN " + std::string(46, 't') + "λ", "ERR άγνωστη εντολή", {}},
        {"TOKEN !" + std::string(46, 'Z') + "~", "OK", {"store token 48"}},
        {"TOKEN " + TOKEN48, "ERR ο δίσκος είναι γεμάτος", {"store token 48"}, true},
        {"TOKEN-", "OK", {"delete token"}},
        {"STRICT 1", "OK", {"strict file 1", "strict 1"}},
        {"STRICT 0", "OK", {"strict file 0", "strict 0"}},
        {"STRICT 2", "ERR άγνωστη εντολή", {}},
        {"STRICT 11", "ERR άγνωστη εντολή", {}},
        {"STRICT", "ERR άγνωστη εντολή", {}},
        {"STRICT ", "ERR άγνωστη εντολή", {}},
        {"STRICT 1", "ERR άρνηση πρόσβασης", {"strict file 1"}, false, true},
        {"UPDATE", "OK", {"update"}},
        {"DISCONNECT", "OK", {"disconnect"}},
        {"REBOOT", "ERR άγνωστη εντολή", {}},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.line);
        RecordingActions actions;
        actions.fail_store = c.fail_store;
        actions.fail_strict_file = c.fail_strict_file;
        EXPECT_EQ(handle_agent_line(c.line, actions), c.reply);
        EXPECT_EQ(actions.log, c.effects);
    }
}

// Feeds the bytes, then reports the client gone.
std::optional<std::string> read_from(const std::string& bytes, std::size_t* consumed = nullptr) {
    std::size_t pos = 0;
    auto result = read_agent_request([&]() -> std::optional<std::uint8_t> {
        // No value stands for a client that has gone, and pos then stays at the number of bytes
        // taken.
        if (pos >= bytes.size()) return std::nullopt;
        // char may be signed; the cast keeps a byte such as 0xff at 255.
        return static_cast<std::uint8_t>(bytes[pos++]);
    });
    if (consumed) *consumed = pos;
    return result;
}

TEST(AgentRequestReaderTest, LinesEndAtTheFirstLineFeedOrAfter4096Bytes) {
    const std::string long_line(5000, 'A');
    // λ takes two bytes in UTF-8, so 4095 + 1 = 4096 cuts it in half. The line is then no valid
    // text, and the reader gives nothing instead of a damaged line.
    const std::string cut_letter = std::string(4095, 'A') + "λ\n";
    const struct {
        std::string bytes;
        std::optional<std::string> line;
    } cases[] = {
        {"INFO\n", "INFO"},
        {"INFO\r\n", "INFO\r"},
        {"STRICT 1\nINFO\n", "STRICT 1"},
        {"\n", ""},
        {"INFO", std::nullopt},
        {"", std::nullopt},
        {"PERM 1 \xff\xfe\xfd\xfc\xfb\n", std::nullopt},
        {"PERM 1 κωδικός!\n", "PERM 1 κωδικός!"},
        {long_line, std::string(4096, 'A')},
        {cut_letter, std::nullopt},
    };
    for (const auto& c : cases) {
        // Shortened so that the rows of thousands of letters don't flood a failure message.
        SCOPED_TRACE(c.bytes.substr(0, 40));
        EXPECT_EQ(read_from(c.bytes), c.line);
    }
}

TEST(AgentRequestReaderTest, ALongLineIsReadNoFurtherThanItsCutAndAnsweredAsUnknown) {
    std::size_t consumed = 0;
    const auto line = read_from(std::string(5000, 'A'), &consumed);
    ASSERT_TRUE(line);
    // The last 904 of the 5000 bytes are never asked for: the reader stops at the limit and does
    // not hunt for a line feed.
    EXPECT_EQ(consumed, 4096u);
    RecordingActions actions;
    EXPECT_EQ(handle_agent_line(*line, actions), "ERR άγνωστη εντολή");
}

// Tabs part the fields and a line feed ends the reply, so neither may come from a value. Each tab,
// carriage return or line feed becomes one blank, which is why "\r\n" turns into two. The
// no-prompt flag is sent as 0 until a password is set, even though it is true in the struct.
TEST(AgentInfoTest, FieldsAreSanitisedAndTheNoPromptFlagNeedsAPassword) {
    AgentInfo info;
    info.device_id = 7;
    info.access_code = "12\t34";
    info.peer_name = "«Νίκος»\r\n(10.0.0.2)";
    info.status = "Σύνδεση\tαπό\nπαντού";
    info.has_permanent_password = false;
    info.no_prompt = true;
    info.version = "0.9.13";
    EXPECT_EQ(format_agent_info(info),
              "OK\t7\t12 34\t«Νίκος»  (10.0.0.2)\tΣύνδεση από παντού\t0\t0\t0.9.13");
    info.has_permanent_password = true;
    EXPECT_EQ(format_agent_info(info),
              "OK\t7\t12 34\t«Νίκος»  (10.0.0.2)\tΣύνδεση από παντού\t1\t1\t0.9.13");
}

// One line end, "\r\n" or "\n", is taken off first, and fields past the eighth are ignored. A flag
// is true only for exactly "1", so "11" and an empty flag are false. The number may start with a
// plus but needs digits: 18446744073709551615, the largest 64-bit value, passes, while one more
// overflows and refuses the whole line. The other texts may be empty.
TEST(AgentInfoTest, ParsingAcceptsOnlyAnOkLineOfEightFields) {
    const struct {
        std::string line;
        std::optional<AgentInfo> info;
    } cases[] = {
        {"OK\t123456789\t55667788\t«Άννα» (10.0.0.9)\tέτοιμο\t1\t0\t0.9.13",
         AgentInfo{123456789, "55667788", "«Άννα» (10.0.0.9)", "έτοιμο", true, false, "0.9.13"}},
        {"OK\t1\t2\t\t\t0\t1\tv\r\n", AgentInfo{1, "2", "", "", false, true, "v"}},
        {"OK\t1\t2\t\t\t0\t1\tv\n", AgentInfo{1, "2", "", "", false, true, "v"}},
        {"OK\t+42\t2\t\t\t11\t\tv\textra\tmore", AgentInfo{42, "2", "", "", false, false, "v"}},
        {"OK\t18446744073709551615\t\t\t\t1\t1\t", AgentInfo{18446744073709551615ull, "", "", "", true, true, ""}},
        {"OK\t1\t2\t\t\t0\t1", std::nullopt},
        {"ERR\t1\t2\t\t\t0\t1\tv", std::nullopt},
        {"ok\t1\t2\t\t\t0\t1\tv", std::nullopt},
        {"OK\t12a\t2\t\t\t0\t1\tv", std::nullopt},
        {"OK\t\t2\t\t\t0\t1\tv", std::nullopt},
        {"OK\t+\t2\t\t\t0\t1\tv", std::nullopt},
        {"OK\t-1\t2\t\t\t0\t1\tv", std::nullopt},
        {"OK\t18446744073709551616\t2\t\t\t0\t1\tv", std::nullopt},
        {"OK", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_agent_info(c.line), c.info);
    }
}

TEST(AgentInfoTest, AFormattedLineParsesBackWithItsBlanks) {
    const AgentInfo info{987654321, "00001234", "«x\ty»", "ok\r\nnow", true, true, "0.9.13"};
    // Formatting loses the tabs and line breaks, so the result is compared field by field and not
    // with info as a whole. The code is text, which keeps its leading zeros.
    const auto back = parse_agent_info(format_agent_info(info) + "\n");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->peer_name, "«x y»");
    EXPECT_EQ(back->status, "ok  now");
    EXPECT_EQ(back->access_code, "00001234");
    EXPECT_TRUE(back->has_permanent_password && back->no_prompt);
}

TEST(AgentStatusTest, TheHostTextShowsOnlyWhileTheIdServerSaysOnline) {
    AgentState state;
    EXPECT_EQ(agent_status_field(state), "Σύνδεση με τον server…");
    record_agent_status_text(state, "Συνδέθηκε «Άννα»");
    // The host text is stored while offline but not shown yet; it appears as soon as the server
    // status turns on.
    EXPECT_EQ(agent_status_field(state), "Σύνδεση με τον server…");
    record_id_server_status(state, true);
    EXPECT_EQ(agent_status_field(state), "Συνδέθηκε «Άννα»");
    record_agent_status_text(state, "Τέλος");
    EXPECT_EQ(agent_status_field(state), "Τέλος");
    // Going offline puts the connecting text back in front, whatever the host said last.
    record_id_server_status(state, false);
    EXPECT_EQ(agent_status_field(state), "Σύνδεση με τον server…");
}

TEST(AgentStatusTest, OnlineWithNoHostTextYetIsEmpty) {
    AgentState state;
    // Being online replaces the connecting text even when there is nothing to show in its place.
    record_id_server_status(state, true);
    EXPECT_EQ(agent_status_field(state), "");
}

TEST(UpdateMarkerTest, WritesOneByteReplacingTheFile) {
    vantrel::testing::ScratchDir dir("update-marker");
    const std::string path = join_path(dir.path(), "update.now");
    ASSERT_TRUE(write_file(path, std::string_view("older content")));
    // The old, longer content must be gone: reading back exactly "1" shows that the file was
    // replaced and not overwritten at its start.
    ASSERT_TRUE(write_update_marker(path));
    EXPECT_EQ(read_file_text(path).value_or("?"), "1");
    // The missing parent folder is not created, and the failure is returned.
    EXPECT_FALSE(write_update_marker(join_path(join_path(dir.path(), "missing"), "update.now")));
}

// The real effects on a real host, with the data folder in a scratch folder.
class HostAgentActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the host and the actions are made, so that what they read and write lies in
        // the scratch folder.
        env_.set("KIVRA_HOME", dir_.path());
        host_ = vantrel::testing::agent_test_host();
        // 555 is the number that comes back as the second field of INFO.
        actions_ = std::make_unique<HostAgentActions>(*host_, state_, 555, join_path(dir_.path(), "update.now"));
    }
    // Splits at tabs and keeps empty fields, so the positions hold: "OK\t7\t" gives "OK", "7" and
    // "".
    std::vector<std::string> fields(const std::string& line) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            // At the last field tab is npos; the count is then larger than what is left, and
            // substr stops at the end of the line.
            out.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) return out;
            start = tab + 1;
        }
    }
    std::string request(const std::string& line) { return handle_agent_line(line, *actions_); }

    // Members are destroyed in reverse order, so actions_ goes before the host_ and state_ it was
    // given, and the folder goes last.
    vantrel::testing::ScratchDir dir_{"agent-actions"};
    vantrel::testing::ScopedEnv env_;
    AgentState state_;
    std::shared_ptr<HostState> host_;
    std::unique_ptr<HostAgentActions> actions_;
};

TEST_F(HostAgentActionsTest, PermanentPasswordReachesTheFileTheHostAndTheInfoFlags) {
    EXPECT_EQ(request("PERM 1 Καλημέρα κόσμε"), "OK");
    EXPECT_EQ(load_permanent_password(), (PermanentPassword{"Καλημέρα κόσμε", true}));
    {
        // The inner block drops the lock before the next request, which runs on this same thread
        // and may want the mutex.
        std::lock_guard lock(host_->permanent_password_mutex);
        EXPECT_EQ(host_->permanent_password, (PermanentPassword{"Καλημέρα κόσμε", true}));
    }
    auto f = fields(request("INFO"));
    // An ASSERT, because the lines below index into f.
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[1], "555");
    EXPECT_EQ(f[2], "12345678");
    EXPECT_EQ(f[5], "1");
    EXPECT_EQ(f[6], "1");

    EXPECT_EQ(request("PERM-"), "OK");
    EXPECT_FALSE(load_permanent_password());
    // NotFound shows that the file itself is gone, which an empty result from the load would not
    // prove.
    EXPECT_EQ(read_file(join_path(dir_.path(), "access.bin")).error().kind, ErrorKind::NotFound);
    {
        std::lock_guard lock(host_->permanent_password_mutex);
        EXPECT_FALSE(host_->permanent_password);
    }
    f = fields(request("INFO"));
    EXPECT_EQ(f[5], "0");
    EXPECT_EQ(f[6], "0");
}

// The password is judged before any action is called, so "short", with five letters, leaves
// neither a file nor a value in the agent's state.
TEST_F(HostAgentActionsTest, ARefusedPasswordChangesNothing) {
    EXPECT_EQ(request("PERM 1 short"), "ERR κωδικός");
    EXPECT_EQ(read_file(join_path(dir_.path(), "access.bin")).error().kind, ErrorKind::NotFound);
    std::lock_guard lock(state_.permanent_mutex);
    EXPECT_FALSE(state_.permanent);
}

// Checks that both the stored setting and the running host follow, in both directions. The order
// of the two steps is fixed by the STRICT rows of the dispatch table, where a failed file leaves
// "strict 1" out.
TEST_F(HostAgentActionsTest, StrictWritesTheFileBeforeTheHostFollows) {
    EXPECT_EQ(request("STRICT 1"), "OK");
    EXPECT_TRUE(strict_access_enabled());
    EXPECT_TRUE(host_->strict_access.load());
    EXPECT_EQ(request("STRICT 0"), "OK");
    EXPECT_FALSE(strict_access_enabled());
    EXPECT_FALSE(host_->strict_access.load());
}

TEST_F(HostAgentActionsTest, NewCodeTokenAndUpdateReachTheirPlaces) {
    const auto before = fields(request("INFO"))[2];
    // NEWPW answers with a full INFO line, so the new code is read from the same field as before.
    const auto after = fields(request("NEWPW"))[2];
    EXPECT_NE(after, before);
    EXPECT_EQ(after.size(), 8u);
    EXPECT_EQ(host_access_code(*host_), after);

    const std::string token(48, 'k');
    EXPECT_EQ(request("TOKEN " + token), "OK");
    EXPECT_EQ(load_account_token(), token);
    EXPECT_EQ(request("TOKEN-"), "OK");
    EXPECT_FALSE(load_account_token());

    EXPECT_EQ(request("UPDATE"), "OK");
    // The marker lands at the path that SetUp gave to the actions.
    EXPECT_EQ(read_file_text(join_path(dir_.path(), "update.now")).value_or("?"), "1");
}

TEST_F(HostAgentActionsTest, AStatusTextWithLineBreaksArrivesWithBlanks) {
    record_agent_status_text(state_, "Σφάλμα\tσυνεδρίας:\r\nreset");
    // Needed for the text to show at all; while offline, field 4 would hold the connecting text.
    record_id_server_status(state_, true);
    // Had the tab come through, the text would have split and field 4 would hold only its first
    // word.
    EXPECT_EQ(fields(request("INFO"))[4], "Σφάλμα συνεδρίας:  reset");
}

}  // namespace
}  // namespace vantrel
