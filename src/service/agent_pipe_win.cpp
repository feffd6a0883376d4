/*
 * Server side of the agent's pipe. run_agent_pipe creates one instance at a time, waits for a
 * client, compares its session with the agent's own and hands the instance to a detached thread,
 * then creates the next. In that thread serve_connection reads a request, runs it through
 * handle_agent_line and writes the reply, with finish_overlapped bounding each operation. Loop and
 * threads share the InstanceCount, whose mutex covers both creating and closing instances, and the
 * AgentActions object.
 */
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

using Kernel = FileHandle;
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
// slipped in between).
struct InstanceCount {
    std::mutex mutex;
    std::size_t open = 0;
};

// One pipe instance together with its place in the count. Destroying it closes the handle,
// whichever thread drops it last.
struct Instance {
    Kernel pipe;
    std::shared_ptr<InstanceCount> count;  // outlives the server when a connection does
    ~Instance() {
        // An instance whose creation failed was never counted, so it must not be subtracted.
        if (!pipe) return;
        std::lock_guard lock(count->mutex);
        // Closing and counting down happen under the mutex that creation holds too; otherwise the
        // loop could see a count that does not match the handles open at that moment.
        pipe.reset();
        --count->open;
    }
};

// Serves exactly one request on a connected pipe and disconnects it, but leaves the handle open
// for its owner to close.
void serve_connection(AgentActions& actions, HANDLE pipe, int deadline_ms) {
    Event event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return;
    // One deadline for the whole request, however slowly the bytes come.
    const auto read_deadline = steady_clock::now() + milliseconds(deadline_ms);
    // Gives read_agent_request one byte per call. Timeout, error and a closed client all become
    // none, which drops the request without a reply.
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
        // The reply gets a fresh deadline, so a slow request does not use up its time; the wait
        // for the client to close shares it.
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
            // The write before this may have left the event signalled; it is cleared before being
            // used again.
            ResetEvent(event.get());
            const BOOL r = ReadFile(pipe, &extra, 1, nullptr, &wait);
            (void)finish_overlapped(pipe, wait, r, write_deadline);
        }
    }
    // Disconnecting discards data the client has not read yet, which is why the wait above comes
    // first.
    DisconnectNamedPipe(pipe);
}

}  // namespace

void run_agent_pipe(std::shared_ptr<AgentActions> actions, AgentPipeOptions options) {
    auto log = options.log ? options.log : [](const std::string& line) { append_status_log(line); };
    LocalDescriptor descriptor;
    {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(ground::wide(AGENT_PIPE_SDDL).c_str(),
                                                                 SDDL_REVISION_1, &sd, nullptr))
            descriptor.reset(sd);
    }
    std::optional<std::uint32_t> own_session;
    if (options.own_session) {
        own_session = options.own_session();
    } else {
        DWORD s = 0;
        // If this fails, own_session stays empty and the check below turns every client away.
        if (ProcessIdToSessionId(GetCurrentProcessId(), &s)) own_session = s;
    }
    auto client_session = options.client_session ? options.client_session
                                                 : [](void* pipe) -> std::optional<std::uint32_t> {
        ULONG s = 0;
        if (!GetNamedPipeClientSessionId(static_cast<HANDLE>(pipe), &s)) return std::nullopt;
        return s;
    };
    const std::wstring name = ground::wide(options.name);
    // Shared ownership, because detached connection threads may still count down after this
    // function has returned.
    auto count = std::make_shared<InstanceCount>();
    std::string last_failure;  // a failure repeating every second is logged once
    Event event(CreateEventW(nullptr, TRUE, FALSE, nullptr));

    while (!options.keep_going || options.keep_going()) {
        auto instance = std::make_unique<Instance>();
        instance->count = count;
        DWORD create_error = 0;
        bool as_first = false;
        {
            // Held from reading the count through creation to raising it, so no instance of ours
            // can close in between and make `as_first` wrong.
            std::lock_guard lock(count->mutex);
            SECURITY_ATTRIBUTES sa{sizeof sa, descriptor.get(), FALSE};
            as_first = count->open == 0;
            // With this flag creation fails if the name already exists, so it is set only when
            // none of our own instances is open.
            const DWORD first = as_first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
            instance->pipe.reset(CreateNamedPipeW(
                name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                static_cast<DWORD>(AGENT_MAX_INSTANCES), 4096, 4096, 0, descriptor ? &sa : nullptr));
            if (instance->pipe) ++count->open;
            else create_error = GetLastError();
        }
        if (!instance->pipe) {
            std::string text = system_error_text(create_error);
            // Access denied on a first instance is taken to mean that another program holds the
            // name, and the log line says so.
            if (create_error == ERROR_ACCESS_DENIED && as_first)
                text += " (το όνομα το κρατά ήδη άλλο πρόγραμμα)";
            if (text != last_failure) log(PIPE_NOT_OPENED_TEXT + text);
            last_failure = text;
            std::this_thread::sleep_for(1s);
            // Also the path when all four instances are in use: the loop retries every second
            // until a connection ends.
            continue;
        }
        // Forgetting the last failure lets the same text be logged again if it returns after a
        // success.
        last_failure.clear();
        const HANDLE pipe = instance->pipe.get();
        OVERLAPPED ov{};
        ResetEvent(event.get());
        ov.hEvent = event.get();
        bool connected = ConnectNamedPipe(pipe, &ov) != 0;
        if (!connected) {
            const DWORD e = GetLastError();
            // The client connected between creation and this call; that is a usable connection,
            // not an error.
            if (e == ERROR_PIPE_CONNECTED) {
                connected = true;
            } else if (e == ERROR_IO_PENDING) {
                // No time limit here: keep_going is not asked again until a client has come.
                WaitForSingleObject(event.get(), INFINITE);
                DWORD ignored = 0;
                connected = GetOverlappedResult(pipe, &ov, &ignored, FALSE) != 0;
            }
        }
        // `continue` destroys `instance`, which closes the pipe and lowers the count; the next
        // round starts with a new one.
        if (!connected) continue;
        const std::optional<std::uint32_t> session = client_session(pipe);
        if (!session || !own_session || *session != *own_session) {
            DisconnectNamedPipe(pipe);
            continue;
        }
        std::shared_ptr<Instance> served(std::move(instance));
        // The thread's copy of `served` keeps the instance open while it is being served, and its
        // copy of `actions` keeps that object alive even if the loop ends first.
        start_thread([actions, served, deadline = options.request_deadline_ms] {
            serve_connection(*actions, served->pipe.get(), deadline);
        }).detach();
    }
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

// Takes over `pipe`: it is served on the calling thread and closed here, so the caller must not
// use or close it afterwards. The instance is not part of run_agent_pipe's count.
void handle_agent_request(std::shared_ptr<HostState> host, void* pipe, DeviceId id) {
    HostAgentActions actions(*host, agent_state(), id, join_path(service_data_dir(), UPDATE_MARKER_FILE));
    serve_connection(actions, static_cast<HANDLE>(pipe), AGENT_REQUEST_DEADLINE_MS);
    CloseHandle(static_cast<HANDLE>(pipe));
}

}  // namespace vantrel
