// The real Vantrel.exe as a viewer: `Vantrel.exe connect 127.0.0.1:PORT
// --password CODE` (or KIVRA_PASSWORD) against a host played by this test
// over loopback. The screen must show the host's picture inside the viewer
// window; keys and clicks given to that window must reach the host; closing
// it ends the process cleanly. Without a working password the password
// prompt opens (driven by posting to its controls), also against the real
// console host, and a permanent password can be remembered for the next run.
// VANTREL_EXE names the program (a Unix path, as ctest gives it).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include "drawing/wide.h"
#include "host/codec.h"
#include "support/tile_messages.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "ground/files.h"
#include "transport/device_id.h"
#include "viewer/toolbar.h"
#include "viewer/window.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::HostLink;
using testing::ScriptedHost;
using e2e::all_of;
using e2e::Child;
using e2e::Received;
using e2e::window_text;

constexpr const char* kCode = "Κωδ1234";  // non-ASCII on purpose
constexpr std::uint32_t kPicW = 256, kPicH = 160;

// Left half blue, right half orange, with a white bar across the bottom.
std::uint32_t picture_colour(std::uint32_t x, std::uint32_t y) {
    if (y >= 120) return 0xFFFFFF;
    return x < 128 ? 0x1040C0 : 0xF08020;
}

std::vector<Message> picture_messages() {
    std::vector<std::uint32_t> px(kPicW * kPicH);
    for (std::uint32_t y = 0; y < kPicH; ++y)
        for (std::uint32_t x = 0; x < kPicW; ++x) px[y * kPicW + x] = picture_colour(x, y);
    const FrameView frame{px.data(), kPicW, kPicH, kPicW};
    std::vector<std::uint32_t> none(px.size(), 0xFFFFFFFF);
    std::vector<Message> out{ScreenSize{kPicW, kPicH}};
    for (auto& m : testing::changed_tile_messages({none.data(), kPicW, kPicH, kPicW}, frame))
        out.push_back(std::move(m));
    return out;
}

// A host with a permanent password: the challenge asks for one, a right
// proof gets the picture, a wrong one a refusal.
ScriptedHost::Script host_with_code(Received& got) {
    return [&got](HostLink& link) {
        auto ok = link.open(CHALLENGE_BASE | CHALLENGE_PERMANENT_PASSWORD, kCode);
        if (!ok) return;
        {
            std::lock_guard l(got.m);
            got.proof_ok = *ok;
        }
        SessionInfo info;
        info.accepted = *ok;
        if (*ok) {
            info.width = kPicW;
            info.height = kPicH;
            info.flags = SESSION_CODEC_TILES;
        }
        if (!link.send(info) || !*ok) return;
        for (const Message& m : picture_messages())
            if (!link.send(m)) return;
        for (;;) {
            auto m = link.read();
            if (!m) break;
            got.add(std::move(*m));
        }
    };
}

using e2e::client_pixels_near;
using e2e::near_colour;
using e2e::screen_pixel;
using e2e::wait_for_window_of;

class ViewerE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("KIVRA_HOME", home.path());
        env.set("KIVRA_OPEN", std::nullopt);
        env.set("KIVRA_PASSWORD", std::nullopt);
    }
    testing::ScratchDir home{"viewer-e2e"};
    testing::ScopedEnv env;
};

