#include "service/service_win.h"

#include <shellapi.h>
#include <wtsapi32.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "app/cmdline.h"
#include "drawing/wide.h"
#include "ground/files.h"
#include "ground/syserr.h"
#include "service/paths.h"
#include "service/status_log.h"
#include "service/kernel_handle_win.h"
#include "service/update.h"
#include "web/https.h"

namespace vantrel {

namespace {

std::mutex status_mutex;
// Null until service_main has registered the handler; read and written under status_mutex.
SERVICE_STATUS_HANDLE status_handle = nullptr;
// Set by the control handler and polled by the loop through stop_requested, on different threads,
// hence atomic.
std::atomic<bool> stop_flag{false};

struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE value = nullptr) : h(value) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

// The service's own world: the console session, the agent process and the
// release files, for the loop of service_loop.h.
class SystemWorld final : public ServiceWorld {
public:
    ~SystemWorld() override {
        // Closing the handle does not end the process: an agent still held here goes on running.
        if (agent_) CloseHandle(agent_);
    }
    void report(ServiceState state) override { report_service_status(state); }
    void log(std::string_view text) override { append_status_log(text); }
    std::uint64_t now_ms() override { return GetTickCount64(); }
    void sleep_ms(std::uint32_t ms) override { Sleep(ms); }
    bool stop_requested() override { return stop_flag.load(); }
    std::uint32_t console_session() override { return WTSGetActiveConsoleSessionId(); }

    AgentCheck check_agent() override {
        const std::optional<std::uint32_t> code = ended_exit_code(agent_);
        if (!code) return {true, 0};
        return {false, *code};
    }
    void terminate_agent() override {
        TerminateProcess(agent_, 0);
        // TerminateProcess only starts the end of the process, so the wait lets the agent be gone
        // before a new one is started. The limit keeps a stuck process from blocking the loop.
        WaitForSingleObject(agent_, 3000);
        release_agent();
    }
    void release_agent() override {
        CloseHandle(agent_);
        // Null marks that no agent is held and keeps the destructor from closing the same handle
        // twice.
        agent_ = nullptr;
    }
    Status start_agent(std::uint32_t session) override;

    bool update_requested() override {
        return GetFileAttributesW(to_wide(update_request_path()).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void clear_update_request() override { DeleteFileW(to_wide(update_request_path()).c_str()); }
    bool install_newer_release() override {
        return update_from_release(*web_release_source(), *system_program_files(), service_exe_path(),
                                   PROGRAM_VERSION);
    }
    void exit_for_update() override { ExitProcess(1); }

private:
    static std::string update_request_path() { return join_path(service_data_dir(), "update.now"); }
    HANDLE agent_ = nullptr;
};

// Starts the agent under the service's own account but in another session: the process token is
// copied as a primary token, the copy's session is changed, and the process is created with it.
// The caller must have let any earlier agent go, because agent_ is simply overwritten.
Status SystemWorld::start_agent(std::uint32_t session) {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own)) return fail(system_error(GetLastError()));
    HANDLE dup = nullptr;
    const BOOL duplicated = DuplicateTokenEx(own, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &dup);
    // Read before CloseHandle, which may change the thread's last error.
    const DWORD dup_error = GetLastError();
    CloseHandle(own);
    if (!duplicated) return fail(system_error(dup_error));
    Handle token(dup);
    DWORD session_id = session;
    if (!SetTokenInformation(token.h, TokenSessionId, &session_id, sizeof session_id))
        return fail(system_error(GetLastError()));
    const std::optional<std::wstring> exe = own_program_path();
    // own_program_path gives no reason for its failure, so a fixed error code stands in for it.
    if (!exe) return fail(system_error(ERROR_FILENAME_EXCED_RANGE));
    // The quotes keep a path with spaces together as the first argument. The string is not const
    // because CreateProcessAsUserW may write into the command line it is given.
    std::wstring line = L"\"" + *exe + L"\" service-agent";
    // The interactive desktop of the session; without it the agent could not count on reaching the
    // user's screen.
    std::wstring desktop = L"winsta0\\default";
    const std::wstring folder = to_wide(service_dir());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.lpDesktop = desktop.data();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessAsUserW(token.h, exe->c_str(), line.data(), nullptr, nullptr, FALSE,
                              CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS, nullptr,
                              folder.c_str(), &si, &pi))
        return fail(system_error(GetLastError()));
    // Only the process handle is needed later. An unclosed thread handle would leak with every
    // start.
    CloseHandle(pi.hThread);
    agent_ = pi.hProcess;
    return {};
}

}  // namespace

