// The consent window in a host that asks: a scripted viewer proves the
// access code and waits for SessionInfo or Rejected while the test answers
// the window the way a person would (buttons, keys, the close box, or not at
// all).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <variant>

#include "drawing/wide.h"
#include "host/consent.h"
#include "host/session_support.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using host_testing::Harness;
using host_testing::HarnessOptions;
using host_testing::PromptKind;
using host_testing::Viewer;

// Windows of this class can belong to another process, or be created but not shown yet, so both
// the process id and visibility are checked. A test therefore gets a window only once it could be
// answered, and null when there is none.
HWND own_consent_window() {
    for (HWND w = FindWindowExW(nullptr, nullptr, L"VantrelConsent", nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, L"VantrelConsent", nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(w)) return w;
    }
    return nullptr;
}

// Polls up to 200 times with 50 ms between tries, about 10 s, because the window opens on its own
// time after the viewer has asked. Null means it never showed, so callers assert on the result
// before they post to it.
HWND wait_for_consent_window() {
    for (int i = 0; i < 200; ++i) {
        if (HWND w = own_consent_window()) return w;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

// GetFocus sees only the calling thread's input queue. Asking for the GUI state of the thread that
// owns the window works from whichever thread the test runs on.
HWND focus_of(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// Posts straight to the given window, so the keys arrive whatever window is in the foreground. The
// low word of lParam is the repeat count 1 and the scan code starts at bit 16: scan code 1 gives
// 0x00010001 for key down.
void post_key(HWND to, UINT vk) {
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    PostMessageW(to, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
    // Key up also sets bits 30 and 31 (was down, is being released), so scan code 1 gives
    // 0xC0010001. Going through int32 sign-extends that value to a 64-bit LPARAM.
    PostMessageW(to, WM_KEYUP, vk, static_cast<LPARAM>(static_cast<std::int32_t>(1u | (scan << 16) | 0xC0000000u)));
}

// A viewer asking for a screen session: its answer arrives once the person
// at the host has decided.
struct Asking {
    Harness harness{[] {
        HarnessOptions o;
        o.prompt = PromptKind::Window;
        o.viewer_read_timeout = Millis(90000);  // past the window's own 60 s
        return o;
    }()};
    Viewer viewer = Viewer::open(harness, "192.168.1.7");
    // Declared last so that it is destroyed first: a future from std::async blocks in its
    // destructor until the attempt has returned, and the attempt still uses the viewer and the
    // harness. A test that leaves early therefore waits here.
    std::future<host_testing::Attempt> answer;

    // The name is captured by value because the parameter is gone once the constructor returns.
    // The viewer is reached through `this`, so an Asking has to stay where it was built.
    explicit Asking(std::string name = "Γιώργος") {
        answer = std::async(std::launch::async, [this, name] {
            return host_testing::attempt(viewer, HELLO_FLAGS_SCREEN, name, host_testing::kAccessCode);
        });
    }
    // "accepted", "rejected" or what else came.
    std::string outcome(std::chrono::seconds limit) {
        // Running out of time leaves the future untouched, so outcome may be called again after
        // "no answer".
        if (answer.wait_for(limit) != std::future_status::ready) return "no answer";
        // This get empties the future, so once an answer has been returned outcome must not be
        // called again on the same Asking.
        auto a = answer.get();
        if (!a.reply) return "error: " + a.reply.error().text;
        // A SessionInfo that says not accepted is kept apart as "wrong", because a refusal is
        // expected to come as a Rejected message.
        if (const auto* info = std::get_if<SessionInfo>(&*a.reply)) return info->accepted ? "accepted" : "wrong";
        if (std::holds_alternative<Rejected>(*a.reply)) return "rejected";
        return "other";
    }
};

TEST(ConsentWindowTest, OpensOnTopWithItsTitleAndTheFocusOnRefuse) {
    Asking asking;
    HWND window = wait_for_consent_window();
    ASSERT_NE(window, nullptr);
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    EXPECT_EQ(from_wide(title), "Vantrel — αίτημα σύνδεσης");
    EXPECT_NE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 460);  // the display here is 96 DPI
    EXPECT_EQ(client.bottom, 392);
    HWND refuse = GetDlgItem(window, CONSENT_ID_REFUSE);
    ASSERT_NE(refuse, nullptr);
    ASSERT_NE(GetDlgItem(window, CONSENT_ID_ACCEPT), nullptr);
    // With the focus here, an Enter typed by chance refuses; the table in the next test checks
    // that key.
    EXPECT_EQ(focus_of(window), refuse);
    {
        // The braces release the mutex before the answer is posted, so it is not held during the
        // wait in outcome.
        std::lock_guard lock(asking.harness.prompt_mutex);
        ASSERT_EQ(asking.harness.prompt_requests.size(), 1u);
        EXPECT_EQ(asking.harness.prompt_requests[0].name, "Γιώργος");
        EXPECT_EQ(asking.harness.prompt_requests[0].address, "192.168.1.7");
    }
    // The window has to be answered even though the checks are done, or the waiting attempt would
    // hold up the end of the test.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(CONSENT_ID_REFUSE, BN_CLICKED), reinterpret_cast<LPARAM>(refuse));
    EXPECT_EQ(asking.outcome(20s), "rejected");
}

TEST(ConsentWindowTest, EachWayOfAnsweringGivesItsDecision) {
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        const char* outcome;
    };
    // Posted messages are taken from the queue in the order they were posted. In the cases that
    // post several at once the first real answer must therefore decide, and whatever follows it
    // must change nothing.
    const Case cases[] = {
        {"accept button",
         [](HWND w) {
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(CONSENT_ID_ACCEPT, BN_CLICKED),
                          reinterpret_cast<LPARAM>(GetDlgItem(w, CONSENT_ID_ACCEPT)));
         },
         "accepted"},
        {"refuse button",
         [](HWND w) {
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(CONSENT_ID_REFUSE, BN_CLICKED),
                          reinterpret_cast<LPARAM>(GetDlgItem(w, CONSENT_ID_REFUSE)));
         },
         "rejected"},
        {"dialog manager's command 1", [](HWND w) { PostMessageW(w, WM_COMMAND, MAKEWPARAM(1, 0), 0); }, "rejected"},
        {"Escape", [](HWND w) { post_key(GetDlgItem(w, CONSENT_ID_REFUSE), VK_ESCAPE); }, "rejected"},
        {"Enter on the focused refuse button",
         [](HWND w) { post_key(GetDlgItem(w, CONSENT_ID_REFUSE), VK_RETURN); }, "rejected"},
        {"close box", [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }, "rejected"},
        {"an unknown command is no answer, then accept",
         [](HWND w) {
             // Were command 7 taken as a refusal, the accept behind it would come second and the
             // case would end as "rejected".
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(7, 0), 0);
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(CONSENT_ID_ACCEPT, BN_CLICKED), 0);
         },
         "accepted"},
        {"accept, then refuse: the first wins",
         [](HWND w) {
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(CONSENT_ID_ACCEPT, BN_CLICKED), 0);
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(CONSENT_ID_REFUSE, BN_CLICKED), 0);
             PostMessageW(w, WM_CLOSE, 0, 0);
         },
         "accepted"},
        {"refuse, then accept: the first wins",
         [](HWND w) {
             PostMessageW(w, WM_CLOSE, 0, 0);
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(CONSENT_ID_ACCEPT, BN_CLICKED), 0);
         },
         "rejected"},
    };
    for (const auto& c : cases) {
        // A new harness and viewer for each case, so no decision carries over to the next.
        Asking asking;
        HWND window = wait_for_consent_window();
        ASSERT_NE(window, nullptr) << c.name;
        c.act(window);
        EXPECT_EQ(asking.outcome(20s), c.outcome) << c.name;
        // The window is gone once the host has its answer.
        for (int i = 0; i < 100 && own_consent_window() != nullptr; ++i) std::this_thread::sleep_for(20ms);
        // The loop above allows 100 times 20 ms, about 2 s. A window left open would also be found
        // by the next case's wait_for_consent_window, which would then answer the wrong one.
        EXPECT_EQ(own_consent_window(), nullptr) << c.name;
        if (std::string(c.outcome) == "accepted") EXPECT_TRUE(asking.viewer.bye_and_wait()) << c.name;
    }
}