TEST_F(ViewerE2eTest, ConnectShowsTheHostScreenAndSendsInput) {
    Received got;
    ScriptedHost host(host_with_code(got));
    Child child("connect " + host.address() + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    HWND window = wait_for_window_of(child.pid(), L"VantrelViewer");
    ASSERT_NE(window, nullptr) << "no viewer window; stderr: " << child.err();

    // The picture's place on the screen, from the window's client area.
    RECT cr{};
    GetClientRect(window, &cr);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    PictureLayout layout;
    layout.picture_width = kPicW;
    layout.picture_height = kPicH;
    layout.client = {cr.right, cr.bottom};
    const PictureRect r = picture_rect(layout);
    struct Probe {
        double fx, fy;
        std::uint32_t colour;
    };
    const Probe probes[] = {{0.25, 0.35}, {0.75, 0.35}, {0.5, 0.9}};
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
        std::this_thread::sleep_for(100ms);
        shown = true;
        for (const auto& p : probes) {
            const int x = origin.x + r.x + static_cast<int>(p.fx * r.width);
            const int y = origin.y + r.y + static_cast<int>(p.fy * r.height);
            const auto want = picture_colour(static_cast<std::uint32_t>(p.fx * kPicW),
                                             static_cast<std::uint32_t>(p.fy * kPicH));
            shown = shown && near_colour(screen_pixel(x, y), want, 24);
        }
    }
    EXPECT_TRUE(shown) << "the screen does not show the host's picture";
    {
        std::lock_guard l(got.m);
        EXPECT_EQ(got.proof_ok, true);
    }

    // Keys and a click, posted to the viewer window of the other process.
    PostMessageW(window, WM_KEYDOWN, 'Q', 0x00100001);
    PostMessageW(window, WM_KEYUP, 'Q', static_cast<LPARAM>(static_cast<std::int32_t>(0xC0100001u)));
    const int cx = r.x + r.width / 4, cy = r.y + r.height / 2;
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cx, cy));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(cx, cy));
    ASSERT_TRUE(got.wait([](const auto& ms) { return all_of<MouseButton>(ms).size() >= 2; }));
    const auto ms = got.copy();
    EXPECT_EQ(all_of<Key>(ms), (std::vector<Key>{{'Q', 0x10, false, false}, {'Q', 0x10, false, true}}));
    EXPECT_EQ(all_of<MouseButton>(ms), (std::vector<MouseButton>{{BUTTON_LEFT, true}, {BUTTON_LEFT, false}}));
    const MappedPointer at = map_pointer(r, cx, cy);
    EXPECT_NEAR(at.x, 16384, 200);
    const auto moves = all_of<PointerMove>(ms);
    EXPECT_NE(std::find(moves.begin(), moves.end(), PointerMove{at.x, at.y}), moves.end());

    // Closing the window ends the process with success and a Bye.
    PostMessageW(window, WM_CLOSE, 0, 0);
    const auto code = child.wait(20s);
    ASSERT_TRUE(code) << "the viewer did not end";
    EXPECT_EQ(*code, 0u) << child.err();
    host.join();
    const auto final_messages = got.copy();
    ASSERT_FALSE(final_messages.empty());
    EXPECT_TRUE(std::holds_alternative<Bye>(final_messages.back()));
    EXPECT_NE(child.out().find("Συνδέθηκε (" + host.address() + " · ID "), std::string::npos) << child.out();
}

// A chat session with KIVRA_OPEN=chat: the chat window comes up, shows the
// host's line and the file it received, sends a typed line, and sends a file
// chosen with its button.
ScriptedHost::Script chatting_host(Received& got, const std::string& offered_content) {
    return [&got, offered_content](HostLink& link) {
        auto ok = link.open(CHALLENGE_BASE | CHALLENGE_PERMANENT_PASSWORD, kCode);
        if (!ok || !*ok) return;
        SessionInfo info;
        info.accepted = true;
        info.flags = SESSION_CODEC_TILES | SESSION_NOT_SCREEN;
        if (!link.send(info)) return;
        const std::vector<std::uint8_t> bytes(offered_content.begin(), offered_content.end());
        const std::vector<Message> script{Chat{"γεια σου\nδεύτερη"},
                                          FileOffer{1, bytes.size(), "../../x.exe"},
                                          FileData{1, bytes},
                                          FileEnd{1},
                                          FileOffer{2, 20, "short.bin"},
                                          FileData{2, std::vector<std::uint8_t>(10, 's')},
                                          FileEnd{2}};
        for (const Message& m : script)
            if (!link.send(m)) return;
        for (;;) {
            auto m = link.read();
            if (!m) break;
            got.add(std::move(*m));
        }
    };
}

