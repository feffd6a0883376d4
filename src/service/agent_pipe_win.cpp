#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ground/syserr.h"
#include "ground/text.h"
#include "ground/wide_win.h"
#include "host/host.h"
#include "service/kernel_handle_win.h"
#include "service/agent_pipe.h"
#include "service/paths.h"
#include "service/status_log.h"
#include "ground/files.h"

namespace vantrel {

namespace {

using namespace std::chrono;

using Event = NullHandle;

// Lets UniqueHandle own a security descriptor that the system allocated and that LocalFree must
// release.
struct LocalTraits {
    using handle_type = PSECURITY_DESCRIPTOR;
    static PSECURITY_DESCRIPTOR invalid() { return nullptr; }
    static void close(PSECURITY_DESCRIPTOR p) { LocalFree(p); }
};
using LocalDescriptor = UniqueHandle<LocalTraits>;

DWORD remaining_ms(steady_clock::time_point deadline) {
    const auto now = steady_clock::now();
    if (now >= deadline) return 0;
    // Rounded up by 1 so that a last fraction of a millisecond does not read as 0, which stands
    // for a passed deadline.
    return static_cast<DWORD>(duration_cast<milliseconds>(deadline - now).count() + 1);
}

// Waits for an overlapped operation until the deadline; an operation still
// running then is cancelled and counts as failed. The number of bytes moved,
// or the system error (WAIT_TIMEOUT for a late one).
Result<DWORD> finish_overlapped(HANDLE h, OVERLAPPED& ov, BOOL started, steady_clock::time_point deadline) {
    if (!started) {
        const DWORD e = GetLastError();
        if (e != ERROR_IO_PENDING) return fail(ErrorKind::Other, system_error_text(e), static_cast<int>(e));
        if (WaitForSingleObject(ov.hEvent, remaining_ms(deadline)) != WAIT_OBJECT_0) {
            CancelIoEx(h, &ov);
            DWORD ignored = 0;
            // Blocks until the cancelled operation is finished, because `ov` and the buffer live
            // on the caller's stack and the system may use them until then.
            GetOverlappedResult(h, &ov, &ignored, TRUE);
            return fail(ErrorKind::TimedOut, system_error_text(WAIT_TIMEOUT), WAIT_TIMEOUT);
        }
    }
    // Also reached when the operation completed at once: the calls pass no byte counter, so the
    // count comes from here.
    DWORD moved = 0;
    if (!GetOverlappedResult(h, &ov, &moved, FALSE)) {
        const DWORD e = GetLastError();
        return fail(ErrorKind::Other, system_error_text(e), static_cast<int>(e));
    }
    return moved;
}

// The open instances of this process, so the next one is made as a first
// instance whenever none of ours holds the name (then nobody else can have
// slipped in before).
struct InstanceCount {
    std::mutex mutex;
    std::size_t open = 0;
};

void serve_connection(AgentActions& actions, HANDLE pipe, int deadline_ms) {
    Event event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return;
    // One deadline for the whole request, however slowly the bytes come.
    const auto read_deadline = steady_clock::now() + milliseconds(deadline_ms);
    auto next_byte = [&]() -> std::optional<std::uint8_t> {
        std::uint8_t b = 0;
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        const BOOL ok = ReadFile(pipe, &b, 1, nullptr, &ov);
        const Result<DWORD> n = finish_overlapped(pipe, ov, ok, read_deadline);
        if (!n || *n != 1) return std::nullopt;
        return b;
    };
    const std::optional<std::string> line = read_agent_request(next_byte);
    if (line) {
        const std::string reply = handle_agent_line(*line, actions) + "\n";
        const auto write_deadline = steady_clock::now() + milliseconds(deadline_ms);
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        const BOOL ok = WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), nullptr, &ov);
        if (finish_overlapped(pipe, ov, ok, write_deadline)) {
            // The reply is read once the client closes its end; waiting for
            // that (bounded) in place of FlushFileBuffers keeps a client
            // that never reads from holding the instance.
            std::uint8_t extra = 0;
            OVERLAPPED wait{};
            wait.hEvent = event.get();
            ResetEvent(event.get());
            const BOOL r = ReadFile(pipe, &extra, 1, nullptr, &wait);
            (void)finish_overlapped(pipe, wait, r, write_deadline);
        }
    }
}