// Pixels near `rgb` in a rectangle of the window's client area.
int pixels_near(HWND window, RECT r, std::uint32_t rgb) {
    HDC dc = GetDC(window);
    int n = 0;
    for (int y = r.top; y < r.bottom; y += 1)
        for (int x = r.left; x < r.right; x += 1) {
            // A pixel that can't be read comes back as CLR_INVALID, whose channels are all 255, so
            // it does not count as one of the dark text colours.
            const COLORREF c = GetPixel(dc, x, y);
            const int dr = std::abs(static_cast<int>(GetRValue(c)) - static_cast<int>((rgb >> 16) & 0xFF));
            const int dg = std::abs(static_cast<int>(GetGValue(c)) - static_cast<int>((rgb >> 8) & 0xFF));
            const int db = std::abs(static_cast<int>(GetBValue(c)) - static_cast<int>(rgb & 0xFF));
            if (dr < 40 && dg < 40 && db < 40) ++n;
        }
    ReleaseDC(window, dc);
    return n;
}

TEST(ConsentWindowTest, DrawsTheNameAndTheOriginLine) {
    Asking asking("Γιώργος");
    HWND window = wait_for_consent_window();
    ASSERT_NE(window, nullptr);
    UpdateWindow(window);
    int name = 0, origin = 0;
    // Painting may lag behind the window becoming visible, so both areas are sampled every 100 ms
    // for up to about 5 s, until each shows some text.
    for (int i = 0; i < 50 && (name == 0 || origin == 0); ++i) {
        std::this_thread::sleep_for(100ms);
        name = pixels_near(window, RECT{98, 98, 438, 130}, 0x0F1E33);
        origin = pixels_near(window, RECT{98, 128, 438, 148}, 0x5B6B80);
    }
    EXPECT_GT(name, 20);
    EXPECT_GT(origin, 10);
    // Below the warning box nothing but the buttons' row is drawn dark.
    EXPECT_EQ(pixels_near(window, RECT{24, 310, 436, 320}, 0x0F1E33), 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(asking.outcome(20s), "rejected");
}

TEST(ConsentWindowTest, NobodyAnsweringRefusesAfterSixtySeconds) {
    Asking asking;
    HWND window = wait_for_consent_window();
    ASSERT_NE(window, nullptr);
    // The clock starts when the window is found, which can be a little after it opened. That is
    // why the lower bound below is 55 s and not the full 60.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(asking.outcome(90s), "rejected");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 55s);  // not refused early
    EXPECT_FALSE(IsWindow(window));
    const auto lines = asking.harness.status.all();
    ASSERT_FALSE(lines.empty());
    // Running out of time ends in the same kind of status line as a refusal, with the name and
    // address of the one who asked.
    EXPECT_EQ(lines.back(), "Απορρίψατε τη σύνδεση από «Γιώργος» (192.168.1.7).");
}

}  // namespace
}  // namespace vantrel