TEST_F(ViewerE2eTest, ChatWindowSendsAndReceivesLinesAndFiles) {
    testing::ScratchDir profile("viewer-profile");
    env.set("USERPROFILE", profile.path());
    env.set("KIVRA_OPEN", "chat");
    const std::string downloads = join_path(join_path(profile.path(), "Downloads"), "Vantrel");
    const std::string to_send = join_path(profile.path(), "έγγραφο.txt");
    ASSERT_TRUE(write_file(to_send, std::string_view("from the viewer")));

    Received got;
    ScriptedHost host(chatting_host(got, "host bytes"));
    Child child("connect " + host.address() + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    HWND chat = wait_for_window_of(child.pid(), L"VantrelChat");
    ASSERT_NE(chat, nullptr) << "no chat window; stderr: " << child.err();
    HWND log = GetDlgItem(chat, 0);
    ASSERT_NE(log, nullptr);
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
        text = window_text(log);
        if (text.find("ήρθαν 10 από 20 bytes") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(text.find("] Άλλη πλευρά: γεια σου\r\nδεύτερη\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] • Λήφθηκε: x.exe (στις Λήψεις\\Vantrel)\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] • Η λήψη του «short.bin» απέτυχε: ήρθαν 10 από 20 bytes\r\n"), std::string::npos) << text;
    EXPECT_EQ(testing::list_dir(downloads), std::vector<std::string>{"x.exe"});
    EXPECT_EQ(read_file_text(join_path(downloads, "x.exe")).value_or(""), "host bytes");

    // A typed line goes to the host as Chat.
    HWND input = GetDlgItem(chat, 10);
    ASSERT_NE(input, nullptr);
    SendMessageW(input, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"  καλημέρα  "));
    PostMessageW(chat, WM_COMMAND, 1, 0);
    EXPECT_TRUE(got.wait([](const std::vector<Message>& ms) {
        for (const auto& c : all_of<Chat>(ms))
            if (c.text == "καλημέρα") return true;
        return false;
    }));

    // The send-file button's dialog, filled in from here.
    PostMessageW(chat, WM_COMMAND, 2, 0);
    HWND dialog = nullptr;
    for (int i = 0; i < 200 && dialog == nullptr; ++i) {
        std::this_thread::sleep_for(100ms);
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w != nullptr;
             w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == child.pid() && IsWindowVisible(w)) dialog = w;
        }
    }
    ASSERT_NE(dialog, nullptr) << "no file dialog";
    const std::wstring chosen = to_wide(to_send);
    HWND name_field = GetDlgItem(dialog, 0x480);
    if (name_field == nullptr) name_field = GetDlgItem(dialog, 0x47C);
    ASSERT_NE(name_field, nullptr);
    SendMessageW(name_field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(got.wait([](const std::vector<Message>& ms) { return !all_of<FileEnd>(ms).empty(); }));
    const auto messages = got.copy();
    const auto offers = all_of<FileOffer>(messages);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].name, "έγγραφο.txt");
    EXPECT_EQ(offers[0].size, 15u);
    EXPECT_EQ(offers[0].transfer_id, 1u);
    std::string data;
    for (const auto& d : all_of<FileData>(messages)) data.append(d.data.begin(), d.data.end());
    EXPECT_EQ(data, "from the viewer");

    PostMessageW(wait_for_window_of(child.pid(), L"VantrelViewer", 5s), WM_CLOSE, 0, 0);
    EXPECT_TRUE(child.wait(20s).has_value());
}

// The prompt window of the child, and its parts.
struct Prompt {
    HWND window = nullptr;
    HWND edit() const { return GetDlgItem(window, 11); }
    std::string title() const {
        wchar_t t[256] = {};
        GetWindowTextW(window, t, 256);
        return from_wide(t);
    }
    // Types `code` into the entry and presses "Σύνδεση".
    void submit(const std::string& code) const {
        SendMessageW(edit(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(to_wide(code).c_str()));
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);
    }
};

constexpr RECT kNoteArea{24, 240, 416, 260};
constexpr std::uint32_t kNoteRed = 0xC62828;

