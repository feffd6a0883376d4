// The viewer run of the real Vantrel.exe, from outside: the session kinds
// that KIVRA_OPEN chooses and the windows each opens, a file dropped on the
// viewer window, the call-mode start against hosts with and without calls,
// the orderly end (HangUp before Bye, the box of a host that ended the
// session), the remembered pointer highlight and the failure box with its
// hint. The hosts are scripted by this test over loopback, or the real
// console host. VANTREL_EXE names the program (a Unix path, as ctest gives it).
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <variant>

#include "drawing/wide.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "ground/files.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "transport/device_id.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using e2e::all_of;
using e2e::Child;
using e2e::near_colour;
using e2e::Received;
using e2e::wait_for_window_of;
using e2e::window_text;
using testing::HostLink;
using testing::ScriptedHost;

constexpr const char* kCode = "run-κωδ42";

// What a scripted host does after the greeting.
struct HostPlan {
    std::uint8_t flags = SESSION_CODEC_TILES;  // SESSION_NOT_SCREEN is added when the viewer asks for no screen
    std::vector<Message> after;                // sent right after SessionInfo
    bool answer_calls = false;                 // CallAccepted for a CallRequest
};

struct HostSide {
    Received got;
    std::atomic<int> hello_flags{-1};
};

ScriptedHost::Script scripted(HostSide& side, HostPlan plan) {
    return [&side, plan](HostLink& link) {
        auto ok = link.open(CHALLENGE_BASE | CHALLENGE_PERMANENT_PASSWORD, kCode);
        if (!ok || !*ok) return;
        if (link.hello) side.hello_flags = link.hello->flags;
        SessionInfo info;
        info.accepted = true;
        info.flags = plan.flags;
        if (link.hello && (link.hello->flags & HELLO_NOT_SCREEN)) {
            info.flags |= SESSION_NOT_SCREEN;
        } else {
            info.width = 320;
            info.height = 200;
        }
        if (!link.send(info)) return;
        for (const Message& m : plan.after)
            if (!link.send(m)) return;
        for (;;) {
            auto m = link.read();
            if (!m) break;
            const bool ring = std::holds_alternative<CallRequest>(*m);
            side.got.add(std::move(*m));
            if (ring && plan.answer_calls && !link.send(CallAccepted{})) break;
        }
    };
}

template <class T>
bool has(const std::vector<Message>& ms) {
    return !all_of<T>(ms).empty();
}

// The names of the message kinds, in order (for failure output).
std::string kinds(const std::vector<Message>& ms) {
    std::string out;
    for (const auto& m : ms) out += std::to_string(std::visit([](const auto& v) { return v.WIRE_TYPE; }, m)) + " ";
    return out;
}

// A shown window of the child with the class, other than `except`.
HWND shown_window_of(DWORD pid, const wchar_t* cls, std::chrono::seconds t, HWND except = nullptr) {
    const auto until = std::chrono::steady_clock::now() + t;
    do {
        for (HWND w = FindWindowExW(nullptr, nullptr, cls, nullptr); w != nullptr;
             w = FindWindowExW(nullptr, w, cls, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid && w != except && IsWindowVisible(w)) return w;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return nullptr;
}

// A window of the child with the class, shown or not.
HWND window_of(DWORD pid, const wchar_t* cls) {
    for (HWND w = FindWindowExW(nullptr, nullptr, cls, nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, cls, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid) return w;
    }
    return nullptr;
}

// The text of a message box (its static control).
std::string box_text(HWND box) {
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    return from_wide(text);
}

std::string caption(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return from_wide(text);
}

// Drops `path` on `window` of `process` as the shell does: a DROPFILES
// block in the child's own memory, posted with WM_DROPFILES.
bool drop_file(HANDLE process, HWND window, const std::string& path) {
    const std::wstring wide = to_wide(path);
    std::vector<std::uint8_t> block(sizeof(DROPFILES) + (wide.size() + 2) * sizeof(wchar_t), 0);
    auto* drop = reinterpret_cast<DROPFILES*>(block.data());
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(block.data() + sizeof(DROPFILES), wide.c_str(), wide.size() * sizeof(wchar_t));
    void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote == nullptr) return false;
    SIZE_T written = 0;
    if (!WriteProcessMemory(process, remote, block.data(), block.size(), &written) || written != block.size())
        return false;
    return PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0) != 0;
}

