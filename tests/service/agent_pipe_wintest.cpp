/*
 * Exercises the agent's named pipe from both ends: the server loop that answers one-line requests
 * with real host actions, and the client that sends a line and waits a limited time for the reply.
 * The fixture runs the server on its own thread, and the tests reach it through agent_request, the
 * status query or a raw handle. The client-only tests use a pipe of their own that stays silent or
 * sends a chosen answer, or a name nobody serves. A server test normally calls serve, waits for
 * the name to exist and sends its requests; TearDown then stops the thread. Results are checked in
 * the replies, in the live host and in what was saved to the scratch folder.
 */
#include "service/agent_pipe.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ground/files.h"
#include "ground/wide_win.h"
#include "host/host.h"
#include "service/kernel_handle_win.h"
#include "service/agent_host_support.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "transport/settings.h"
#include "web/account.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

std::string unique_pipe_name(const std::string& tag) {
    // The process id keeps parallel test runs apart and the counter keeps names within one run
    // apart; tag "agent" in process 1234 gives a name ending in agent.1234.0 if it is the first
    // one made.
    static std::atomic<int> n{0};
    return "\\\\.\\pipe\\Vantrel.test." + tag + "." + std::to_string(GetCurrentProcessId()) + "." +
           std::to_string(n++);
}

AgentClientOptions trusting(const std::string& name, int deadline_ms = AGENT_CLIENT_DEADLINE_MS) {
    AgentClientOptions o;
    o.name = name;
    // The pipe is created by the test process and not by the service, so the ownership check is
    // replaced with one that accepts.
    o.owner_check = [](void*) { return true; };
    o.deadline_ms = deadline_ms;
    return o;
}

