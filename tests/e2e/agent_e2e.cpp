// The real `Vantrel.exe service-agent`, started directly, with its service
// data folder and status log emptied for each test, driven from outside: the real pipe client
// runs the request table against it, an impostor pipe is refused, and a
// viewer reaches its host and gets the consent question.
// VANTREL_EXE names the program (a Unix path, as ctest gives it).
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <sddl.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "drawing/wide.h"
#include "e2e/program_data_support.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "ground/files.h"
#include "host/consent.h"
#include "service/agent_pipe.h"
#include "service/kernel_handle_win.h"
#include "service/status_log.h"
#include "support/scratch.h"
#include "transport/net.h"
#include "transport/session_io.h"
#include "viewer/connect.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// The agent: Vantrel.exe service-agent, ended with the test.
class Agent : public e2e::Child {
public:
    explicit Agent(const std::string& folder) : Child("service-agent", folder) {}
    bool running() const { return started() && WaitForSingleObject(process(), 0) == WAIT_TIMEOUT; }
};

// Under Wine the agent runs as the test's own user, so the pipe owner it
// gets is whatever Wine gives every object; the request table checks the
// protocol with an owner check that accepts that, and the owner check
// itself is tested against a pipe whose owner is named explicitly.
AgentClientOptions accepting() {
    AgentClientOptions o;
    o.owner_check = [](void*) { return true; };
    return o;
}

class AgentE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The agent announces itself on every network it sees.
        if (auto why = e2e::outside_test_namespace()) GTEST_FAIL() << "refusing to start the agent: " << *why;
        // The ID server of this test: it answers "OK" to each registration,
        // keeps the connection open and remembers the line.
        auto listener = TcpListener::bind("127.0.0.1", 0);
        ASSERT_TRUE(listener);
        id_server_port_ = listener->local_port();
        id_server_ = std::make_unique<TcpListener>(std::move(*listener));
        id_thread_ = std::thread([this] {
            for (;;) {
                auto conn = id_server_->accept();
                if (!conn || stopping_.load()) return;
                (void)conn->set_read_timeout(Millis(20000));
                std::string line;
                std::uint8_t b = 0;
                while (line.size() < 4096) {
                    auto n = conn->read(std::span<std::uint8_t>(&b, 1));
                    if (!n || *n == 0 || b == '\n') break;
                    line.push_back(static_cast<char>(b));
                }
                {
                    std::lock_guard lock(id_mutex_);
                    registrations_.push_back(line);
                }
                const std::string ok = "OK\n";
                (void)conn->write_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ok.data()), ok.size()));
                kept_.push_back(std::move(*conn));
            }
        });
        env_.set("KIVRA_SERVER", "127.0.0.1:" + std::to_string(id_server_port_));
        env_.set("KIVRA_WEB", "localhost:1");
        env_.set("KIVRA_HOME", viewer_home_.path());
        env_.set("KIVRA_CAPTURE", "gdi");
    }
    void TearDown() override {
        if (!id_thread_.joinable()) return;
        stopping_.store(true);
        // Wakes the accept; then the thread sees the flag.
        (void)TcpStream::connect("127.0.0.1", id_server_port_, Millis(5000));
        id_thread_.join();
    }
    std::vector<std::string> registrations() {
        std::lock_guard lock(id_mutex_);
        return registrations_;
    }

    // The device ID the agent logged at its start, waited for (bounded).
    std::optional<std::string> started_line() {
        const std::string log = folders_.log();
        for (int i = 0; i < 600; ++i) {
            const std::string text = read_file_text(log).value_or("");
            const std::size_t at = text.find("Ο agent ξεκίνησε (ID ");
            if (at != std::string::npos && text.find(")\r\n", at) != std::string::npos)
                return text.substr(at, text.find(")\r\n", at) + 1 - at);
            Sleep(50);
        }
        return std::nullopt;
    }
    std::optional<AgentInfo> wait_for_info() {
        for (int i = 0; i < 400; ++i) {
            const AgentQuery q = query_agent_info(accepting());
            if (const auto* info = std::get_if<AgentInfo>(&q)) return *info;
            Sleep(50);
        }
        return std::nullopt;
    }
    // A viewer asking with `request` by the agent's access code, its consent
    // window answered with `button`: what the viewer's connect gave, in `got`.
    void viewer_answered(const Agent& agent, std::uint8_t request, int button,
                         std::optional<Result<ViewerSession>>& got) {
        const auto info = wait_for_info();
        ASSERT_TRUE(info);
        auto viewer = std::async(std::launch::async, [code = info->access_code, request] {
            return viewer_connect("127.0.0.1:" + std::to_string(AGENT_PORT), code, request, "Δοκιμή");
        });
        HWND consent = e2e::wait_for_window_of(agent.pid(), L"VantrelConsent", 60s);
        ASSERT_NE(consent, nullptr) << "no consent window";
        PostMessageW(consent, WM_COMMAND, button, 0);
        ASSERT_EQ(viewer.wait_for(60s), std::future_status::ready);
        got = viewer.get();
    }
    std::string service_file(const std::string& name) {
        return folders_.data_file(name);
    }

    e2e::ServiceFolders folders_;
    vantrel::testing::ScratchDir viewer_home_{"agent-viewer"};
    vantrel::testing::ScratchDir output_{"agent-output"};
    vantrel::testing::ScopedEnv env_;
    std::unique_ptr<TcpListener> id_server_;
    std::uint16_t id_server_port_ = 0;
    std::thread id_thread_;
    std::atomic<bool> stopping_{false};
    std::mutex id_mutex_;
    std::vector<std::string> registrations_;
    std::vector<TcpStream> kept_;  // only the stand-in's thread touches it
};