// A wait of 0 ms only asks for the state: a process object is signalled once the process has
// ended. An ended process whose code cannot be read reports 0.
std::optional<std::uint32_t> ended_exit_code(HANDLE process) {
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) code = 0;
    return static_cast<std::uint32_t>(code);
}

std::optional<std::wstring> own_program_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int i = 0; i < 6; ++i) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A full buffer means the path was cut off, since a whole path leaves room for its
        // terminator and n is then smaller than the size. The buffer grows fourfold for each new
        // try: 260, 1040, 4160 and so on up to 266240 characters at the sixth.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 4);
    }
    return std::nullopt;
}

void report_service_status(ServiceState state) {
    // Held through SetServiceStatus as well, so reports from the handler and the loop go out one
    // after the other.
    std::lock_guard<std::mutex> lock(status_mutex);
    if (!status_handle) return;
    const ReportedStatus r = reported_status(state);
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = static_cast<DWORD>(state);
    status.dwControlsAccepted = r.controls_accepted;
    status.dwWaitHint = r.wait_hint_ms;
    SetServiceStatus(status_handle, &status);
}

DWORD WINAPI service_control_handler(DWORD control, DWORD, LPVOID, LPVOID) {
    const ControlAction action = service_control_action(control);
    if (action.stop) {
        // Reported before the flag is set: the loop may act on the flag at once, and a late
        // StopPending could then follow a state it reports while ending.
        report_service_status(ServiceState::StopPending);
        stop_flag.store(true);
    }
    return action.result;
}

void WINAPI service_main(DWORD, LPWSTR*) {
    const SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExW(to_wide(SERVICE_NAME).c_str(), service_control_handler, nullptr);
    if (!handle) return;
    {
        std::lock_guard<std::mutex> lock(status_mutex);
        status_handle = handle;
    }
    SystemWorld world;
    run_service(world);
}

void stop_service() {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm.h) return;
    ScHandle service(OpenServiceW(scm.h, to_wide(SERVICE_NAME).c_str(), SERVICE_ALL_ACCESS));
    if (!service.h) return;
    SERVICE_STATUS status{};
    // The result is not checked, because a service that is already stopped refuses the control and
    // the first query below then finds it stopped.
    ControlService(service.h, SERVICE_CONTROL_STOP, &status);
    wait_until_stopped(
        [&]() -> std::optional<bool> {
            if (!QueryServiceStatus(service.h, &status)) return std::nullopt;
            return status.dwCurrentState == SERVICE_STOPPED;
        },
        [] { Sleep(200); });
}

bool service_installed() {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm.h) return false;
    // Asks only for the right to query, so a caller without administrator rights can normally use
    // this too.
    ScHandle service(OpenServiceW(scm.h, to_wide(SERVICE_NAME).c_str(), SERVICE_QUERY_STATUS));
    return service.h != nullptr;
}

ElevatedOutcome run_elevated(std::span<const std::u16string> args) {
    const std::optional<std::wstring> exe = own_program_path();
    if (!exe) return elevated_outcome(false, std::nullopt);
    const std::u16string text = argument_text(args);
    const std::wstring params(text.begin(), text.end());
    // Wine's shell expands %NAME% in the file name even without being asked
    // to: a folder holding '%' is named by its short form there, when it
    // has one without '%'.
    std::wstring file = *exe;
    if (file.find(L'%') != std::wstring::npos) {
        std::wstring shorter(32768, L'\0');
        const DWORD n = GetShortPathNameW(file.c_str(), shorter.data(), static_cast<DWORD>(shorter.size()));
        if (n > 0 && n < shorter.size()) {
            shorter.resize(n);
            if (shorter.find(L'%') == std::wstring::npos) file = shorter;
        }
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The shell's own failure boxes are English: a failed start stays silent.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info) || !info.hProcess) return elevated_outcome(false, std::nullopt);
    Handle process(info.hProcess);
    WaitForSingleObject(process.h, 120'000);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) return elevated_outcome(true, std::nullopt);
    return elevated_outcome(true, static_cast<std::uint32_t>(code));
}

}  // namespace vantrel
