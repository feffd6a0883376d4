#include "service/agent_tasks.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "service/as_user_fs.h"

namespace vantrel {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A web service and a system of the test's own: answers are queued, calls recorded.
class FakeTaskSystem final : public AgentTaskSystem {
public:
    std::optional<std::string> token;
    std::deque<Result<AccountReply>> accounts;  // empty: an error
    std::vector<WolTask> tasks;
    bool tasks_fail = false;

    std::vector<bool> awake;
    int account_calls = 0;
    int task_calls = 0;
    std::vector<std::string> woken;  // "mac|ip"

    void keep_awake(bool system_required) override { awake.push_back(system_required); }
    std::optional<std::string> load_token() override { return token; }
    Result<AccountReply> fetch_account(const std::string& t) override {
        // The pass must hand on the token that load_token gave it, unchanged.
        EXPECT_EQ(t, token.value_or(""));
        ++account_calls;
        if (accounts.empty()) return fail(ErrorKind::TimedOut, "χωρίς απάντηση");
        // Copied before pop_front, which destroys the queued element.
        auto r = accounts.front();
        accounts.pop_front();
        return r;
    }
    Result<std::vector<WolTask>> fetch_wol_tasks(const std::string&) override {
        // Counted before the failure check, so a failed fetch shows in task_calls too.
        ++task_calls;
        if (tasks_fail) return fail(ErrorKind::Other, "500");
        return tasks;
    }
    std::vector<std::string> local_addresses() override { return {"192.168.1.5"}; }
    void wake(const MacAddress& mac, const std::optional<std::string>& ip,
              const std::vector<std::string>& locals) override {
        // The pass has to forward what local_addresses returned.
        EXPECT_EQ(locals, std::vector<std::string>{"192.168.1.5"});
        char text[32];
        // Twelve hex digits without separators, so 00:11:22:33:44:55 and 00-11-22-33-44-55 are
        // recorded alike as 001122334455.
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        // A "-" marks a wake without an address, which keeps it apart from an empty address text.
        woken.push_back(std::string(text) + "|" + ip.value_or("-"));
    }
};

// A successful account answer. The tests vary wol_peer alone, since that is the field the relay
// flag follows.
AccountReply relay(bool on) {
    AccountInfo info;
    info.name = "Άννα";
    info.wol_peer = on;
    return info;
}

class AgentTasksTest : public ::testing::Test {
protected:
    void pass_at(int second) { agent_task_pass(tasks_, agent_, web_, start_ + seconds(second)); }
    void set_permanent(std::optional<PermanentPassword> p) {
        // The lock ends with this function, so a pass_at that follows can take the same mutex on
        // this thread.
        std::lock_guard lock(agent_.permanent_mutex);
        agent_.permanent = std::move(p);
    }