// A top-level window of `pid` with the class, shown or hidden; nullptr when none.
HWND window_of(DWORD pid, const wchar_t* cls) {
    for (HWND w = FindWindowExW(nullptr, nullptr, cls, nullptr); w != nullptr; w = FindWindowExW(nullptr, w, cls, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid) return w;
    }
    return nullptr;
}

TEST_F(AgentE2eTest, TheRequestTableOverTheRealPipe) {
    Agent agent(output_.path());
    ASSERT_TRUE(agent.started());
    const auto line = started_line();
    ASSERT_TRUE(line) << "no start line in the status log";
    const auto info = wait_for_info();
    ASSERT_TRUE(info) << "the agent never answered INFO";
    EXPECT_EQ(*line, "Ο agent ξεκίνησε (ID " + std::to_string(info->device_id) + ")");
    EXPECT_EQ(info->access_code.size(), 8u);
    // Registered with the test's ID server under its own ID and key; the
    // status then is the host's (none yet) instead of the connecting text.
    std::vector<std::string> lines;
    for (int i = 0; i < 400 && lines.empty(); ++i) {
        lines = registrations();
        if (lines.empty()) Sleep(50);
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "REGISTER " + std::to_string(info->device_id) + " ";
    EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
    EXPECT_EQ(lines[0].size(), prefix.size() + 64) << lines[0];
    std::optional<AgentInfo> online;
    for (int i = 0; i < 400; ++i) {
        online = parse_agent_info(agent_request("INFO", accepting()).value_or(""));
        if (online && online->status != "Σύνδεση με τον server…") break;
        Sleep(50);
    }
    ASSERT_TRUE(online);
    EXPECT_EQ(online->status, "");
    EXPECT_EQ(info->version, "0.9.13");
    EXPECT_FALSE(info->has_permanent_password);
    // Its chat window waits hidden for the first notice (made after the pipe opens).
    HWND chat = nullptr;
    for (int i = 0; i < 400 && !chat; ++i) {
        chat = window_of(agent.pid(), L"VantrelChat");
        if (!chat) Sleep(50);
    }
    ASSERT_NE(chat, nullptr);
    wchar_t title[64] = {};
    GetWindowTextW(chat, title, 64);
    EXPECT_EQ(from_wide(title), "Vantrel — chat");

    auto ask = [](const std::string& command) { return agent_request(command, accepting()).value_or("<none>"); };
    const std::string newpw = ask("NEWPW");
    const auto renewed = parse_agent_info(newpw);
    ASSERT_TRUE(renewed) << newpw;
    EXPECT_EQ(renewed->access_code.size(), 8u);
    EXPECT_NE(renewed->access_code, info->access_code);

    const std::string token(48, 'q');
    const std::pair<std::string, std::string> table[] = {
        {"PERM 1 Δοκιμαστικός κωδικός", "OK"},
        {"PERM 1 short", "ERR κωδικός"},
        {"PERM abcdefgh", "ERR κωδικός"},
        {"TOKEN " + token, "OK"},
        {"TOKEN " + token.substr(1), "ERR άγνωστη εντολή"},
        {"STRICT 1", "OK"},
        {"STRICT 2", "ERR άγνωστη εντολή"},
        {"UPDATE", "OK"},
        {"DISCONNECT", "OK"},
        {"HELLO", "ERR άγνωστη εντολή"},
        {"INFO\r", "ERR άγνωστη εντολή"},
    };
    for (const auto& [command, reply] : table) EXPECT_EQ(ask(command), reply) << command;

    const auto with_password = parse_agent_info(ask("INFO"));
    ASSERT_TRUE(with_password);
    EXPECT_TRUE(with_password->has_permanent_password);
    EXPECT_TRUE(with_password->no_prompt);
    EXPECT_TRUE(read_file(service_file("access.bin")));
    EXPECT_TRUE(read_file(service_file("account.bin")));
    EXPECT_EQ(read_file_text(service_file("strict-access")).value_or("?"), "1");
    EXPECT_EQ(read_file_text(service_file("update.now")).value_or("?"), "1");
    EXPECT_TRUE(read_file(service_file("identity.key")));

    EXPECT_EQ(ask("PERM-"), "OK");
    EXPECT_EQ(ask("TOKEN-"), "OK");
    EXPECT_EQ(ask("STRICT 0"), "OK");
    const auto cleared = parse_agent_info(ask("INFO"));
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->has_permanent_password);
    EXPECT_FALSE(cleared->no_prompt);
    EXPECT_EQ(read_file(service_file("access.bin")).error().kind, ErrorKind::NotFound);
    EXPECT_EQ(read_file(service_file("account.bin")).error().kind, ErrorKind::NotFound);
    EXPECT_EQ(read_file(service_file("strict-access")).error().kind, ErrorKind::NotFound);
    EXPECT_TRUE(agent.running());
}