// The real instances: overlapped, so a wait can be given up; the security
// descriptor of the agent's pipe.
class SystemPipeInstances final : public PipeInstances {
public:
    SystemPipeInstances(std::shared_ptr<AgentActions> actions, const AgentPipeOptions& options)
        : actions_(std::move(actions)),
          name_(ground::wide(options.name)),
          deadline_ms_(options.request_deadline_ms),
          client_session_(options.client_session),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(ground::wide(AGENT_PIPE_SDDL).c_str(),
                                                                 SDDL_REVISION_1, &sd, nullptr))
            descriptor_.reset(sd);
    }

    Result<PipeInstance> create() override {
        std::lock_guard lock(count_->mutex);
        SECURITY_ATTRIBUTES sa{sizeof sa, descriptor_.get(), FALSE};
        const bool as_first = count_->open == 0;
        const DWORD first = as_first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
        const HANDLE pipe = CreateNamedPipeW(
            name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            static_cast<DWORD>(AGENT_MAX_INSTANCES), 4096, 4096, 0, descriptor_ ? &sa : nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            std::string text = system_error_text(code);
            if (code == ERROR_ACCESS_DENIED && as_first) text += " (το όνομα το κρατά ήδη άλλο πρόγραμμα)";
            return fail(ErrorKind::Other, text, static_cast<int>(code));
        }
        ++count_->open;
        return static_cast<PipeInstance>(pipe);
    }

    bool connect(PipeInstance instance) override {
        const HANDLE pipe = static_cast<HANDLE>(instance);
        if (!event_) event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_) {
            // Nothing to wait with: slowly, so the loop does not spin.
            std::this_thread::sleep_for(1s);
            return false;
        }
        OVERLAPPED ov{};
        ResetEvent(event_.get());
        ov.hEvent = event_.get();
        if (ConnectNamedPipe(pipe, &ov)) return true;
        const DWORD e = GetLastError();
        if (e == ERROR_PIPE_CONNECTED) return true;
        if (e != ERROR_IO_PENDING) return false;
        WaitForSingleObject(event_.get(), INFINITE);
        DWORD ignored = 0;
        return GetOverlappedResult(pipe, &ov, &ignored, FALSE) != 0;
    }

    std::optional<std::uint32_t> client_session(PipeInstance pipe) override {
        if (client_session_) return client_session_(pipe);
        ULONG s = 0;
        if (!GetNamedPipeClientSessionId(static_cast<HANDLE>(pipe), &s)) return std::nullopt;
        return s;
    }

    bool disconnect(PipeInstance pipe) override {
        // An instance whose client never fully connected is ready already.
        return DisconnectNamedPipe(static_cast<HANDLE>(pipe)) || GetLastError() == ERROR_PIPE_NOT_CONNECTED;
    }

    void close(PipeInstance pipe) override { close_counted(*count_, static_cast<HANDLE>(pipe)); }

    void serve_and_close(PipeInstance instance) override {
        const HANDLE pipe = static_cast<HANDLE>(instance);
        // The count outlives the server when a connection does.
        start_thread([actions = actions_, count = count_, pipe, deadline = deadline_ms_] {
            serve_connection(*actions, pipe, deadline);
            DisconnectNamedPipe(pipe);
            close_counted(*count, pipe);
        }).detach();
    }

    void serve_here(PipeInstance pipe) override { serve_connection(*actions_, static_cast<HANDLE>(pipe), deadline_ms_); }

private:
    static void close_counted(InstanceCount& count, HANDLE pipe) {
        std::lock_guard lock(count.mutex);
        CloseHandle(pipe);
        --count.open;
    }

    std::shared_ptr<AgentActions> actions_;
    std::wstring name_;
    int deadline_ms_;
    std::function<std::optional<std::uint32_t>(void*)> client_session_;
    LocalDescriptor descriptor_;
    Event event_;
    std::shared_ptr<InstanceCount> count_ = std::make_shared<InstanceCount>();
};

}  // namespace

void run_agent_pipe(std::shared_ptr<AgentActions> actions, AgentPipeOptions options) {
    SystemPipeInstances pipes(std::move(actions), options);
    PipeLoopOptions loop;
    if (options.own_session) {
        loop.own_session = options.own_session();
    } else {
        DWORD s = 0;
        if (ProcessIdToSessionId(GetCurrentProcessId(), &s)) loop.own_session = s;
    }
    loop.log = options.log ? options.log : [](const std::string& line) { append_status_log(line); };
    loop.keep_going = options.keep_going ? options.keep_going : [] { return true; };
    loop.pause = [] { std::this_thread::sleep_for(1s); };
    run_pipe_instances(pipes, loop);
}

void agent_pipe_server(std::shared_ptr<HostState> host, DeviceId id) {
    auto actions = std::make_shared<HostAgentActions>(*host, agent_state(), id,
                                                      join_path(service_data_dir(), UPDATE_MARKER_FILE));
    // The actions refer to the host, which this frame keeps alive: the
    // server never returns.
    run_agent_pipe(actions);
    // The default options have no keep_going, so the loop above does not end; this upholds the
    // [[noreturn]] promise.
    std::abort();
}

void handle_agent_request(std::shared_ptr<HostState> host, void* pipe, DeviceId id) {
    HostAgentActions actions(*host, agent_state(), id, join_path(service_data_dir(), UPDATE_MARKER_FILE));
    serve_connection(actions, static_cast<HANDLE>(pipe), AGENT_REQUEST_DEADLINE_MS);
    DisconnectNamedPipe(static_cast<HANDLE>(pipe));
    CloseHandle(static_cast<HANDLE>(pipe));
}

}  // namespace vantrel