// The open dialog of the child: the path typed into its name field and
// confirmed, or cancelled. Its controls exist a moment after it shows.
bool answer_file_dialog(HWND dialog, const std::optional<std::string>& path) {
    if (!path) return PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0) != 0;
    HWND name_field = nullptr;
    for (int i = 0; i < 100 && name_field == nullptr; ++i) {
        name_field = GetDlgItem(dialog, 0x480);
        if (name_field == nullptr) name_field = GetDlgItem(dialog, 0x47C);
        if (name_field == nullptr) std::this_thread::sleep_for(50ms);
    }
    if (name_field == nullptr) return false;
    const std::wstring chosen = to_wide(*path);
    SendMessageW(name_field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
    return PostMessageW(dialog, WM_COMMAND, IDOK, 0) != 0;
}

// Every FileData of transfer `id` joined.
std::string file_bytes(const std::vector<Message>& ms, std::uint32_t id) {
    std::string out;
    for (const auto& d : all_of<FileData>(ms))
        if (d.transfer_id == id) out.append(d.data.begin(), d.data.end());
    return out;
}

class ViewerRunE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("KIVRA_HOME", home.path());
        env.set("KIVRA_OPEN", std::nullopt);
        env.set("KIVRA_PASSWORD", std::nullopt);
        // No decoder probe: the request byte is exactly the table's.
        env.set("KIVRA_CODEC", "tiles");
        env.set("USERPROFILE", profile.path());
    }
    // Closes the viewer window and waits for a clean end.
    static void close_viewer(Child& child, HWND viewer) {
        PostMessageW(viewer, WM_CLOSE, 0, 0);
        const auto code = child.wait(20s);
        ASSERT_TRUE(code) << "the viewer did not end";
        EXPECT_EQ(*code, 0u) << child.err();
    }
    testing::ScratchDir home{"viewer-run"};
    testing::ScratchDir profile{"viewer-run-profile"};
    testing::ScopedEnv env;
};

TEST_F(ViewerRunE2eTest, KivraOpenChoosesTheSessionItsWindowSizeAndItsWindows) {
    const std::string to_send = join_path(profile.path(), "σημείωμα.txt");
    ASSERT_TRUE(write_file(to_send, std::string_view("picked in the dialog")));
    struct Row {
        std::optional<std::string> open;
        std::uint8_t hello;
        int width, height;
        bool chat_shown;
        bool picker;
    };
    const Row rows[] = {
        {std::nullopt, HELLO_FLAGS_SCREEN, 1280, 760, false, false},
        {"Files", HELLO_FLAGS_SCREEN, 1280, 760, false, false},  // compared exactly
        {"chat", HELLO_FLAGS_CHAT, 860, 460, true, false},
        {"files", HELLO_FLAGS_FILES, 860, 460, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.open.value_or("(unset)"));
        env.set("KIVRA_OPEN", row.open);
        HostSide side;
        ScriptedHost host(scripted(side, {}));
        Child child("connect " + host.address() + " --password " + kCode, home.path());
        ASSERT_TRUE(child.started());
        HWND viewer = wait_for_window_of(child.pid(), L"VantrelViewer");
        ASSERT_NE(viewer, nullptr) << "no viewer window; stderr: " << child.err();
        EXPECT_EQ(side.hello_flags.load(), row.hello);
        RECT r{};
        GetWindowRect(viewer, &r);
        EXPECT_EQ(r.right - r.left, row.width);
        EXPECT_EQ(r.bottom - r.top, row.height);

        if (row.picker) {
            HWND dialog = shown_window_of(child.pid(), L"#32770", 20s);
            ASSERT_NE(dialog, nullptr) << "no file picker";
            // The picker comes after the chat window, which is shown by then.
            EXPECT_NE(shown_window_of(child.pid(), L"VantrelChat", 0s), nullptr);
            ASSERT_TRUE(answer_file_dialog(dialog, to_send));
            ASSERT_TRUE(side.got.wait([](const auto& ms) { return has<FileEnd>(ms); })) << kinds(side.got.copy());
            const auto ms = side.got.copy();
            const auto offers = all_of<FileOffer>(ms);
            ASSERT_EQ(offers.size(), 1u);
            EXPECT_EQ(offers[0].name, "σημείωμα.txt");
            EXPECT_EQ(file_bytes(ms, offers[0].transfer_id), "picked in the dialog");
        } else {
            // A sent message is answered once the message loop runs, when the
            // window's first commands are queued already; a key posted after
            // it reaches the host only after they have run.
            DWORD_PTR ignored = 0;
            ASSERT_NE(SendMessageTimeoutW(viewer, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored), 0);
            PostMessageW(viewer, WM_KEYDOWN, 'Z', 0x002C0001);
            ASSERT_TRUE(side.got.wait([](const auto& ms) { return has<Key>(ms); })) << kinds(side.got.copy());
            EXPECT_EQ(shown_window_of(child.pid(), L"VantrelChat", 0s) != nullptr, row.chat_shown);
            EXPECT_EQ(shown_window_of(child.pid(), L"#32770", 0s), nullptr);
        }
        close_viewer(child, viewer);
        host.join();
        const auto ms = side.got.copy();
        ASSERT_FALSE(ms.empty());
        EXPECT_TRUE(std::holds_alternative<Bye>(ms.back())) << kinds(ms);
    }
}

