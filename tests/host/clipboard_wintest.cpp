// The clipboard thread against Wine's real clipboard.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "host/clipboard.h"
#include "stream_support.h"

namespace vantrel {
namespace {

using namespace stream_testing;

// Waits while dispatching this thread's messages: the clipboard thread's
// EmptyClipboard sends WM_DESTROYCLIPBOARD to the owner before it goes on,
// and a real program answers such messages from its message loop.
bool wait_for(int ms, const std::function<bool()>& done) {
    for (int waited = 0; waited < ms; waited += 20) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        if (done()) return true;
        Sleep(20);
    }
    return done();
}

void pump(int ms) { wait_for(ms, [] { return false; }); }

// Stands for another program of this computer that copies text.
class OtherProgram {
public:
    OtherProgram()
        : hwnd_(CreateWindowExW(0, L"STATIC", L"copier", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
    ~OtherProgram() { DestroyWindow(hwnd_); }
    bool copy(std::string_view text) {
        for (int i = 0; i < 50; ++i) {  // the clipboard thread may hold it for a moment
            if (set_clipboard_text(hwnd_, text)) return true;
            pump(20);
        }
        return false;
    }
    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_;
};



class ClipboardThread : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program.copy("before the session"));
        thread = std::thread(run_clipboard_window, inputs);
        pump(100);  // the thread has taken the starting sequence number
    }
    void TearDown() override {
        inputs.values->stop.store(true);
        thread.join();
    }
    std::vector<std::string> sent() {
        viewer.poll();
        std::vector<std::string> texts;
        for (const Received& r : viewer.messages) texts.push_back(std::get<Clipboard>(r.message).text);
        return texts;
    }

    std::shared_ptr<Wire> out = std::make_shared<Wire>();
    FakeClock clock;
    Viewer viewer{out, clock};
    ClipboardInputs inputs{std::make_shared<ClipboardQueue>(), std::make_shared<SessionValues>(true), writer_over(out)};
    OtherProgram program;
    std::thread thread;
};

TEST_F(ClipboardThread, PeerTextReachesTheClipboardAndIsNotEchoed) {
    inputs.incoming->push("από τον viewer 😀");
    // Not read meanwhile: the thread drops a text when it finds the clipboard open.
    pump(700);
    EXPECT_EQ(get_clipboard_text(program.hwnd()), "από τον viewer 😀");
    pump(700);  // two more polls
    EXPECT_TRUE(sent().empty());
}

TEST_F(ClipboardThread, LocalCopyReachesThePeer) {
    ASSERT_TRUE(program.copy("τοπικό κείμενο"));
    ASSERT_TRUE(wait_for(3000, [&] { return !sent().empty(); }));
    EXPECT_EQ(sent(), (std::vector<std::string>{"τοπικό κείμενο"}));
}

TEST_F(ClipboardThread, OneMebibytePassesOneByteMoreDoesNot) {
    ASSERT_TRUE(program.copy(std::string(MAX_CLIPBOARD_BYTES + 1, 'x')));
    pump(800);
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(program.copy(std::string(MAX_CLIPBOARD_BYTES, 'y')));
    ASSERT_TRUE(wait_for(5000, [&] { return !sent().empty(); }));
    const auto texts = sent();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string(MAX_CLIPBOARD_BYTES, 'y'));
}

TEST_F(ClipboardThread, NothingIsSentWhileTheScreenIsNotShown) {
    inputs.values->screen_active.store(false);
    ASSERT_TRUE(program.copy("not for a chat session"));
    pump(800);
    EXPECT_TRUE(sent().empty());
}

TEST(ClipboardText, RoundTripAndEmptyText) {
    OtherProgram program;
    ASSERT_TRUE(set_clipboard_text(program.hwnd(), "Ελληνικά 𝄞 end"));
    EXPECT_EQ(get_clipboard_text(program.hwnd()), "Ελληνικά 𝄞 end");
    ASSERT_TRUE(set_clipboard_text(program.hwnd(), ""));
    EXPECT_EQ(get_clipboard_text(program.hwnd()), std::nullopt);
}

}  // namespace
}  // namespace vantrel