// The real agent actions on a real host, with the data folder in a scratch
// folder, served over a pipe of the test's own name until the test ends.
class AgentPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the host and its actions are built, so that settings they look up come from
        // the scratch folder.
        env_.set("KIVRA_HOME", dir_.path());
        host_ = vantrel::testing::agent_test_host();
        actions_ = std::make_shared<HostAgentActions>(*host_, state_, 424242, join_path(dir_.path(), "update.now"));
    }
    void TearDown() override { stop(); }

    void serve(AgentPipeOptions options) {
        // Name and keep_going are overwritten whatever the test passed, while a log callback of
        // the test's own is kept. The callbacks set here capture the fixture, so the thread has to
        // end before the fixture does.
        options.name = name_;
        options.keep_going = [this] { return !stopping_.load(); };
        if (!options.log) options.log = [this](const std::string& line) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(line);
        };
        server_ = std::thread([actions = actions_, options] { run_agent_pipe(actions, options); });
    }
    // Ends the server: it checks its flag after the next connection.
    void stop() {
        if (!server_.joinable()) return;
        // The flag is set before the connection that wakes the server. The other way round, the
        // server could see the old value, wait for another client and leave join() blocked.
        stopping_.store(true);
        // Opening can fail while the pipe is busy or between instances, so it is retried up to 100
        // times, 50 ms apart, about 5 s in all.
        for (int i = 0; i < 100 && server_.joinable(); ++i) {
            FileHandle h(CreateFileW(ground::wide(name_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (h) break;
            Sleep(50);
        }
        server_.join();
    }
    std::string request(const std::string& line) { return agent_request(line, trusting(name_)).value_or("<none>"); }

    std::string name_ = unique_pipe_name("agent");
    vantrel::testing::ScratchDir dir_{"agent-pipe"};
    vantrel::testing::ScopedEnv env_;
    AgentState state_;
    std::shared_ptr<HostState> host_;
    std::shared_ptr<HostAgentActions> actions_;
    std::atomic<bool> stopping_{false};
    // Must be joined before destruction, since destroying a joinable std::thread ends the process.
    // log_mutex_ and log_, which the server's log callback uses, are declared later and so
    // destroyed earlier.
    std::thread server_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

// Waits (bounded) until the pipe name exists.
bool wait_for_pipe(const std::string& name) {
    for (int i = 0; i < 200; ++i) {
        // The 50 ms wait applies only when the pipe exists but is busy; for a missing name the
        // call fails at once, hence the Sleep. At worst the loop takes about 12 s (200 times 60
        // ms).
        if (WaitNamedPipeW(ground::wide(name).c_str(), 50)) return true;
        Sleep(10);
    }
    return false;
}

TEST_F(AgentPipeTest, TheRequestsAreAnsweredOverThePipe) {
    AgentPipeOptions o;
    serve(o);
    ASSERT_TRUE(wait_for_pipe(name_));
    const std::string token(48, 'z');
    // The order matters, because the requests share one server and its state. Setting a permanent
    // password turns the two fields before the version from 0 to 1, and PERM- turns them back.
    // Extra text after INFO is ignored, but a trailing carriage return is refused, and STRICT 11
    // is not read as STRICT 1.
    const std::pair<std::string, std::string> cases[] = {
        {"INFO", "OK\t424242\t12345678\t\tΣύνδεση με τον server…\t0\t0\t0.9.13"},
        {"PERM 1 abcdefgh", "OK"},
        {"INFO", "OK\t424242\t12345678\t\tΣύνδεση με τον server…\t1\t1\t0.9.13"},
        {"PERM 1 abc", "ERR κωδικός"},
        {"PERM-", "OK"},
        {"INFO extra", "OK\t424242\t12345678\t\tΣύνδεση με τον server…\t0\t0\t0.9.13"},
        {"TOKEN " + token, "OK"},
        {"STRICT 1", "OK"},
        {"STRICT 11", "ERR άγνωστη εντολή"},
        {"UPDATE", "OK"},
        {"DISCONNECT", "OK"},
        {"INFO\r", "ERR άγνωστη εντολή"},
        {std::string(5000, 'x'), "ERR άγνωστη εντολή"},
    };
    for (const auto& [line, reply] : cases) EXPECT_EQ(request(line), reply) << line.substr(0, 30);
    EXPECT_EQ(load_account_token(), token);
    EXPECT_TRUE(strict_access_enabled());
    // STRICT has to change both the saved setting, checked above, and the flag of the running
    // host.
    EXPECT_TRUE(host_->strict_access.load());
    EXPECT_EQ(read_file_text(join_path(dir_.path(), "update.now")).value_or("?"), "1");
}

TEST_F(AgentPipeTest, ClientsOfAnotherSessionGetNoReply) {
    AgentPipeOptions o;
    o.own_session = [] { return std::optional<std::uint32_t>(1); };
    std::atomic<int> asked{0};
    o.client_session = [&asked](void*) {
        // The first query gives session 2 against the server's own session 1; later ones give no
        // value, as a failed query would.
        return ++asked == 1 ? std::optional<std::uint32_t>(2) : std::optional<std::uint32_t>();
    };
    serve(o);
    ASSERT_TRUE(wait_for_pipe(name_));
    EXPECT_EQ(request("PERM 1 abcdefgh"), "<none>");  // another session
    EXPECT_EQ(request("PERM 1 abcdefgh"), "<none>");  // the query failed
    EXPECT_FALSE(load_permanent_password());
}

TEST_F(AgentPipeTest, AForeignOwnerGetsNoCommand) {
    AgentPipeOptions o;
    serve(o);
    ASSERT_TRUE(wait_for_pipe(name_));
    AgentClientOptions c = trusting(name_);
    c.owner_check = [](void*) { return false; };
    EXPECT_FALSE(agent_request("PERM 1 abcdefgh", c));
    EXPECT_EQ(query_agent_info(c), AgentQuery(std::string("ο κάτοχος του pipe δεν είναι η υπηρεσία")));
    // A missing reply alone would not show that the command was never carried out; the absent
    // password does.
    EXPECT_FALSE(load_permanent_password());
}

TEST_F(AgentPipeTest, TheStatusQueryGivesTheAgentsInfo) {
    AgentPipeOptions o;
    serve(o);
    ASSERT_TRUE(wait_for_pipe(name_));
    const AgentQuery q = query_agent_info(trusting(name_));
    const auto* info = std::get_if<AgentInfo>(&q);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->device_id, 424242u);
    EXPECT_EQ(info->access_code, "12345678");
}

TEST(AgentClientTest, WithoutAnAgentTheQuerySaysSo) {
    EXPECT_EQ(query_agent_info(trusting(unique_pipe_name("none"))), AgentQuery(NoAgent{}));
    EXPECT_FALSE(agent_request("INFO", trusting(unique_pipe_name("none"))));
}

// A pipe of the test's own that accepts one client and then does what the
// test says; the handle is closed when the object goes.
class OwnPipe {
public:
    // Without an SDDL string, or if it does not convert, sd stays null and the pipe gets the
    // default security. sd is freed only after the pipe is created, because sa points to it until
    // then.
    explicit OwnPipe(const std::string& name, const wchar_t* sddl = nullptr, DWORD instances = 1) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (sddl && ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
            sa.lpSecurityDescriptor = sd;
        pipe_.reset(CreateNamedPipeW(ground::wide(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, instances, 4096, 4096, 0, sd ? &sa : nullptr));
        if (sd) LocalFree(sd);
    }
    HANDLE get() const { return pipe_.get(); }
    explicit operator bool() const { return static_cast<bool>(pipe_); }

private:
    FileHandle pipe_;
};

TEST(AgentClientTest, ASilentServerCostsTheClientOnlyItsDeadline) {
    const std::string name = unique_pipe_name("silent");
    OwnPipe pipe(name);
    ASSERT_TRUE(pipe);
    auto reply = std::async(std::launch::async, [&] { return agent_request("INFO", trusting(name, 300)); });
    // Blocks until a client connects, which is why the request runs on another thread. The result
    // is ignored: the call also reports failure when the client connected first, and that
    // connection is usable.
    ConnectNamedPipe(pipe.get(), nullptr);
    // Bounded: the client gave up on its own, or the test fails here.
    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(reply.get());
    DisconnectNamedPipe(pipe.get());
}

TEST(AgentClientTest, AReplyIsTrimmedAtTheEndOnly) {
    const std::string name = unique_pipe_name("trim");
    OwnPipe pipe(name);
    ASSERT_TRUE(pipe);
    auto reply = std::async(std::launch::async, [&] { return agent_request("INFO", trusting(name, 10000)); });
    ConnectNamedPipe(pipe.get(), nullptr);
    char buffer[64];
    DWORD got = 0;
    ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr);
    EXPECT_EQ(std::string(buffer, got), "INFO\n");
    // The reply ends at the line feed, so "after" is dropped. The carriage return, the no-break
    // space (C2 A0) and the space before it are trimmed, while the two leading spaces stay, which
    // leaves "  OK".
    const std::string answer = "  OK \xc2\xa0\r\nafter";
    DWORD put = 0;
    WriteFile(pipe.get(), answer.data(), static_cast<DWORD>(answer.size()), &put, nullptr);
    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(reply.get(), std::optional<std::string>("  OK"));
    DisconnectNamedPipe(pipe.get());
}

TEST_F(AgentPipeTest, AClientThatNeverFinishesItsLineIsCutOffAtTheDeadline) {
    AgentPipeOptions o;
    o.request_deadline_ms = 300;
    serve(o);
    ASSERT_TRUE(wait_for_pipe(name_));
    FileHandle h(CreateFileW(ground::wide(name_).c_str(), FILE_GENERIC_READ | FILE_WRITE_DATA, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h);
    DWORD put = 0;
    // Three bytes and no line feed, so the request stays incomplete until the 300 ms deadline.
    ASSERT_TRUE(WriteFile(h.get(), "INF", 3, &put, nullptr));
    // The server disconnects us; the blocking read then fails instead of
    // waiting for ever.
    auto read = std::async(std::launch::async, [&] {
        char b;
        DWORD got = 0;
        // A failed read becomes -1, so a stray byte (1) or an empty read (0) would not pass for a
        // disconnect.
        return ReadFile(h.get(), &b, 1, &got, nullptr) ? static_cast<int>(got) : -1;
    });
    ASSERT_EQ(read.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(read.get(), -1);
}

TEST_F(AgentPipeTest, AFirstInstanceHeldByAnotherProgramIsLoggedOnceAndRetried) {
    // One instance only: Wine 8 lets a later creator join a pipe despite
    // FILE_FLAG_FIRST_PIPE_INSTANCE, so here the taken name shows as a busy one.
    auto impostor = std::make_unique<OwnPipe>(name_);
    ASSERT_TRUE(*impostor);
    AgentPipeOptions o;
    serve(o);
    // Bounded wait for the log line; then free the name and see the agent take it.
    for (int i = 0; i < 200; ++i) {
        {
            // The server thread appends to log_, so each look takes the lock. The inner block
            // releases it before the Sleep, otherwise the server could hardly get in to write.
            std::lock_guard lock(log_mutex_);
            if (!log_.empty()) break;
        }
        Sleep(20);
    }
    Sleep(2500);  // two more retries, which must not add lines
    {
        std::lock_guard lock(log_mutex_);
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_TRUE(log_[0].starts_with("Ο agent δεν άνοιξε το pipe: ")) << log_[0];
    }
    impostor.reset();
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
        // The agent takes the freed name only at its next retry, so early requests may find no
        // pipe; each has its own 1 s limit and the loop tries again.
        answered = agent_request("INFO", trusting(name_, 1000)).has_value();
        if (!answered) Sleep(50);
    }
    EXPECT_TRUE(answered);
}

TEST_F(AgentPipeTest, InteractiveUsersMayReadAndWriteButNotCreateInstances) {
    AgentPipeOptions o;
    serve(o);
    ASSERT_TRUE(wait_for_pipe(name_));
    // FILE_GENERIC_READ includes READ_CONTROL, which reading the DACL needs. FILE_WRITE_DATA is
    // asked for alone because the generic write right would also ask for instance creation.
    FileHandle h(CreateFileW(ground::wide(name_).c_str(), FILE_GENERIC_READ | FILE_WRITE_DATA, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // dacl points into sd, so only sd is freed, and only after the loop has finished with the
    // entries.
    ASSERT_EQ(GetSecurityInfo(h.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    bool found = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
        if (!IsWellKnownSid(&ace->SidStart, WinInteractiveSid)) continue;
        found = true;
        // FILE_CREATE_PIPE_INSTANCE is the same bit as FILE_APPEND_DATA, so granting the usual
        // file write rights would let interactive users create instances too. The exact comparison
        // below also catches any other extra right.
        EXPECT_EQ(ace->Mask & FILE_CREATE_PIPE_INSTANCE, 0u);
        EXPECT_EQ(ace->Mask & GENERIC_WRITE, 0u);
        EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_GENERIC_READ | FILE_WRITE_DATA));
    }
    LocalFree(sd);
    // Without this the test would pass when no entry names interactive users, as the mask checks
    // would never run.
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vantrel