// The viewer's own system-menu commands, chosen in a screen session.
TEST_F(ViewerRunE2eTest, SystemMenuOpensTheChatWindowAndTheFilePicker) {
    const std::string to_send = join_path(profile.path(), "από το μενού.txt");
    ASSERT_TRUE(write_file(to_send, std::string_view("chosen from the menu")));
    HostSide side;
    ScriptedHost host(scripted(side, {}));
    Child child("connect " + host.address() + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    HWND viewer = wait_for_window_of(child.pid(), L"VantrelViewer");
    ASSERT_NE(viewer, nullptr) << "no viewer window; stderr: " << child.err();
    EXPECT_EQ(shown_window_of(child.pid(), L"VantrelChat", 0s), nullptr);
    PostMessageW(viewer, WM_SYSCOMMAND, 0x1010, 0);
    EXPECT_NE(shown_window_of(child.pid(), L"VantrelChat", 20s), nullptr) << "0x1010 showed no chat window";
    PostMessageW(viewer, WM_SYSCOMMAND, 0x1020, 0);
    HWND dialog = shown_window_of(child.pid(), L"#32770", 20s);
    ASSERT_NE(dialog, nullptr) << "0x1020 showed no file picker";
    ASSERT_TRUE(answer_file_dialog(dialog, to_send));
    ASSERT_TRUE(side.got.wait([](const auto& ms) { return has<FileEnd>(ms); })) << kinds(side.got.copy());
    const auto offers = all_of<FileOffer>(side.got.copy());
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].name, "από το μενού.txt");
    close_viewer(child, viewer);
}

TEST_F(ViewerRunE2eTest, AFileDroppedOnTheViewerWindowIsSentToTheHost) {
    const std::string dropped = join_path(profile.path(), "ρίχτηκε εδώ.bin");
    ASSERT_TRUE(write_file(dropped, std::string_view("dropped bytes\x01\x02", 15)));
    HostSide side;
    ScriptedHost host(scripted(side, {}));
    Child child("connect " + host.address() + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    HWND viewer = wait_for_window_of(child.pid(), L"VantrelViewer");
    ASSERT_NE(viewer, nullptr) << "no viewer window; stderr: " << child.err();
    ASSERT_TRUE(drop_file(child.process(), viewer, dropped));
    ASSERT_TRUE(side.got.wait([](const auto& ms) { return has<FileEnd>(ms); })) << kinds(side.got.copy());
    const auto ms = side.got.copy();
    const auto offers = all_of<FileOffer>(ms);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].name, "ρίχτηκε εδώ.bin");
    EXPECT_EQ(offers[0].size, 15u);
    EXPECT_EQ(offers[0].transfer_id, 1u);
    EXPECT_EQ(file_bytes(ms, 1), std::string("dropped bytes\x01\x02", 15));
    close_viewer(child, viewer);
}

// Pixels of the toolbar strip near `rgb` (text drawn in that colour).
int strip_pixels_near(HWND window, std::uint32_t rgb) {
    RECT cr{};
    GetClientRect(window, &cr);
    return e2e::client_pixels_near(window, RECT{0, 0, cr.right, 44}, rgb);
}