TEST_F(AgentE2eTest, WithoutAUsableIdentityTheAgentLogsAndEndsWithOne) {
    // A file where the service data folder should be: no identity can be made.
    ASSERT_TRUE(write_file(folders_.data(), std::string_view("not a folder")));
    Agent agent(output_.path());
    ASSERT_TRUE(agent.started());
    EXPECT_EQ(agent.wait(60s), std::optional<DWORD>(1));
    const std::string log = read_file_text(folders_.log()).value_or("");
    EXPECT_NE(log.find("Ο agent τερμάτισε με σφάλμα: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Ο agent ξεκίνησε"), std::string::npos) << log;
}

// The SID of this process's user as SDDL text.
std::wstring own_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    NullHandle token(raw);
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return {};
    std::wstring out = text;
    LocalFree(text);
    return out;
}

TEST_F(AgentE2eTest, AnImpostorPipeIsRefusedAndTheAgentLogsTheTakenName) {
    // An ordinary program takes the name first, owned by its own user. One
    // instance only: Wine 8 would let the agent join a pipe of more despite
    // FILE_FLAG_FIRST_PIPE_INSTANCE (Windows refuses it).
    const std::wstring sddl = L"O:" + own_user_sid() + L"D:(A;;GA;;;WD)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    FileHandle impostor(CreateNamedPipeW(to_wide(AGENT_PIPE_NAME).c_str(),
                                         PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, &sa));
    LocalFree(sd);
    ASSERT_TRUE(impostor) << GetLastError();
    NullHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ConnectNamedPipe(impostor.get(), &ov);

    Agent agent(output_.path());
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(started_line());
    const std::string log = folders_.log();
    bool logged = false;
    for (int i = 0; i < 200 && !logged; ++i) {
        logged = read_file_text(log).value_or("").find("Ο agent δεν άνοιξε το pipe: ") != std::string::npos;
        if (!logged) Sleep(50);
    }
    EXPECT_TRUE(logged);

    // The real owner check: the impostor's own user is neither the system
    // account nor the administrators.
    EXPECT_EQ(query_agent_info(), AgentQuery(std::string("ο κάτοχος του pipe δεν είναι η υπηρεσία")));
    EXPECT_FALSE(agent_request("PERM 1 Δοκιμαστικός κωδικός"));
    // Nothing reached the impostor: the client closed without writing.
    DWORD waiting = 0;
    PeekNamedPipe(impostor.get(), nullptr, 0, nullptr, &waiting, nullptr);
    EXPECT_EQ(waiting, 0u);
    CancelIoEx(impostor.get(), &ov);
}