    // Must stay above tasks_: members are initialised in the order they are declared, and tasks_
    // is built from this value.
    Clock::time_point start_ = Clock::now();
    AgentTaskState tasks_{start_, false};
    AgentState agent_;
    FakeTaskSystem web_;
};

// The queued answer is there to be left alone: with no token both counters stay 0. Keep-awake is
// still reported on both passes, and the value repeats although nothing changed between them.
TEST_F(AgentTasksTest, WithoutATokenOnlyTheExecutionStateIsKept) {
    web_.accounts.push_back(relay(true));
    pass_at(0);
    pass_at(15);
    EXPECT_EQ(web_.awake, (std::vector<bool>{false, false}));
    EXPECT_EQ(web_.account_calls, 0);
    EXPECT_EQ(web_.task_calls, 0);
}

// Keep-awake needs a password that is both set and marked no-prompt. Clearing the mark (30) or the
// whole password (60) turns it off at the next pass, so the state is worked out afresh and not
// latched.
TEST_F(AgentTasksTest, KeepAwakeFollowsTheNoPromptPasswordFromPassToPass) {
    pass_at(0);
    set_permanent(PermanentPassword{"abcdefgh", true});
    pass_at(15);
    set_permanent(PermanentPassword{"abcdefgh", false});
    pass_at(30);
    set_permanent(PermanentPassword{"abcdefgh", true});
    pass_at(45);
    set_permanent(std::nullopt);
    pass_at(60);
    EXPECT_EQ(web_.awake, (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(AgentTasksTest, TheAccountIsAskedOnceEvery600SecondsWhileTasksComeEveryPass) {
    web_.token = std::string(48, 'a');
    web_.accounts = {relay(true), relay(true)};
    // Passes at 0, 15, ... 615 make 615 / 15 + 1 = 42. A task fetch in all 42, the first included,
    // shows that the account answer is applied before the same pass decides about tasks.
    for (int t = 0; t <= 615; t += 15) pass_at(t);
    EXPECT_EQ(web_.account_calls, 2);  // at 0 and at 600
    EXPECT_EQ(web_.task_calls, 42);
}

// Only an answer with account details may change the relay flag. The signed-out answer at 600 and
// the error at 1200 leave it on, so tasks are still fetched and task_calls reaches 3. At 1800 the
// flag goes off before the task step, and the count stays at 3.
TEST_F(AgentTasksTest, ASignedOutAnswerOrAnErrorKeepsTheRelayFlag) {
    web_.token = std::string(48, 'a');
    web_.accounts = {relay(true), AccountReply{SignedOut{}}};
    pass_at(0);
    pass_at(600);   // 401
    pass_at(1200);  // an error: no answer queued
    EXPECT_EQ(web_.account_calls, 3);
    EXPECT_EQ(web_.task_calls, 3);
    EXPECT_TRUE(tasks_.relay);
    web_.accounts = {relay(false)};
    pass_at(1800);
    EXPECT_FALSE(tasks_.relay);
    EXPECT_EQ(web_.task_calls, 3);
}

TEST_F(AgentTasksTest, WithoutTheRelayFlagNoTasksAreFetched) {
    web_.token = std::string(48, 'a');
    web_.accounts = {relay(false)};
    pass_at(0);
    // The account is not due again at 15, so the flag from the first pass still decides.
    pass_at(15);
    EXPECT_EQ(web_.account_calls, 1);
    EXPECT_EQ(web_.task_calls, 0);
}

TEST_F(AgentTasksTest, EachTaskWithAValidAddressIsWokenInOrder) {
    web_.token = std::string(48, 'a');
    web_.accounts = {relay(true)};
    web_.tasks = {
        {"00:11:22:33:44:55", "192.168.1.20", "πρώτος"},
        {"not a mac", "192.168.1.21", "χαλασμένος"},
        {"00-11-22-33-44-66", "", "χωρίς διεύθυνση"},
        {"001122334477", "fe80::1", "IPv6"},
        {"00:11:22:33:44:88", "192.168.1.256", "λάθος αριθμός"},
        {"00:11:22:33:44:99", "10.0.0.1 ", "με κενό"},
    };
    pass_at(0);
    EXPECT_EQ(web_.woken, (std::vector<std::string>{"001122334455|192.168.1.20", "001122334466|-",
                                                    "001122334477|-", "001122334488|-", "001122334499|-"}));
}

TEST_F(AgentTasksTest, AFailedTaskListWakesNothingThisPass) {
    web_.token = std::string(48, 'a');
    web_.accounts = {relay(true)};
    web_.tasks = {{"00:11:22:33:44:55", "", ""}};
    web_.tasks_fail = true;
    pass_at(0);
    EXPECT_TRUE(web_.woken.empty());
    web_.tasks_fail = false;
    // The relay flag set at 0 is still on, so the list is asked for again without a new account
    // answer.
    pass_at(15);
    EXPECT_EQ(web_.woken.size(), 1u);
}

TEST(WolTaskAddressTest, OnlyShortDottedIpv4Texts) {
    // The whole text has to fit: three or five groups, a trailing letter, a four-digit group,
    // colons and an empty text all give no address. An accepted text comes back unchanged.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"192.168.1.20", "192.168.1.20"}, {"255.255.255.255", "255.255.255.255"}, {"", std::nullopt},
        {"fe80::1", std::nullopt},        {"1.2.3", std::nullopt},                {"1.2.3.4.5", std::nullopt},
        {"01.2.3.4567", std::nullopt},    {"1.2.3.4x", std::nullopt},
    };
    for (const auto& [ip, address] : cases) EXPECT_EQ(wol_task_address(ip), address) << ip;
}

// set_profile changes what current_profile returns, so a second pass sees the result of the first.
// The sets counter tells a repeated write of the same folder from no write.
class FakeProfile final : public ProfileSystem {
public:
    std::optional<std::string> user;
    std::optional<std::string> current;
    int sets = 0;
    std::optional<std::string> session_user_profile() override { return user; }
    std::optional<std::string> current_profile() override { return current; }
    void set_profile(const std::string& folder) override {
        ++sets;
        current = folder;
    }
};

TEST(ProfileAdoptionTest, FollowsTheSignedInUserAndKeepsTheSystemValueAtTheSignInScreen) {
    FakeProfile p;
    p.current = "C:\\Windows\\system32\\config\\systemprofile";
    // With no user the pass leaves the current folder as it is.
    adopt_profile_pass(p);
    EXPECT_EQ(p.current, "C:\\Windows\\system32\\config\\systemprofile");
    p.user = "C:\\Users\\Άννα";
    adopt_profile_pass(p);
    EXPECT_EQ(p.current, "C:\\Users\\Άννα");
    adopt_profile_pass(p);
    // The second pass found the folder already equal to the user's and wrote nothing.
    EXPECT_EQ(p.sets, 1);
    p.user = "C:\\Users\\Νίκος";
    adopt_profile_pass(p);
    EXPECT_EQ(p.current, "C:\\Users\\Νίκος");
    // A missing value counts as different from the user's folder, which makes the third write
    // after those for the two users.
    p.current.reset();
    adopt_profile_pass(p);
    EXPECT_EQ(p.current, "C:\\Users\\Νίκος");
    EXPECT_EQ(p.sets, 3);
}

// ---- Receiving as the signed-in user.

struct Trace {
    std::vector<std::string> events;
    // True while a TracedActing lives; TracedFs::note reads it to choose the prefix.
    bool acting = false;
};

class TracedFs final : public TransferFs {
public:
    explicit TracedFs(Trace& t) : t_(t) {}
    bool exists(const std::string& p) override { return note("exists " + p), false; }
    Result<TransferFileInfo> metadata(const std::string& p) override {
        note("metadata " + p);
        return TransferFileInfo{true, 3};
    }
    Status create_directories(const std::string& p) override {
        note("mkdir " + p);
        return {};
    }
    Result<std::unique_ptr<TransferFile>> create_new(const std::string& p) override {
        note("create " + p);
        return std::unique_ptr<TransferFile>();
    }
    Result<std::unique_ptr<TransferFile>> open_read(const std::string& p) override {
        note("open " + p);
        return std::unique_ptr<TransferFile>();
    }
    Result<bool> rename_no_replace(const std::string& a, const std::string& b) override {
        note("rename " + a + " " + b);
        return true;
    }
    Status remove(const std::string& p) override {
        note("remove " + p);
        return {};
    }
    std::uint32_t process_id() override { return 42; }
    Result<std::uint64_t> free_space(const std::string& p) override {
        note("free " + p);
        return 1000;
    }
    Status write_stream(const std::string& p, std::string_view stream, std::string_view) override {
        note("stream " + p + ":" + std::string(stream));
        return {};
    }

private:
    void note(const std::string& what) { t_.events.push_back((t_.acting ? "as user: " : "as agent: ") + what); }
    Trace& t_;
};

// Ties the flag to the object's lifetime. The layer under test must keep this object alive until
// the inner call has returned, or the event would read "as agent: ".
class TracedActing final : public ActingAsUser {
public:
    explicit TracedActing(Trace& t) : t_(t) { t_.acting = true; }
    ~TracedActing() override { t_.acting = false; }

private:
    Trace& t_;
};

TEST(AsUserFsTest, EveryCallRunsAsTheUserAndNothingRunsWithoutOne) {
    Trace trace;
    bool signed_in = true;
    auto fs = as_user_transfer_fs(std::make_shared<TracedFs>(trace), [&]() -> Result<std::unique_ptr<ActingAsUser>> {
        if (!signed_in) return fail(ErrorKind::PermissionDenied, NOBODY_SIGNED_IN_TEXT);
        return std::make_unique<TracedActing>(trace);
    });
    EXPECT_FALSE(fs->exists("a"));
    EXPECT_TRUE(fs->metadata("a"));
    EXPECT_TRUE(fs->create_directories("d"));
    EXPECT_TRUE(fs->create_new("d\\f.part"));
    EXPECT_TRUE(fs->open_read("s"));
    EXPECT_TRUE(fs->rename_no_replace("d\\f.part", "d\\f"));
    EXPECT_TRUE(fs->remove("d\\f"));
    EXPECT_EQ(fs->free_space("d").value_or(0), 1000u);
    EXPECT_TRUE(fs->write_stream("d\\g", "Zone.Identifier", "x"));
    EXPECT_EQ(fs->process_id(), 42u);
    EXPECT_EQ(trace.events,
              (std::vector<std::string>{"as user: exists a", "as user: metadata a", "as user: mkdir d",
                                        "as user: create d\\f.part", "as user: open s",
                                        "as user: rename d\\f.part d\\f", "as user: remove d\\f", "as user: free d",
                                        "as user: stream d\\g:Zone.Identifier"}));
    EXPECT_FALSE(trace.acting);

    signed_in = false;
    trace.events.clear();
    EXPECT_TRUE(fs->exists("a"));  // taken: nothing may be placed there
    const Status made = fs->create_directories("d");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, NOBODY_SIGNED_IN_TEXT);
    EXPECT_FALSE(fs->create_new("d\\f.part"));
    EXPECT_FALSE(fs->metadata("a"));
    EXPECT_FALSE(fs->open_read("a"));
    EXPECT_FALSE(fs->rename_no_replace("a", "b"));
    EXPECT_FALSE(fs->remove("a"));
    EXPECT_FALSE(fs->free_space("d"));
    EXPECT_FALSE(fs->write_stream("a", "Zone.Identifier", "x"));
    EXPECT_TRUE(trace.events.empty());
}

TEST(AsUserFsTest, AnOfferWhileNobodyIsSignedInIsRefusedWithTheNotice) {
    Trace trace;
    auto fs = as_user_transfer_fs(std::make_shared<TracedFs>(trace), []() -> Result<std::unique_ptr<ActingAsUser>> {
        return fail(ErrorKind::PermissionDenied, NOBODY_SIGNED_IN_TEXT);
    });
    std::vector<Message> sent;
    auto files = incoming_files_new("C:\\Users\\x\\Downloads\\Vantrel", fs,
                                    [&](const Message& m) -> Status {
                                        sent.push_back(m);
                                        return {};
                                    },
                                    nullptr);
    const auto event = handle_file_message(*files, FileOffer{3, 10, "σημειώσεις.txt"});
    ASSERT_TRUE(event);
    // Null when the event is of another kind, hence the check before failed is used.
    const auto* failed = std::get_if<TransferFailed>(&*event);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text, NOBODY_SIGNED_IN_TEXT);
    ASSERT_EQ(sent.size(), 1u);  // the refusal went back to the sender
    // The cancel carries the offer's own number, 3, so the sender can match it.
    EXPECT_EQ(sent[0], Message(FileCancel{3}));
    // The refusal came before any folder was made or any name was tried.
    EXPECT_TRUE(trace.events.empty());
}

}  // namespace
}  // namespace vantrel