bool banner_shown(HWND window) {
    for (int i = 0; i < 100; ++i) {
        if (strip_pixels_near(window, 0x1556CF) > 20) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST_F(ViewerRunE2eTest, CallModeRingsAHostThatTakesCallsAndHangsUpBeforeBye) {
    env.set("KIVRA_OPEN", "call");
    HostSide side;
    HostPlan plan;
    plan.flags = SESSION_CODEC_TILES | SESSION_AUDIO;
    plan.answer_calls = true;
    ScriptedHost host(scripted(side, plan));
    Child child("connect " + host.address() + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    HWND viewer = wait_for_window_of(child.pid(), L"VantrelViewer");
    ASSERT_NE(viewer, nullptr) << "no viewer window; stderr: " << child.err();
    EXPECT_EQ(side.hello_flags.load(), HELLO_FLAGS_VIEWER_CALL);
    ASSERT_TRUE(side.got.wait([](const auto& ms) { return has<CallRequest>(ms); })) << kinds(side.got.copy());
    EXPECT_TRUE(banner_shown(viewer)) << "no banner while calling";
    // The host answered: the viewer is in the call once its chat window
    // (hidden in this session) says so.
    HWND chat = nullptr;
    std::string log;
    for (int i = 0; i < 200 && log.find("Απάντησαν στην κλήση.") == std::string::npos; ++i) {
        if (chat == nullptr) chat = window_of(child.pid(), L"VantrelChat");
        if (chat != nullptr) log = window_text(GetDlgItem(chat, 0));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(log.find("Απάντησαν στην κλήση."), std::string::npos) << log;
    close_viewer(child, viewer);
    host.join();
    const auto ms = side.got.copy();
    EXPECT_EQ(all_of<CallRequest>(ms).size(), 1u) << kinds(ms);
    ASSERT_GE(ms.size(), 2u) << kinds(ms);
    EXPECT_TRUE(std::holds_alternative<HangUp>(ms[ms.size() - 2])) << kinds(ms);
    EXPECT_TRUE(std::holds_alternative<Bye>(ms.back())) << kinds(ms);
}

TEST_F(ViewerRunE2eTest, CallModeAgainstAHostWithoutCallsOnlyShowsTheBanner) {
    env.set("KIVRA_OPEN", "call");
    HostSide side;
    ScriptedHost host(scripted(side, {}));
    Child child("connect " + host.address() + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    HWND viewer = wait_for_window_of(child.pid(), L"VantrelViewer");
    ASSERT_NE(viewer, nullptr) << "no viewer window; stderr: " << child.err();
    EXPECT_TRUE(banner_shown(viewer)) << "no banner for a host without calls";
    close_viewer(child, viewer);
    host.join();
    const auto ms = side.got.copy();
    EXPECT_FALSE(has<CallRequest>(ms)) << kinds(ms);
    EXPECT_FALSE(has<HangUp>(ms)) << kinds(ms);
    ASSERT_FALSE(ms.empty());
    EXPECT_TRUE(std::holds_alternative<Bye>(ms.back())) << kinds(ms);
}

TEST_F(ViewerRunE2eTest, AHostThatEndsTheSessionLeavesTheDisconnectBox) {
    HostSide side;
    HostPlan plan;
    plan.after = {Bye{}};
    ScriptedHost host(scripted(side, plan));
    Child child("connect " + host.address() + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    HWND box = shown_window_of(child.pid(), L"#32770", 30s);
    ASSERT_NE(box, nullptr) << "no box; stderr: " << child.err();
    EXPECT_EQ(box_text(box), "Αποσύνδεση: ο host έκλεισε τη σύνδεση");
    EXPECT_EQ(caption(box), "Vantrel");
    // The box comes after the window is gone.
    EXPECT_EQ(wait_for_window_of(child.pid(), L"VantrelViewer", 0s), nullptr);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    const auto code = child.wait(20s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u) << child.err();
    EXPECT_NE(child.out().find("ο host έκλεισε τη σύνδεση\n"), std::string::npos) << child.out();
}

TEST_F(ViewerRunE2eTest, ARememberedPointerHighlightIsTurnedOnAtStart) {
    struct Row {
        bool file, supported, sent;
    };
    const Row rows[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    const std::string file = join_path(home.path(), "pointer-highlight");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.file) + std::to_string(row.supported));
        if (row.file)
            ASSERT_TRUE(write_file(file, std::string_view("1")));
        else
            (void)remove_file(file);
        HostSide side;
        HostPlan plan;
        if (row.supported) plan.flags |= SESSION_POINTER_HIGHLIGHT;
        ScriptedHost host(scripted(side, plan));
        Child child("connect " + host.address() + " --password " + kCode, home.path());
        ASSERT_TRUE(child.started());
        HWND viewer = wait_for_window_of(child.pid(), L"VantrelViewer");
        ASSERT_NE(viewer, nullptr) << "no viewer window; stderr: " << child.err();
        close_viewer(child, viewer);
        host.join();
        const auto ms = side.got.copy();
        const auto highlights = all_of<PointerHighlight>(ms);
        EXPECT_EQ(highlights, row.sent ? std::vector<PointerHighlight>{{true}} : std::vector<PointerHighlight>{})
            << kinds(ms);
        // It is the first thing the viewer says.
        if (row.sent) EXPECT_TRUE(std::holds_alternative<PointerHighlight>(ms.front())) << kinds(ms);
    }
}

// In this test's network namespace only loopback has a route: any other
// address is unreachable at once (10051), as behind a VPN that blocks the LAN.
TEST_F(ViewerRunE2eTest, AnUnreachableNetworkGetsTheHintOnlyForAnAddress) {
    const std::string hint = "\n\nΚάτι σε αυτόν τον υπολογιστή μπλοκάρει τις συνδέσεις στο τοπικό δίκτυο";
    const DeviceId id = testing::test_identity(5).device_id();
    struct Row {
        std::string target, label;
        bool hint;
    };
    const Row rows[] = {
        {"10.254.1.2:7070", "10.254.1.2:7070", true},
        {device_id_decimal(id), format_device_id(id), false},
    };
    // These addresses are real outside the test's namespace: never try them there.
    if (auto why = e2e::outside_test_namespace()) GTEST_FAIL() << "refusing to connect: " << *why;
    env.set("KIVRA_SERVER", "10.254.1.3:7071");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        Child child("connect " + row.target + " --password " + kCode, home.path());
        ASSERT_TRUE(child.started());
        HWND box = shown_window_of(child.pid(), L"#32770", 60s);
        ASSERT_NE(box, nullptr) << "no box; stderr: " << child.err();
        const std::string text = box_text(box);
        EXPECT_EQ(text.rfind("Αποτυχία σύνδεσης στο " + row.label + ":\n", 0), 0u) << text;
        EXPECT_EQ(text.find(hint) != std::string::npos, row.hint) << text;
        EXPECT_EQ(caption(box), "Vantrel");
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        const auto code = child.wait(20s);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 1u) << child.err();
    }
}

// The real console host: a files session whose picker is cancelled, then a
// file dropped on the viewer window, which the host receives.
TEST_F(ViewerRunE2eTest, FilesModeAgainstTheConsoleHost) {
    testing::ScratchDir host_home{"run-console-host"};
    const int port = 44000 + static_cast<int>(GetCurrentProcessId() % 2000);
    env.set("KIVRA_SERVER", "127.0.0.1:9");
    env.set("KIVRA_CAPTURE", "gdi");
    env.set("KIVRA_HOME", host_home.path());
    Child console("host -p " + std::to_string(port) + " -w " + kCode, host_home.path());
    ASSERT_TRUE(console.started());
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        ready = console.out().find("Ctrl+C") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ready) << console.out() << console.err();

    env.set("KIVRA_HOME", home.path());
    env.set("KIVRA_OPEN", "files");
    const std::string dropped = join_path(profile.path(), "πρόχειρο.txt");
    ASSERT_TRUE(write_file(dropped, std::string_view("to the console host")));
    Child child("connect 127.0.0.1:" + std::to_string(port) + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    HWND viewer = wait_for_window_of(child.pid(), L"VantrelViewer");
    ASSERT_NE(viewer, nullptr) << "no viewer window; stderr: " << child.err();
    RECT r{};
    GetWindowRect(viewer, &r);
    EXPECT_EQ(r.right - r.left, 860);
    EXPECT_EQ(r.bottom - r.top, 460);
    HWND dialog = shown_window_of(child.pid(), L"#32770", 20s);
    ASSERT_NE(dialog, nullptr) << "no file picker";
    EXPECT_NE(shown_window_of(child.pid(), L"VantrelChat", 0s), nullptr);
    ASSERT_TRUE(answer_file_dialog(dialog, std::nullopt));
    for (int i = 0; i < 100 && IsWindow(dialog); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(IsWindow(dialog)) << "the picker did not close";

    ASSERT_TRUE(drop_file(child.process(), viewer, dropped));
    const std::string received = "[chat] Λήφθηκε: πρόχειρο.txt (στις Λήψεις\\Vantrel)";
    bool printed = false;
    for (int i = 0; i < 200 && !printed; ++i) {
        printed = console.out().find(received) != std::string::npos;
        if (!printed) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(printed) << console.out();
    close_viewer(child, viewer);
}

}  // namespace
}  // namespace vantrel
