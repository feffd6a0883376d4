// The real Vantrel.exe as a viewer against a host played by this test that
// floods it (many chat texts, or many file offers) and then sends a
// picture. However much arrives, the viewer must paint the picture soon
// after it, keep its working set bounded, show the newest texts in its chat
// window, and end when its window is closed.
// VANTREL_EXE names the program (a Unix path, as ctest gives it).
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "support/tile_messages.h"
#include "viewer/window.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using testing::HostLink;
using testing::ScriptedHost;

constexpr const char* kCode = "Κωδ1234";
constexpr std::uint32_t kPicW = 256, kPicH = 160;
constexpr std::uint32_t kBlue = 0x1040C0;
// Generous against the minutes a flood used to freeze the viewer for.
constexpr auto kPaintedWithin = 15s;
constexpr std::size_t kMaxWorkingSet = 250u << 20;

std::vector<Message> blue_picture() {
    const std::vector<std::uint32_t> px(kPicW * kPicH, kBlue);
    const std::vector<std::uint32_t> none(px.size(), 0xFFFFFFFF);
    std::vector<Message> out{ScreenSize{kPicW, kPicH}};
    for (auto& m : testing::changed_tile_messages({none.data(), kPicW, kPicH, kPicW}, {px.data(), kPicW, kPicH, kPicW}))
        out.push_back(std::move(m));
    return out;
}

// The test lets the host flood once the windows are in place (true), or
// calls it off (false).
class Gate {
public:
    void set(bool go) {
        std::lock_guard l(m_);
        if (!state_) state_ = go;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock l(m_);
        cv_.wait_for(l, 120s, [&] { return state_.has_value(); });
        return state_.value_or(false);
    }
    // When the picture's last message went out.
    void mark_sent() {
        std::lock_guard l(m_);
        sent_ = std::chrono::steady_clock::now();
    }
    std::optional<std::chrono::steady_clock::time_point> sent() {
        std::lock_guard l(m_);
        return sent_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<bool> state_;
    std::optional<std::chrono::steady_clock::time_point> sent_;
};

using Flood = std::function<bool(HostLink&)>;

// A screen session: once let go, the flood and then the picture. What the
// viewer sends (file refusals among it) is read all along.
ScriptedHost::Script flooding_host(Gate& gate, Flood flood) {
    return [&gate, flood](HostLink& link) {
        auto ok = link.open(CHALLENGE_BASE | CHALLENGE_PERMANENT_PASSWORD, kCode);
        if (!ok || !*ok) return;
        if (!link.send(SessionInfo{true, kPicW, kPicH, SESSION_CODEC_TILES, 0})) return;
        // The viewer sends at least its keep-alive every 10 s while it runs.
        if (!link.set_read_timeout(Millis(60000))) return;
        std::thread reader([&link] {
            while (link.read()) {
            }
        });
        if (gate.wait() && flood(link)) {
            bool whole = true;
            for (const Message& m : blue_picture()) whole = whole && link.send(m);
            if (whole) gate.mark_sent();
        }
        reader.join();  // until the viewer goes
    };
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class ViewerFloodE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("KIVRA_HOME", home.path());
        env.set("USERPROFILE", profile.path());
        env.set("KIVRA_OPEN", std::nullopt);
        env.set("KIVRA_PASSWORD", std::nullopt);
    }

