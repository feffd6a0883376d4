#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "comms/chatqueue.h"
#include "comms/chatwin.h"
#include "comms/transfer.h"
#include "drawing/wide.h"

namespace vantrel {
namespace {

void pump() {
    MSG msg;
    for (int i = 0; i < 50; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(2);
    }
}

std::string text_of(HWND h) {
    const int n = GetWindowTextLengthW(h);
    std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(h, buf.data(), n + 1);
    buf.resize(static_cast<std::size_t>(n));
    return from_wide(buf);
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs the messages of this thread until `done` holds, at most `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    MSG msg;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
    return true;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A drop of these paths as Explorer would send it.
HDROP make_drop(const std::vector<std::wstring>& paths) {
    std::size_t chars = 1;
    for (const auto& p : paths) chars += p.size() + 1;
    HGLOBAL mem = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(mem));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
    for (const auto& p : paths) {
        std::copy(p.begin(), p.end(), out);
        out += p.size() + 1;
    }
    GlobalUnlock(mem);
    return static_cast<HDROP>(mem);
}

// The window is one per process, so one test walks through its life.
TEST(ChatWindowTest, LinesSentReceivedFlashedAndFilesDropped) {
    std::vector<std::string> texts;
    std::vector<std::string> files;
    std::optional<std::string> send_error;
    ChatCallbacks cb;
    cb.send_text = [&](const std::string& t) -> std::optional<std::string> {
        texts.push_back(t);
        return send_error;
    };
    cb.send_file = [&](const std::string& p) { files.push_back(p); };
    EXPECT_EQ(chat_window_handle(), nullptr);
    post_chat_notice(2, "before the window");  // dropped
    create_chat_window("Chat και αρχεία — δοκιμή", cb);
    HWND window = static_cast<HWND>(chat_window_handle());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));

    // A second window is never made, and the first callbacks stay.
    bool second_called = false;
    ChatCallbacks other;
    other.send_text = [&](const std::string&) -> std::optional<std::string> {
        second_called = true;
        return std::nullopt;
    };
    create_chat_window("άλλος τίτλος", other);
    EXPECT_EQ(chat_window_handle(), window);
    EXPECT_EQ(text_of(window), "Chat και αρχεία — δοκιμή");

    HWND log = GetDlgItem(window, CHAT_ID_LOG);
    HWND input = GetDlgItem(window, CHAT_ID_INPUT);
    ASSERT_NE(log, nullptr);
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(ends_with(text_of(log), std::string("• ") + CHAT_HINT_TEXT + "\r\n"));
    EXPECT_EQ(text_of(GetDlgItem(window, CHAT_ID_SEND)), "Αποστολή");
    EXPECT_EQ(text_of(GetDlgItem(window, CHAT_ID_SEND_FILE)), "Αποστολή αρχείου…");
    EXPECT_EQ(text_of(GetDlgItem(window, CHAT_ID_DOWNLOADS)), "Φάκελος ληφθέντων");

    // A line sent.
    SetWindowTextW(input, L"  hello  ");
    SendMessageW(window, WM_COMMAND, CHAT_ID_SEND, 0);
    EXPECT_EQ(texts, std::vector<std::string>{"hello"});
    EXPECT_FALSE(second_called);
    EXPECT_EQ(text_of(input), "");
    EXPECT_TRUE(ends_with(text_of(log), "] Εσείς: hello\r\n"));
    // Blanks only: nothing.
    SetWindowTextW(input, L"   ");
    SendMessageW(window, WM_COMMAND, CHAT_ID_SEND, 0);
    EXPECT_EQ(texts.size(), 1u);
    // A failed send keeps the text.
    send_error = "δεν υπάρχει ενεργή σύνδεση";
    SetWindowTextW(input, to_wide("γεια").c_str());
    SendMessageW(window, WM_COMMAND, CHAT_ID_SEND, 0);
    EXPECT_EQ(text_of(input), "γεια");
    EXPECT_TRUE(ends_with(text_of(log), "] • Δεν στάλθηκε: δεν υπάρχει ενεργή σύνδεση\r\n"));

    // A status notice does not show the window; a line from the other side does.
    post_chat_notice(2, "Λήψη «x» (1 bytes)…");
    pump();
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(ends_with(text_of(log), "] • Λήψη «x» (1 bytes)…\r\n"));
    std::thread([] { post_chat_notice(1, "πρώτη\nδεύτερη"); }).join();
    pump();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(ends_with(text_of(log), "] Άλλη πλευρά: πρώτη\r\nδεύτερη\r\n"));

    // Dropped files are sent in drop order.
    SendMessageW(window, WM_DROPFILES,
                 reinterpret_cast<WPARAM>(make_drop({L"C:\\a.txt", to_wide("C:\\Έγγραφα\\β.pdf"), L"C:\\c"})), 0);
    EXPECT_EQ(files, (std::vector<std::string>{"C:\\a.txt", "C:\\Έγγραφα\\β.pdf", "C:\\c"}));

    // The send-file button opens the file dialog; the chosen file is sent.
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string chosen = std::string(temp) + "vantrel-chat-pick.txt";
    FILE* f = std::fopen(chosen.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    // The dialog may exist before it takes a name: the name and OK are given
    // again until it has gone. Should it never go, it is cancelled, so the
    // test fails instead of waiting in the dialog for ever.
    std::thread picker([&] {
        const auto own_dialog = [] {
            for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
                 w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == GetCurrentProcessId()) return w;
            }
            return HWND(nullptr);
        };
        const std::wstring name = to_wide(chosen);
        bool seen = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            HWND dialog = own_dialog();
            if (!dialog && seen) return;
            if (dialog) {
                seen = true;
                // The file-name field is edt1 or, in the Explorer form, combo cmb13.
                if (!SetDlgItemTextW(dialog, 0x480, name.c_str())) SetDlgItemTextW(dialog, 0x47C, name.c_str());
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            }
            Sleep(200);
        }
        if (HWND dialog = own_dialog()) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    SendMessageW(window, WM_COMMAND, CHAT_ID_SEND_FILE, 0);
    picker.join();
    std::remove(chosen.c_str());
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[3], chosen);

    // Closing only hides it.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(IsWindow(window));
    show_chat_window();
    EXPECT_TRUE(IsWindowVisible(window));
}

// Floods from another thread: the window takes them in a bounded queue, so
// the newest show soon, what was dropped shows as one line, the log stays
// bounded, and refused offers in a row become one line with their count.
// Uses the window of the test above, or makes it when run alone.
TEST(ChatWindowTest, FloodsOfNoticesStayBounded) {
    create_chat_window("Chat και αρχεία — δοκιμή", ChatCallbacks{});
    HWND window = static_cast<HWND>(chat_window_handle());
    ASSERT_NE(window, nullptr);
    HWND log = GetDlgItem(window, CHAT_ID_LOG);
    pump_until([] { return false; }, std::chrono::milliseconds(200));

    std::thread([] {
        for (int i = 0; i < 100000; ++i) post_chat_notice(CHAT_KIND_PEER, "μήνυμα " + std::to_string(i));
    }).join();
    ASSERT_TRUE(pump_until([&] { return ends_with(text_of(log), "] Άλλη πλευρά: μήνυμα 99999\r\n"); },
                           std::chrono::seconds(60)))
        << "the newest text did not show";
    std::string text = text_of(log);
    EXPECT_LE(static_cast<std::size_t>(GetWindowTextLengthW(log)), CHAT_LOG_KEEP);
    const std::size_t dropped_at = text.find("] • … και άλλα 99500 μηνύματα\r\n");
    ASSERT_NE(dropped_at, std::string::npos) << text.substr(0, 2000);
    const std::string after_drop = text.substr(dropped_at);
    EXPECT_EQ(occurrences(after_drop, "] Άλλη πλευρά: μήνυμα "), CHAT_QUEUE_LINES);
    EXPECT_NE(after_drop.find("] Άλλη πλευρά: μήνυμα 99500\r\n"), std::string::npos);

    // Many more lines than the log keeps: its oldest lines go.
    std::string words;
    for (int i = 0; i < 100; ++i) words += "λέξη ";
    for (int round = 0; round < 4; ++round) {
        std::thread([round, words] {
            for (int i = 0; i < 500; ++i)
                post_chat_notice(CHAT_KIND_STATUS, std::to_string(round) + "/" + std::to_string(i) + " " + words);
        }).join();
        ASSERT_TRUE(pump_until([&] { return ends_with(text_of(log), std::to_string(round) + "/499 " + words + "\r\n"); },
                               std::chrono::seconds(60)));
        EXPECT_LE(static_cast<std::size_t>(GetWindowTextLengthW(log)), CHAT_LOG_KEEP);
    }
    EXPECT_EQ(text_of(log).find("μήνυμα 99999"), std::string::npos) << "the oldest lines stayed";

    // Ten thousand refused offers, in two bursts: one line with their count.
    const auto refuse = [](int from) {
        std::thread([from] {
            for (int i = from; i < from + 5000; ++i)
                post_chat_notice(CHAT_KIND_STATUS,
                                 transfer_status_text(TransferFailed{"f" + std::to_string(i), TOO_MANY_FILES_TEXT}));
        }).join();
    };
    const std::string line = "] • Η λήψη του «f0» και άλλων 9999 αρχείων απέτυχε: πάρα πολλά αρχεία ταυτόχρονα\r\n";
    refuse(0);
    ASSERT_TRUE(pump_until([&] { return text_of(log).find("4999 αρχείων") != std::string::npos; },
                           std::chrono::seconds(30)));
    refuse(5000);
    ASSERT_TRUE(pump_until([&] { return ends_with(text_of(log), line); }, std::chrono::seconds(30)))
        << text_of(log).substr(text_of(log).size() - 400);
    text = text_of(log);
    EXPECT_EQ(occurrences(text, TOO_MANY_FILES_TEXT), 1u);
    EXPECT_EQ(text.find("4999 αρχείων"), std::string::npos) << "the first line of the run stayed";
}

}  // namespace
}  // namespace vantrel