// Waits until the child shows a prompt other than `before` (or any).
Prompt wait_for_prompt(const Child& child, HWND before = nullptr, std::chrono::seconds t = 30s) {
    const auto until = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < until) {
        HWND w = wait_for_window_of(child.pid(), L"VantrelAskCode", 1s);
        if (w != nullptr && w != before) return {w};
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

bool red_note_shown(HWND window) {
    for (int i = 0; i < 50; ++i) {
        if (client_pixels_near(window, kNoteArea, kNoteRed) > 10) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST_F(ViewerE2eTest, WrongPasswordFromTheEnvironmentOpensThePromptForThatHost) {
    env.set("KIVRA_PASSWORD", "λάθος-κωδικός");
    Received got;
    ScriptedHost host(host_with_code(got));
    Child child("connect " + host.address(), home.path());
    ASSERT_TRUE(child.started());
    const Prompt prompt = wait_for_prompt(child);
    ASSERT_NE(prompt.window, nullptr) << "no prompt; stderr: " << child.err();
    EXPECT_EQ(prompt.title(), "Vantrel — σύνδεση στο " + host.address());
    // The host has a permanent password: a masked entry and "Ζήτα αποδοχή".
    EXPECT_NE(GetWindowLongW(prompt.edit(), GWL_STYLE) & ES_PASSWORD, 0);
    EXPECT_NE(GetDlgItem(prompt.window, 10), nullptr);
    EXPECT_TRUE(red_note_shown(prompt.window));
    {
        std::lock_guard l(got.m);
        EXPECT_EQ(got.proof_ok, false);  // the variable's password was tried
    }
    // The close box cancels: the viewer ends quietly, without a box.
    PostMessageW(prompt.window, WM_CLOSE, 0, 0);
    const auto code = child.wait(20s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u) << child.err();
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(wait_for_window_of(child.pid(), L"#32770", 0s), nullptr);
    host.join();
}

// The console host wants its access code; the viewer was given none.
TEST_F(ViewerE2eTest, PromptAgainstTheConsoleHostWrongThenRightCode) {
    testing::ScratchDir host_home{"console-host"};
    const int port = 42000 + static_cast<int>(GetCurrentProcessId() % 2000);
    env.set("KIVRA_SERVER", "127.0.0.1:9");
    env.set("KIVRA_CAPTURE", "gdi");
    env.set("KIVRA_CODEC", "tiles");
    env.set("KIVRA_HOME", host_home.path());
    Child console("host -p " + std::to_string(port) + " -w secret12", host_home.path());
    ASSERT_TRUE(console.started());
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        ready = console.out().find("Ctrl+C") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ready) << console.out() << console.err();

    env.set("KIVRA_HOME", home.path());
    const std::string target = "127.0.0.1:" + std::to_string(port);
    Child child("connect " + target, home.path());
    ASSERT_TRUE(child.started());
    const Prompt first = wait_for_prompt(child);
    ASSERT_NE(first.window, nullptr) << "no prompt; stderr: " << child.err();
    // An access code: no "Ζήτα αποδοχή", the entry shows what is typed, no note yet.
    EXPECT_EQ(GetDlgItem(first.window, 10), nullptr);
    EXPECT_EQ(GetWindowLongW(first.edit(), GWL_STYLE) & ES_PASSWORD, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client_pixels_near(first.window, kNoteArea, kNoteRed), 0);

    // Blanks only: the prompt stays and asks for the code.
    first.submit("   ");
    EXPECT_TRUE(red_note_shown(first.window));
    EXPECT_TRUE(IsWindow(first.window));

    // Five wrong codes: each brings the prompt back with the red note; after
    // the fifth the host pauses for 30 s.
    Prompt current = first;
    for (int round = 0; round < 5; ++round) {
        current.submit("0000000" + std::to_string(round));
        const Prompt next = wait_for_prompt(child, current.window);
        ASSERT_NE(next.window, nullptr) << "the prompt did not come back; stderr: " << child.err();
        EXPECT_TRUE(red_note_shown(next.window)) << round;
        current = next;
    }
    // The host is in its pause: the viewer waits for it instead of giving up.
    current.submit("secret12");
    // The wait is shown in a small window of its own, with its reason.
    HWND waiting = wait_for_window_of(child.pid(), L"VantrelWait", 20s);
    ASSERT_NE(waiting, nullptr) << "no waiting window; out: " << child.out();
    // The window shows before its text is put in: read it until it is there.
    wchar_t status[512] = {};
    for (int i = 0; i < 500 && status[0] == 0; ++i) {
        GetWindowTextW(FindWindowExW(waiting, nullptr, L"Static", nullptr), status, 512);
        if (status[0] == 0) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(from_wide(status),
              "Ο άλλος υπολογιστής κάνει μια σύντομη παύση μετά από λάθος κωδικό· νέα προσπάθεια σε λίγο...");
    HWND viewer = wait_for_window_of(child.pid(), L"VantrelViewer", 90s);
    ASSERT_NE(viewer, nullptr) << "no viewer window; out: " << child.out() << " err: " << child.err();
    PostMessageW(viewer, WM_CLOSE, 0, 0);
    const auto code = child.wait(20s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u) << child.err();
    EXPECT_NE(child.out().find("νέα προσπάθεια"), std::string::npos) << child.out() << console.out();
    EXPECT_NE(child.out().find("Συνδέθηκε (" + target + " · ID "), std::string::npos) << child.out();
    EXPECT_NE(console.out().find("λάθος κωδικός"), std::string::npos) << console.out();
}

// A host with a permanent password behind a stand-in ID server: the proof
// of it is echoed with 0x40, the viewer offers to remember it, and the next
// connection needs no prompt.
TEST_F(ViewerE2eTest, ARememberedPermanentPasswordSkipsThePromptNextTime) {
    const Identity identity = testing::test_identity(9);
    struct Seen {
        std::mutex m;
        std::vector<std::string> proofs;
    } seen;
    ScriptedHost host(
        [&seen](HostLink& link) {
            auto ok = link.open(CHALLENGE_BASE | CHALLENGE_PERMANENT_PASSWORD, kCode);
            {
                std::lock_guard l(seen.m);
                seen.proofs.push_back(!ok ? "none" : *ok ? "right" : "wrong");
            }
            if (!ok) return;
            SessionInfo info;
            if (*ok) info = SessionInfo{true, kPicW, kPicH, SESSION_CODEC_TILES | SESSION_REMEMBER_PASSWORD, 0};
            if (!link.send(info) || !*ok) return;
            for (const Message& m : picture_messages())
                if (!link.send(m)) return;
            link.drain();
        },
        identity, testing::ScriptedHostOptions{3, true});
    env.set("KIVRA_SERVER", host.address());
    const std::string target = device_id_decimal(identity.device_id());
    {
        Child child("connect " + target, home.path());
        ASSERT_TRUE(child.started());
        const Prompt prompt = wait_for_prompt(child);
        ASSERT_NE(prompt.window, nullptr) << child.err();
        prompt.submit(kCode);
        HWND box = wait_for_window_of(child.pid(), L"#32770");
        ASSERT_NE(box, nullptr) << "no question; stderr: " << child.err();
        wchar_t text[1024] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 1024);
        EXPECT_EQ(from_wide(text).rfind("Συνδεθήκατε με τον μόνιμο κωδικό του " +
                                            format_device_id(identity.device_id()) + ".",
                                        0),
                  0u)
            << from_wide(text);
        PostMessageW(box, WM_COMMAND, IDYES, 0);
        HWND viewer = wait_for_window_of(child.pid(), L"VantrelViewer");
        ASSERT_NE(viewer, nullptr) << child.err();
        PostMessageW(viewer, WM_CLOSE, 0, 0);
        const auto code = child.wait(20s);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0u);
    }
    {
        Child child("connect " + target, home.path());
        ASSERT_TRUE(child.started());
        HWND viewer = wait_for_window_of(child.pid(), L"VantrelViewer");
        ASSERT_NE(viewer, nullptr) << child.err();
        EXPECT_EQ(wait_for_window_of(child.pid(), L"VantrelAskCode", 0s), nullptr);
        EXPECT_EQ(wait_for_window_of(child.pid(), L"#32770", 0s), nullptr);
        PostMessageW(viewer, WM_CLOSE, 0, 0);
        const auto code = child.wait(20s);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0u);
    }
    std::lock_guard l(seen.m);
    EXPECT_EQ(seen.proofs, (std::vector<std::string>{"none", "right", "right"}));
}