TEST_F(AgentE2eTest, AViewerReachesTheHostAndTheConsentQuestionAppears) {
    Agent agent(output_.path());
    ASSERT_TRUE(agent.started());
    std::optional<Result<ViewerSession>> answered;
    ASSERT_NO_FATAL_FAILURE(viewer_answered(agent, 0, CONSENT_ID_REFUSE, answered));
    const auto& result = *answered;
    EXPECT_FALSE(result) << "refused at the console, yet admitted";
    EXPECT_TRUE(agent.running());
}

TEST_F(AgentE2eTest, AnAcceptedViewerShowsInInfoAndDisconnectEndsItsSession) {
    Agent agent(output_.path());
    ASSERT_TRUE(agent.started());
    std::optional<Result<ViewerSession>> answered;
    ASSERT_NO_FATAL_FAILURE(viewer_answered(agent, 0, CONSENT_ID_ACCEPT, answered));
    auto& session = *answered;
    ASSERT_TRUE(session) << session.error().text;

    std::optional<AgentInfo> during;
    for (int i = 0; i < 200; ++i) {
        during = parse_agent_info(agent_request("INFO", accepting()).value_or(""));
        if (during && !during->peer_name.empty()) break;
        Sleep(50);
    }
    ASSERT_TRUE(during);
    EXPECT_EQ(during->peer_name, "«Δοκιμή» (127.0.0.1)");
    // The host's own status line about this viewer is what INFO reports.
    std::optional<AgentInfo> reported;
    for (int i = 0; i < 200; ++i) {
        reported = parse_agent_info(agent_request("INFO", accepting()).value_or(""));
        if (reported && reported->status.find("«Δοκιμή»") != std::string::npos) break;
        Sleep(50);
    }
    ASSERT_TRUE(reported);
    EXPECT_NE(reported->status.find("«Δοκιμή»"), std::string::npos) << reported->status;

    EXPECT_EQ(agent_request("DISCONNECT", accepting()), std::optional<std::string>("OK"));
    // The host shut the socket: reading ends, and soon (bounded by the time-out).
    ASSERT_TRUE(session->socket.set_read_timeout(Millis(20000)));
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!ended && std::chrono::steady_clock::now() < until) ended = !read_message(session->reader);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(agent.running());
}

// Where the agent puts what it receives: the Downloads\Vantrel folder of the
// profile its profile thread adopts (this user's own, when Wine answers for
// the session's user), else of the USERPROFILE it was started with.
std::string expected_downloads(const std::string& started_profile) {
    std::string profile = started_profile;
    DWORD session = 0;
    HANDLE raw = nullptr;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session) && WTSQueryUserToken(session, &raw)) {
        NullHandle token(raw);
        wchar_t folder[520];
        DWORD size = 520;
        if (GetUserProfileDirectoryW(token.get(), folder, &size)) profile = from_wide(folder);
    }
    return join_path(join_path(profile, "Downloads"), "Vantrel");
}

TEST_F(AgentE2eTest, AFileFromAViewerLandsInTheUsersDownloads) {
    vantrel::testing::ScratchDir profile("agent-profile");
    env_.set("USERPROFILE", profile.path());
    const std::string folder = expected_downloads(profile.path());
    const std::string name = "σημείωμα-" + std::to_string(GetCurrentProcessId()) + ".txt";
    const std::string target = join_path(folder, name);
    (void)remove_file(target);

    Agent agent(output_.path());
    ASSERT_TRUE(agent.started());
    std::optional<Result<ViewerSession>> answered;
    ASSERT_NO_FATAL_FAILURE(viewer_answered(agent, HELLO_FLAGS_FILES, CONSENT_ID_ACCEPT, answered));
    auto& session = *answered;
    ASSERT_TRUE(session) << session.error().text;

    const std::string content = "Καλημέρα από τον viewer\n";
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    ASSERT_TRUE(write_message(session->writer, FileOffer{1, bytes.size(), name}));
    ASSERT_TRUE(write_message(session->writer, FileData{1, bytes}));
    ASSERT_TRUE(write_message(session->writer, FileEnd{1}));
    std::string got;
    for (int i = 0; i < 400 && got != content; ++i) {
        got = read_file_text(target).value_or("");
        if (got != content) Sleep(50);
    }
    EXPECT_EQ(got, content) << target;
    (void)remove_file(target);
}