    // Runs the flood against the real viewer; returns the chat log's text
    // once `log_done` holds for it (or whatever it held at the bound).
    std::string run(Flood flood, const std::function<bool(const std::string&)>& log_done) {
        Gate gate;
        ScriptedHost host(flooding_host(gate, std::move(flood)));
        struct CallOff {
            Gate& g;
            ~CallOff() { g.set(false); }
        } call_off{gate};
        Child child("connect " + host.address() + " --password " + kCode, home.path());
        EXPECT_TRUE(child.started());
        HWND window = e2e::wait_for_window_of(child.pid(), L"VantrelViewer");
        EXPECT_NE(window, nullptr) << "no viewer window; stderr: " << child.err();
        if (window == nullptr) return {};
        // The viewer on the left; the chat window, shown by the first text
        // from the host, is moved off it to the right.
        SetWindowPos(window, nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
        RECT cr{};
        GetClientRect(window, &cr);
        PictureLayout layout;
        layout.picture_width = kPicW;
        layout.picture_height = kPicH;
        layout.client = {cr.right, cr.bottom};
        const PictureRect r = picture_rect(layout);
        const RECT middle{r.x + r.width / 4, r.y + r.height / 4, r.x + 3 * r.width / 4, r.y + 3 * r.height / 4};
        const int middle_pixels = (middle.right - middle.left) * (middle.bottom - middle.top);
        EXPECT_LT(e2e::client_pixels_near(window, middle, kBlue), middle_pixels / 10) << "blue before the picture";

        gate.set(true);
        const auto until = std::chrono::steady_clock::now() + 240s;
        std::optional<std::chrono::steady_clock::time_point> painted;
        while (!painted && std::chrono::steady_clock::now() < until) {
            if (HWND chat = e2e::wait_for_window_of(child.pid(), L"VantrelChat", 0s)) {
                RECT wr{};
                GetWindowRect(chat, &wr);
                if (wr.left < 660) SetWindowPos(chat, nullptr, 700, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            if (gate.sent() && e2e::client_pixels_near(window, middle, kBlue) > middle_pixels * 9 / 10)
                painted = std::chrono::steady_clock::now();
            else
                std::this_thread::sleep_for(100ms);
        }
        const auto sent = gate.sent();
        EXPECT_TRUE(sent) << "the host could not send the flood and the picture";
        EXPECT_TRUE(painted) << "the picture was never painted";
        if (sent && painted) {
            const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*painted - *sent);
            EXPECT_LT(delay, kPaintedWithin) << "painted " << delay.count() << " ms after the picture arrived";
        }

        // The chat window catches up with the newest notices.
        std::string log_text;
        HWND chat = FindWindowExW(nullptr, nullptr, L"VantrelChat", nullptr);
        for (; chat != nullptr; chat = FindWindowExW(nullptr, chat, L"VantrelChat", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(chat, &owner);
            if (owner == child.pid()) break;
        }
        EXPECT_NE(chat, nullptr);
        if (chat != nullptr) {
            const auto log_until = std::chrono::steady_clock::now() + 120s;
            while (std::chrono::steady_clock::now() < log_until) {
                log_text = e2e::control_text(GetDlgItem(chat, 0));
                if (log_done(log_text)) break;
                std::this_thread::sleep_for(200ms);
            }
        }

        PROCESS_MEMORY_COUNTERS pmc{};
        pmc.cb = sizeof pmc;
        EXPECT_TRUE(GetProcessMemoryInfo(child.process(), &pmc, sizeof pmc));
        EXPECT_LT(pmc.PeakWorkingSetSize, kMaxWorkingSet) << "peak working set " << (pmc.PeakWorkingSetSize >> 20) << " MB";

        // Closing the window is not queued behind the flood.
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(child.wait(20s).has_value()) << "the viewer did not end";
        return log_text;
    }

    testing::ScratchDir home{"viewer-flood"};
    testing::ScratchDir profile{"viewer-flood-profile"};
    testing::ScopedEnv env;
};

TEST_F(ViewerFloodE2eTest, AHundredThousandChatTextsThenAPicture) {
    const std::string last = "] Άλλη πλευρά: κείμενο 99999\r\n";
    const std::string log = run(
        [](HostLink& link) {
            for (int i = 0; i < 100000; ++i)
                if (!link.send(Chat{"κείμενο " + std::to_string(i)})) return false;
            return true;
        },
        [&](const std::string& text) { return text.ends_with(last); });
    EXPECT_TRUE(log.ends_with(last)) << log.substr(log.size() > 600 ? log.size() - 600 : 0);
    EXPECT_NE(log.find("] • … και άλλα "), std::string::npos);
}

TEST_F(ViewerFloodE2eTest, LongChatTextsThenAPicture) {
    // Chat texts as long as a session carries, with blanks in them.
    std::string words;
    while (words.size() + 20 < CHAT_CAP) words += "λέξη ";
    const std::string last = "] Άλλη πλευρά: 29999 " + words + "\r\n";
    const std::string log = run(
        [words](HostLink& link) {
            for (int i = 0; i < 30000; ++i)
                if (!link.send(Chat{std::to_string(i) + " " + words})) return false;
            return true;
        },
        [&](const std::string& text) { return text.ends_with(last); });
    EXPECT_TRUE(log.ends_with(last)) << log.size() << " " << log.substr(log.size() > 300 ? log.size() - 300 : 0);
}

TEST_F(ViewerFloodE2eTest, TenThousandFileOffersThenAPicture) {
    // Eight are received at once; the rest are refused, in one line.
    const std::string refused =
        "] • Η λήψη του «f9.bin» και άλλων 9991 αρχείων απέτυχε: πάρα πολλά αρχεία ταυτόχρονα\r\n";
    const std::string log = run(
        [](HostLink& link) {
            for (std::uint32_t i = 1; i <= 10000; ++i)
                if (!link.send(FileOffer{i, 10, "f" + std::to_string(i) + ".bin"})) return false;
            return true;
        },
        [&](const std::string& text) { return text.find(refused) != std::string::npos; });
    EXPECT_NE(log.find(refused), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "ταυτόχρονα"), 1u) << log;
    EXPECT_NE(log.find("] • Λήψη «f8.bin» (10 bytes)…\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace vantrel
