#include "service/pipe_instances.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// What a client does to the waiting instance.
enum class Client { Ours, OtherSession, UnknownSession, Failed };

// Instances as numbers; every call is traced, and each close checks that
// another instance of ours still holds the name.
class RecordingInstances : public PipeInstances {
public:
    std::deque<Client> clients;
    std::deque<bool> creations;     // false: that creation fails (else it works)
    std::deque<bool> disconnects;   // false: that disconnect fails
    std::vector<std::string> trace;
    std::set<std::uintptr_t> open;
    std::size_t gaps = 0;  // closes that left the name without an instance
    bool stopping = false;

    Result<PipeInstance> create() override {
        const bool ok = pop(creations, true);
        if (!ok) {
            trace.push_back("create fails");
            return fail(ErrorKind::Other, "Τα στιγμιότυπα είναι απασχολημένα.", 231);
        }
        const std::uintptr_t n = ++made_;
        open.insert(n);
        trace.push_back("create " + std::to_string(n));
        return reinterpret_cast<PipeInstance>(n);
    }
    bool connect(PipeInstance pipe) override {
        current_ = clients.front();
        clients.pop_front();
        trace.push_back("connect " + id(pipe));
        return current_ != Client::Failed;
    }
    std::optional<std::uint32_t> client_session(PipeInstance) override {
        if (current_ == Client::UnknownSession) return std::nullopt;
        return current_ == Client::Ours ? 1u : 2u;
    }
    bool disconnect(PipeInstance pipe) override {
        const bool ok = pop(disconnects, true);
        trace.push_back((ok ? "disconnect " : "disconnect fails ") + id(pipe));
        return ok;
    }
    void close(PipeInstance pipe) override {
        open.erase(reinterpret_cast<std::uintptr_t>(pipe));
        if (open.empty() && !stopping) ++gaps;
        trace.push_back("close " + id(pipe));
    }
    // The worst case: the connection ends at once.
    void serve_and_close(PipeInstance pipe) override {
        trace.push_back("serve on a thread " + id(pipe));
        close(pipe);
    }
    void serve_here(PipeInstance pipe) override { trace.push_back("serve here " + id(pipe)); }

private:
    static bool pop(std::deque<bool>& q, bool otherwise) {
        if (q.empty()) return otherwise;
        const bool v = q.front();
        q.pop_front();
        return v;
    }
    static std::string id(PipeInstance p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }
    std::uintptr_t made_ = 0;
    Client current_ = Client::Ours;
};

struct LoopCase {
    const char* name;
    std::vector<Client> clients;
    std::vector<bool> creations;
    std::vector<bool> disconnects;
    std::vector<std::string> trace;
    std::vector<std::string> log;
};

TEST(PipeInstancesTest, TheNameAlwaysHasAnInstanceOfOurs) {
    using C = Client;
    const LoopCase cases[] = {
        {"a served client: the next instance first",
         {C::Ours},
         {},
         {},
         {"create 1", "connect 1", "create 2", "serve on a thread 1", "close 1", "close 2"},
         {}},
        {"turned away or failed: the same instance waits again",
         {C::OtherSession, C::UnknownSession, C::Failed, C::Ours},
         {},
         {},
         {"create 1", "connect 1", "disconnect 1", "connect 1", "disconnect 1", "connect 1", "disconnect 1",
          "connect 1", "create 2", "serve on a thread 1", "close 1", "close 2"},
         {}},
        {"an instance that cannot be reused is closed after its replacement exists",
         {C::OtherSession, C::Ours},
         {},
         {false},
         {"create 1", "connect 1", "disconnect fails 1", "create 2", "close 1", "connect 2", "create 3",
          "serve on a thread 2", "close 2", "close 3"},
         {}},
        {"no replacement yet: the old one keeps the name until there is",
         {C::Failed, C::Failed},
         {true, false, true},
         {false, false},
         {"create 1", "connect 1", "disconnect fails 1", "create fails", "connect 1", "disconnect fails 1",
          "create 2", "close 1", "close 2"},
         {"Ο agent δεν άνοιξε το pipe: Τα στιγμιότυπα είναι απασχολημένα."}},
        {"no second instance: the client is served in place",
         {C::Ours, C::Ours},
         {true, false},
         {},
         {"create 1", "connect 1", "create fails", "serve here 1", "disconnect 1", "connect 1", "create 2",
          "serve on a thread 1", "close 1", "close 2"},
         {}},
        {"the first instance is retried and its failure logged once",
         {C::Ours},
         {false, false, true},
         {},
         {"create fails", "create fails", "create 1", "connect 1", "create 2", "serve on a thread 1", "close 1",
          "close 2"},
         {"Ο agent δεν άνοιξε το pipe: Τα στιγμιότυπα είναι απασχολημένα."}},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingInstances pipes;
        pipes.clients.assign(c.clients.begin(), c.clients.end());
        pipes.creations.assign(c.creations.begin(), c.creations.end());
        pipes.disconnects.assign(c.disconnects.begin(), c.disconnects.end());
        std::vector<std::string> log;
        int pauses = 0;
        PipeLoopOptions o;
        o.own_session = 1;
        o.log = [&](const std::string& line) { log.push_back(line); };
        // Runs while clients are left and ends before it would wait for more.
        o.keep_going = [&] {
            if (!pipes.clients.empty() || pauses > 10) return true;
            pipes.stopping = true;
            return false;
        };
        o.pause = [&] { ++pauses; };
        run_pipe_instances(pipes, o);
        EXPECT_EQ(pipes.trace, c.trace);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(pipes.gaps, 0u);
        EXPECT_TRUE(pipes.open.empty());
    }
}

TEST(PipeInstancesTest, NoOwnSessionServesNobody) {
    RecordingInstances pipes;
    pipes.clients = {Client::Ours};
    PipeLoopOptions o;
    o.log = [](const std::string&) {};
    o.keep_going = [&] {
        pipes.stopping = pipes.clients.empty();
        return !pipes.stopping;
    };
    o.pause = [] {};
    run_pipe_instances(pipes, o);
    EXPECT_EQ(pipes.trace, (std::vector<std::string>{"create 1", "connect 1", "disconnect 1", "close 1"}));
}

}  // namespace
}  // namespace vantrel