// A viewer that floods the host side: its chat window keeps up (the newest
// text shows soon after the flood), its offers refused in a row show as one
// line, and the agent's working set stays bounded.
TEST_F(AgentE2eTest, AFloodOfChatTextsAndFileOffersKeepsTheChatWindowBounded) {
    vantrel::testing::ScratchDir profile("agent-flood-profile");
    env_.set("USERPROFILE", profile.path());
    Agent agent(output_.path());
    ASSERT_TRUE(agent.started());
    std::optional<Result<ViewerSession>> answered;
    ASSERT_NO_FATAL_FAILURE(viewer_answered(agent, HELLO_FLAGS_CHAT, CONSENT_ID_ACCEPT, answered));
    auto& session = *answered;
    ASSERT_TRUE(session) << session.error().text;
    HWND chat = window_of(agent.pid(), L"VantrelChat");
    ASSERT_NE(chat, nullptr);

    // What the host sends back is read all along, until the socket is shut
    // at the end. Its refusal of the last offer tells when its receive loop
    // (slower under Wine than the window) has got through the flood.
    std::mutex refused_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_refused;
    std::thread reader([&] {
        for (;;) {
            auto m = read_message(session->reader);
            if (!m) return;
            if (const auto* cancel = std::get_if<FileCancel>(&*m); cancel && cancel->transfer_id == 10000) {
                std::lock_guard lock(refused_mutex);
                last_refused = std::chrono::steady_clock::now();
            }
        }
    });
    struct Shut {
        ViewerSession& s;
        std::thread& t;
        ~Shut() {
            s.socket.shutdown();
            if (t.joinable()) t.join();
        }
    } shut{*session, reader};

    bool sent = true;
    for (int i = 0; i < 100000 && sent; ++i) sent = write_message(session->writer, Chat{"κείμενο " + std::to_string(i)}).has_value();
    for (std::uint32_t i = 1; i <= 10000 && sent; ++i)
        sent = write_message(session->writer, FileOffer{i, 10, "f" + std::to_string(i) + ".bin"}).has_value();
    sent = sent && write_message(session->writer, Chat{"τελευταίο"}).has_value();
    // The eight that were taken go again, .part files and all.
    for (std::uint32_t i = 1; i <= 8 && sent; ++i) sent = write_message(session->writer, FileCancel{i}).has_value();
    ASSERT_TRUE(sent);

    const std::string last = "] Άλλη πλευρά: τελευταίο\r\n";
    std::string log;
    const auto until = std::chrono::steady_clock::now() + 180s;
    while (std::chrono::steady_clock::now() < until) {
        log = e2e::control_text(GetDlgItem(chat, 0));
        if (log.find(last) != std::string::npos) break;
        Sleep(200);
    }
    const auto shown_at = std::chrono::steady_clock::now();
    ASSERT_NE(log.find(last), std::string::npos) << log.substr(log.size() > 600 ? log.size() - 600 : 0);
    std::optional<std::chrono::steady_clock::time_point> received_at;
    {
        std::lock_guard lock(refused_mutex);
        received_at = last_refused;
    }
    ASSERT_TRUE(received_at) << "the host did not refuse the last offer";
    // Generous against the minutes a flood used to freeze the window for.
    const auto lag = std::chrono::duration_cast<std::chrono::milliseconds>(shown_at - *received_at);
    EXPECT_LT(lag, 10s) << "the newest text showed " << lag.count() << " ms after the host got it";
    EXPECT_NE(log.find("] • … και άλλα "), std::string::npos);
    const std::string refused =
        "] • Η λήψη του «f9.bin» και άλλων 9991 αρχείων απέτυχε: πάρα πολλά αρχεία ταυτόχρονα\r\n";
    EXPECT_NE(log.find(refused), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    std::size_t lines = 0;
    for (std::size_t at = log.find("ταυτόχρονα"); at != std::string::npos; at = log.find("ταυτόχρονα", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u);

    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    ASSERT_TRUE(GetProcessMemoryInfo(agent.process(), &pmc, sizeof pmc));
    EXPECT_LT(pmc.PeakWorkingSetSize, std::size_t{250} << 20) << "peak working set " << (pmc.PeakWorkingSetSize >> 20) << " MB";
    EXPECT_TRUE(agent.running());
}

}  // namespace
}  // namespace vantrel
