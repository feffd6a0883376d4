/*
 * Client side of the agent's pipe: sends one command and collects one reply under a single
 * deadline. agent_request opens the pipe, checks its owner before writing anything, then sends and
 * receives through io, which limits each overlapped operation to the time left. query_agent_info
 * first opens the pipe only to tell a missing agent, a system error and a foreign owner apart,
 * then asks INFO through agent_request on a second connection.
 */
#include <windows.h>
#include <aclapi.h>

#include <chrono>

#include "ground/syserr.h"
#include "ground/text.h"
#include "ground/wide_win.h"
#include "service/kernel_handle_win.h"
#include "service/agent_pipe.h"

namespace vantrel {

namespace {

using namespace std::chrono;

using Kernel = FileHandle;
using Event = NullHandle;

// The rights the pipe grants the interactive users, nothing more: a handle
// that asked for more would not open.
constexpr DWORD CLIENT_RIGHTS = FILE_GENERIC_READ | FILE_WRITE_DATA;

// `error` holds the CreateFileW error and means something only while `pipe` is empty.
struct Opened {
    Kernel pipe;
    DWORD error = 0;
};

DWORD remaining_ms(steady_clock::time_point deadline);

// Between two connections every instance may be busy for a moment: wait
// for a free one, but no longer than the request may take.
Opened open_pipe(const std::string& name, steady_clock::time_point deadline) {
    const std::wstring wide_name = ground::wide(name);
    for (;;) {
        Opened o;
        // Opened as overlapped because io relies on cancellable operations to keep the deadline.
        o.pipe.reset(CreateFileW(wide_name.c_str(), CLIENT_RIGHTS,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr));
        if (o.pipe) return o;
        o.error = GetLastError();
        const DWORD left = remaining_ms(deadline);
        if (o.error != ERROR_PIPE_BUSY || left == 0) return o;
        // A successful wait reserves nothing: another client may take the free instance first, so
        // the loop tries CreateFileW again. Busy and timed-out waits also go round once more; any
        // other wait error returns the busy error already in `o`.
        if (!WaitNamedPipeW(wide_name.c_str(), left) && GetLastError() != ERROR_PIPE_BUSY &&
            GetLastError() != ERROR_SEM_TIMEOUT)
            return o;
    }
}

bool owner_accepted(HANDLE pipe, const AgentClientOptions& options) {
    return options.owner_check ? options.owner_check(pipe) : pipe_owned_by_service(pipe);
}

DWORD remaining_ms(steady_clock::time_point deadline) {
    const auto now = steady_clock::now();
    if (now >= deadline) return 0;
    // The count is cut down to whole milliseconds, so 1 is added: 0.4 ms left gives 1, not 0. Zero
    // thus means only that the deadline has passed.
    return static_cast<DWORD>(duration_cast<milliseconds>(deadline - now).count() + 1);
}

// One overlapped read or write finished by the deadline: the bytes moved,
// 0 at the end of the stream, none on failure or when time ran out.
std::optional<DWORD> io(HANDLE h, HANDLE event, bool write, void* data, DWORD size,
                        steady_clock::time_point deadline) {
    OVERLAPPED ov{};
    ResetEvent(event);
    ov.hEvent = event;
    const BOOL ok = write ? WriteFile(h, data, size, nullptr, &ov) : ReadFile(h, data, size, nullptr, &ov);
    if (!ok) {
        const DWORD e = GetLastError();
        // The server closing its end is the normal end of a reply, but a failure while writing.
        if (e == ERROR_BROKEN_PIPE && !write) return 0;
        if (e != ERROR_IO_PENDING) return std::nullopt;
        if (WaitForSingleObject(event, remaining_ms(deadline)) != WAIT_OBJECT_0) {
            CancelIoEx(h, &ov);
            DWORD ignored = 0;
            // Waits until the cancelled operation has really ended; until then the system may
            // still write to `ov` and `data`, which belong to stack frames about to go.
            GetOverlappedResult(h, &ov, &ignored, TRUE);
            return std::nullopt;
        }
    }
    DWORD moved = 0;
    if (!GetOverlappedResult(h, &ov, &moved, FALSE)) {
        if (GetLastError() == ERROR_BROKEN_PIPE && !write) return 0;
        return std::nullopt;
    }
    return moved;
}

std::string without_trailing_white_space(std::string_view text) {
    // Only the end of the trimmed view is used, so leading white space stays: in "  OK \n" the
    // view starts at 2 with length 2, and the first 4 characters are kept.
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return {};
    return std::string(text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size()));
}

}  // namespace

bool pipe_owned_by_service(void* pipe) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(static_cast<HANDLE>(pipe), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    // `owner` points into the descriptor `sd`, so it must be examined before LocalFree.
    const bool ok = owner != nullptr &&
                    (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    LocalFree(sd);
    return ok;
}

std::optional<std::string> agent_request(const std::string& command, const AgentClientOptions& options) {
    // Opening, sending and receiving all share this one deadline.
    const auto deadline = steady_clock::now() + milliseconds(options.deadline_ms);
    Opened o = open_pipe(options.name, deadline);
    // The owner is checked before the first write, so a command carrying a password or token goes
    // only to an accepted server.
    if (!o.pipe || !owner_accepted(o.pipe.get(), options)) return std::nullopt;
    Event event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return std::nullopt;

    // The LF ends the request for the server, so `command` must not contain one itself.
    std::string out = command + "\n";
    std::size_t sent = 0;
    while (sent < out.size()) {
        const auto n = io(o.pipe.get(), event.get(), true, out.data() + sent, static_cast<DWORD>(out.size() - sent),
                          deadline);
        if (!n || *n == 0) return std::nullopt;
        sent += *n;
    }
    std::string reply;
    char buffer[AGENT_REPLY_BUFFER];
    while (reply.find('\n') == std::string::npos) {
        const auto n = io(o.pipe.get(), event.get(), false, buffer, sizeof buffer, deadline);
        if (!n) return std::nullopt;
        // A stream that ends without an LF still counts as a reply, made of what has arrived.
        if (*n == 0) break;
        reply.append(buffer, *n);
    }
    if (const std::size_t lf = reply.find('\n'); lf != std::string::npos) reply.resize(lf + 1);
    // Checked after all pieces are joined, since a read may end in the middle of a multi-byte
    // character.
    if (!is_valid_utf8(reply)) return std::nullopt;
    return without_trailing_white_space(reply);
}

AgentQuery query_agent_info(const AgentClientOptions& options) {
    {
        // This block closes the probing connection before agent_request opens its own. Each has
        // its own deadline, so the whole query can take about twice deadline_ms, 10 seconds with
        // the default 5000.
        Opened o = open_pipe(options.name, steady_clock::now() + milliseconds(options.deadline_ms));
        if (!o.pipe) {
            if (o.error == ERROR_FILE_NOT_FOUND) return NoAgent{};
            return std::string("pipe: ") + system_error_text(o.error);
        }
        if (!owner_accepted(o.pipe.get(), options)) return std::string(PIPE_OWNER_TEXT);
    }
    const std::optional<std::string> reply = agent_request("INFO", options);
    if (!reply) return std::string(PIPE_NO_REPLY_TEXT);
    std::optional<AgentInfo> info = parse_agent_info(*reply);
    if (!info) return std::string(PIPE_NO_REPLY_TEXT);
    return *info;
}

}  // namespace vantrel