// The toolbar of the real program: "Πρόχειρο" turns clipboard sharing off on
// the host, and the "Πλήκτρα" menu, a real popup menu driven by keys, sends
// Alt + Tab pressed in order and released in reverse.
TEST_F(ViewerE2eTest, ToolbarButtonAndKeysMenuReachTheHost) {
    Received got;
    ScriptedHost host(host_with_code(got));
    Child child("connect " + host.address() + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    HWND window = wait_for_window_of(child.pid(), L"VantrelViewer");
    ASSERT_NE(window, nullptr) << "no viewer window; stderr: " << child.err();
    // Narrow enough for icon-only buttons, whose places do not depend on
    // the font's widths (the measure here is wider than any label).
    SetWindowPos(window, nullptr, 0, 0, 900, 500, SWP_NOMOVE | SWP_NOZORDER);
    RECT cr{};
    GetClientRect(window, &cr);
    const ToolbarLayout layout = toolbar_layout(cr.right, 1.0f, false, [](const std::string&) { return 1e6f; });
    ASSERT_FALSE(layout.labels);
    const ToolbarHit clip = layout.hits[TB_CLIPBOARD];
    const ToolbarHit keys = layout.hits[TB_KEYS];
    const int mid_y = (clip.top + clip.bottom) / 2;

    // Sharing starts on: the button is filled once the strip is painted
    // (and its buttons laid out for clicks).
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    bool painted = false;
    for (int i = 0; i < 100 && !painted; ++i) {
        std::this_thread::sleep_for(100ms);
        painted = near_colour(screen_pixel(origin.x + clip.left + 3, origin.y + mid_y), 0xE8F0FE, 12);
    }
    ASSERT_TRUE(painted) << "the clipboard button is not drawn filled";

    const auto click = [&](const ToolbarHit& h) {
        const LPARAM at = MAKELPARAM((h.left + h.right) / 2, mid_y);
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(window, WM_LBUTTONUP, 0, at);
    };
    click(clip);
    ASSERT_TRUE(got.wait([](const auto& ms) { return !all_of<ClipboardSharing>(ms).empty(); }));
    EXPECT_EQ(all_of<ClipboardSharing>(got.copy()), std::vector<ClipboardSharing>{ClipboardSharing{false}});

    // The menu's second item is Alt + Tab.
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((keys.left + keys.right) / 2, mid_y));
    HWND menu = wait_for_window_of(child.pid(), L"#32768", 10s);
    ASSERT_NE(menu, nullptr) << "no popup menu";
    // It opens 2 pixels below the button's bottom-left corner.
    RECT mr{};
    GetWindowRect(menu, &mr);
    EXPECT_EQ(mr.left, origin.x + keys.left);
    EXPECT_EQ(mr.top, origin.y + keys.bottom + 2);
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) {
        PostMessageW(menu, WM_KEYDOWN, key, 1);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(got.wait([](const auto& ms) { return all_of<Key>(ms).size() >= 4; })) << "no keys after the menu";
    EXPECT_EQ(all_of<Key>(got.copy()), (std::vector<Key>{{0x12, 0x38, false, false}, {0x09, 0x0F, false, false},
                                                        {0x09, 0x0F, false, true}, {0x12, 0x38, false, true}}));

    PostMessageW(window, WM_CLOSE, 0, 0);
    const auto code = child.wait(20s);
    ASSERT_TRUE(code) << "the viewer did not end";
    EXPECT_EQ(*code, 0u) << child.err();
    host.join();
}

}  // namespace
}  // namespace vantrel
