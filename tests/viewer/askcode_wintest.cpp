// The password prompt window itself, driven through its controls the way a
// person would: keys into the entry, the buttons, Escape and the close box.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "drawing/wide.h"
#include "viewer/askcode.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Walks the top-level windows of the prompt's class, each search going on behind the last window
// found. Prompts of other processes are skipped, as is one that is created but not yet visible.
HWND own_prompt() {
    for (HWND w = FindWindowExW(nullptr, nullptr, L"VantrelAskCode", nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, L"VantrelAskCode", nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(w)) return w;
    }
    return nullptr;
}

// Looks every 25 ms, 200 times, so it gives up after about 5 seconds and returns null for the
// caller to assert on.
HWND wait_for_prompt() {
    for (int i = 0; i < 200; ++i) {
        if (HWND w = own_prompt()) return w;
        std::this_thread::sleep_for(25ms);
    }
    return nullptr;
}

// Posts a key press and release the way the keyboard delivers them. The messages go through the
// queue of the window's thread, so its message loop sees Enter and Escape before the entry does;
// sending them would skip that loop.
void post_key(HWND to, UINT vk) {
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    // The low word is the repeat count of 1, and the scan code starts at bit 16.
    PostMessageW(to, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
    // Bits 30 and 31 mark a key that was down and is now released. The cast through a signed
    // 32-bit value extends bit 31 into a 64-bit LPARAM.
    PostMessageW(to, WM_KEYUP, vk, static_cast<LPARAM>(static_cast<std::int32_t>(1u | (scan << 16) | 0xC0000000u)));
}

// Must be sent, not posted: the converted text is a temporary that lives only until this statement
// ends, and SendMessageW returns after the entry has taken it.
void set_entry(HWND prompt, const std::string& text) {
    SendMessageW(GetDlgItem(prompt, PROMPT_ID_EDIT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(to_wide(text).c_str()));
}

struct Case {
    const char* name;
    CodeKind kind;
    std::function<void(HWND)> act;
    PromptResult want;
};

TEST(AskCodeWindowTest, EachWayOfAnsweringGivesItsResult) {
    const Case cases[] = {
        {"typed and Σύνδεση", CodeKind::Access,
         [](HWND w) {
             set_entry(w, "  482 913 506  ");
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(PROMPT_ID_CONNECT, BN_CLICKED), 0);
         },
         PromptResult::typed("482 913 506")},
        {"Enter in the entry", CodeKind::Legacy,
         [](HWND w) {
             set_entry(w, "Κωδ9");
             post_key(GetDlgItem(w, PROMPT_ID_EDIT), VK_RETURN);
         },
         PromptResult::typed("Κωδ9")},
        {"Escape", CodeKind::Permanent,
         [](HWND w) {
             set_entry(w, "not sent");
             post_key(GetDlgItem(w, PROMPT_ID_EDIT), VK_ESCAPE);
         },
         PromptResult::cancelled()},
        {"Άκυρο", CodeKind::Access,
         [](HWND w) { PostMessageW(w, WM_COMMAND, MAKEWPARAM(PROMPT_ID_CANCEL, BN_CLICKED), 0); },
         PromptResult::cancelled()},
        {"close box", CodeKind::Permanent, [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); },
         PromptResult::cancelled()},
        {"Ζήτα αποδοχή", CodeKind::Permanent,
         [](HWND w) { PostMessageW(w, WM_COMMAND, MAKEWPARAM(PROMPT_ID_ASK, BN_CLICKED), 0); },
         PromptResult::ask_acceptance()},
        {"blank entry stays open, then typed", CodeKind::Access,
         [](HWND w) {
             set_entry(w, " \t ");
             // Sent, so the click has been handled fully when the next line looks at the window; a
             // posted click could still be waiting in the queue.
             SendMessageW(w, WM_COMMAND, MAKEWPARAM(PROMPT_ID_CONNECT, BN_CLICKED), 0);
             EXPECT_TRUE(IsWindow(w));  // refused with its note, still open
             set_entry(w, "7");
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(PROMPT_ID_CONNECT, BN_CLICKED), 0);
         },
         PromptResult::typed("7")},
        {"first result wins", CodeKind::Permanent,
         [](HWND w) {
             // The three messages are handled in the order posted, so asking for acceptance comes
             // first and neither the cancel nor the close may replace it.
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(PROMPT_ID_ASK, BN_CLICKED), 0);
             PostMessageW(w, WM_COMMAND, MAKEWPARAM(PROMPT_ID_CANCEL, BN_CLICKED), 0);
             PostMessageW(w, WM_CLOSE, 0, 0);
         },
         PromptResult::ask_acceptance()},
    };
    for (const auto& c : cases) {
        // ask_code blocks until the prompt is answered, so it runs on a thread of its own while
        // this one plays the user. Capturing c by reference works because the result is collected
        // before the loop moves on.
        auto result = std::async(std::launch::async, [&c] { return ask_code("123 456 789", c.kind, ""); });
        HWND w = wait_for_prompt();
        ASSERT_NE(w, nullptr) << c.name;
        c.act(w);
        ASSERT_EQ(result.wait_for(20s), std::future_status::ready) << c.name;
        EXPECT_EQ(result.get(), c.want) << c.name;
        // ask_code has returned by now, and by then its window must be destroyed, not merely
        // hidden.
        EXPECT_FALSE(IsWindow(w)) << c.name;
    }
}

TEST(AskCodeWindowTest, ControlsFollowTheKind) {
    struct Shape {
        CodeKind kind;
        bool masked;
        bool ask_button;
    };
    for (const Shape s : {Shape{CodeKind::Access, false, false}, Shape{CodeKind::Permanent, true, true},
                          Shape{CodeKind::Legacy, false, false}}) {
        auto result = std::async(std::launch::async, [&s] { return ask_code("10.0.0.5:7821", s.kind, ""); });
        HWND w = wait_for_prompt();
        ASSERT_NE(w, nullptr);
        wchar_t title[128] = {};
        GetWindowTextW(w, title, 128);
        EXPECT_EQ(from_wide(title), "Vantrel — σύνδεση στο 10.0.0.5:7821");
        HWND edit = GetDlgItem(w, PROMPT_ID_EDIT);
        ASSERT_NE(edit, nullptr);
        // Read from the live control, so this shows that the kind's masking really reached the
        // window and not just its texts.
        EXPECT_EQ((GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD) != 0, s.masked);
        EXPECT_EQ(GetDlgItem(w, PROMPT_ID_ASK) != nullptr, s.ask_button);
        EXPECT_NE(GetDlgItem(w, PROMPT_ID_CONNECT), nullptr);
        EXPECT_NE(GetDlgItem(w, PROMPT_ID_CANCEL), nullptr);
        EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), PROMPT_MAX_CHARS);
        // The button 10 of a prompt without it does nothing.
        if (!s.ask_button) PostMessageW(w, WM_COMMAND, MAKEWPARAM(PROMPT_ID_ASK, BN_CLICKED), 0);
        // Queued behind the click on the missing button. Had that click been acted on, the result
        // would be a request for acceptance and not cancelled.
        PostMessageW(w, WM_CLOSE, 0, 0);
        ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(result.get(), PromptResult::cancelled());
    }
}

}  // namespace
}  // namespace vantrel
