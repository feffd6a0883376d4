// What the viewer's window tests share: a scripted host that sends a known
// picture and records what the viewer sends, the viewer run on a thread of
// its own, and reading the window's pixels back.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include "drawing/wide.h"
#include "host/codec.h"
#include "support/tile_messages.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "viewer/run.h"
#include "viewer/window.h"
#include "viewer/window_win.h"

namespace vantrel::viewer_window_test {

using namespace std::chrono_literals;
using testing::HostLink;
using testing::ScriptedHost;

inline constexpr std::uint32_t kPicW = 320, kPicH = 200;
inline constexpr std::uint32_t kBlockW = 80, kBlockH = 50;  // a 4 x 4 grid of flat colours

inline std::uint32_t block_colour(std::uint32_t bx, std::uint32_t by) {
    static const std::uint32_t colours[16] = {
        0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080,
        0x800000, 0x008000, 0x000080, 0xC0C0C0, 0xFF8000, 0x0080FF, 0x80FF00, 0x402010,
    };
    return colours[by * 4 + bx];
}

inline std::vector<std::uint32_t> known_picture() {
    std::vector<std::uint32_t> px(kPicW * kPicH);
    for (std::uint32_t y = 0; y < kPicH; ++y)
        for (std::uint32_t x = 0; x < kPicW; ++x) px[y * kPicW + x] = block_colour(x / kBlockW, y / kBlockH);
    return px;
}

inline std::vector<Message> picture_messages() {
    const auto px = known_picture();
    const FrameView frame{px.data(), kPicW, kPicH, kPicW};
    std::vector<std::uint32_t> none(px.size(), 0xFFFFFFFF);
    const FrameView prev{none.data(), kPicW, kPicH, kPicW};
    std::vector<Message> out{ScreenSize{kPicW, kPicH}};
    for (auto& m : testing::changed_tile_messages(prev, frame)) out.push_back(std::move(m));
    return out;
}

// What the host received, shared with the test's thread.
struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Message> messages;
    bool ended = false;

    void add(Message msg) {
        std::lock_guard l(m);
        messages.push_back(std::move(msg));
        cv.notify_all();
    }
    void end() {
        std::lock_guard l(m);
        ended = true;
        cv.notify_all();
    }
    // Waits until `pred` holds over the messages so far (or 10 s pass).
    bool wait(const std::function<bool(const std::vector<Message>&)>& pred) {
        std::unique_lock l(m);
        return cv.wait_for(l, 10s, [&] { return pred(messages); });
    }
    std::vector<Message> copy() {
        std::lock_guard l(m);
        return messages;
    }
    std::size_t size() {
        std::lock_guard l(m);
        return messages.size();
    }
};

// The session as the host plays it: accept, send `script`'s messages, then
// record everything the viewer sends until it closes.
// With `keep_talking`, the host sends a KeepAlive every 250 ms for that long
// first (the status line is updated only as messages arrive).
inline ScriptedHost::Script host_script(SessionInfo info, std::vector<Message> to_send, Received& got,
                                 std::uint8_t challenge = 0x01,
                                 std::chrono::milliseconds keep_talking = std::chrono::milliseconds(0)) {
    return [info, to_send = std::move(to_send), &got, challenge, keep_talking](HostLink& link) {
        auto ok = link.open(challenge, "");
        if (!ok || !*ok) {
            got.end();
            return;
        }
        if (!link.send(info)) return got.end();
        for (const Message& m : to_send)
            if (!link.send(m)) return got.end();
        for (auto waited = 0ms; waited < keep_talking; waited += 250ms) {
            std::this_thread::sleep_for(250ms);
            if (!link.send(KeepAlive{})) return got.end();
        }
        for (;;) {
            auto m = link.read();
            if (!m) break;
            got.add(std::move(*m));
        }
        got.end();
    };
}

inline SessionInfo screen_info(std::uint32_t w, std::uint32_t h, std::uint8_t flags = SESSION_CODEC_TILES) {
    SessionInfo info;
    info.accepted = true;
    info.width = w;
    info.height = h;
    info.flags = flags;
    return info;
}

// The viewer run on a thread of its own (it is the window's UI thread).
struct ViewerProcess {
    std::thread thread;
    Status result;
    std::mutex m;
    std::vector<std::string> boxes;
    std::vector<std::string> prompts;  // "Kind|note" of each prompt, answered with cancel

    void start(const std::string& target, std::optional<std::string> password = std::nullopt) {
        thread = std::thread([this, target, password] {
            ViewerRunOptions options;
            options.error_box = [this](const std::string& text) {
                std::lock_guard l(m);
                boxes.push_back(text);
            };
            options.ask_code = [this](const std::string&, CodeKind kind, const std::string& note) {
                std::lock_guard l(m);
                prompts.push_back(std::string(code_kind_name(kind)) + "|" + note);
                return PromptResult::cancelled();
            };
            result = run_viewer(target, password, options);
        });
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
    ~ViewerProcess() { join(); }
};

// The viewer window of this process (other test processes may share the
// display).
inline HWND own_viewer_window() {
    for (HWND w = FindWindowExW(nullptr, nullptr, VIEWER_CLASS_NAME, nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, VIEWER_CLASS_NAME, nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

inline HWND wait_for_window() {
    for (int i = 0; i < 200; ++i) {
        if (HWND w = own_viewer_window()) return w;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

// The window's client area as 0x00RRGGBB pixels, read from its DC.
struct Capture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF; }
};

inline Capture capture_client(HWND window) {
    Capture c;
    RECT r{};
    GetClientRect(window, &r);
    c.width = r.right;
    c.height = r.bottom;
    if (c.width <= 0 || c.height <= 0) return c;
    HDC wdc = GetDC(window);
    HDC mem = CreateCompatibleDC(wdc);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = c.width;
    bmi.bmiHeader.biHeight = -c.height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(wdc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, c.width, c.height, wdc, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    c.px.assign(p, p + static_cast<std::size_t>(c.width) * c.height);
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(window, wdc);
    return c;
}

// Writes the capture as a 32-bit BMP when VANTREL_VIEWER_SHOTS names a
// folder (for a person to look at).
inline void save_capture(const Capture& c, const char* name) {
    const char* dir = std::getenv("VANTREL_VIEWER_SHOTS");
    if (dir == nullptr || c.px.empty()) return;
    const std::string path = std::string(dir) + "/" + name + ".bmp";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = sizeof ih;
    ih.biWidth = c.width;
    ih.biHeight = -c.height;
    ih.biPlanes = 1;
    ih.biBitCount = 32;
    ih.biCompression = BI_RGB;
    const DWORD data = static_cast<DWORD>(c.px.size() * 4);
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + data;
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&ih, sizeof ih, 1, f);
    std::fwrite(c.px.data(), 4, c.px.size(), f);
    std::fclose(f);
}

inline bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

// Every block's middle region, seen through the scaled picture rectangle,
// within a tolerance; returns how many sample points differ.
inline int picture_mismatches(const Capture& c, const PictureRect& r) {
    int bad = 0;
    for (std::uint32_t by = 0; by < 4; ++by)
        for (std::uint32_t bx = 0; bx < 4; ++bx)
            for (int sy = 1; sy <= 3; ++sy)
                for (int sx = 1; sx <= 3; ++sx) {
                    // Sample points in the block's middle half: clear of the
                    // edges that scaling blends.
                    const double fx = (bx * kBlockW + kBlockW * (0.25 + 0.125 * sx)) / kPicW;
                    const double fy = (by * kBlockH + kBlockH * (0.25 + 0.125 * sy)) / kPicH;
                    const int x = r.x + static_cast<int>(fx * r.width);
                    const int y = r.y + static_cast<int>(fy * r.height);
                    if (x < 0 || y < 0 || x >= c.width || y >= c.height ||
                        !near_colour(c.at(x, y), block_colour(bx, by), 24))
                        ++bad;
                }
    return bad;
}

inline PictureRect expected_rect(HWND window, std::uint32_t pw, std::uint32_t ph) {
    RECT cr{};
    GetClientRect(window, &cr);
    PictureLayout l;
    l.picture_width = pw;
    l.picture_height = ph;
    l.client = {cr.right, cr.bottom};
    HDC screen = GetDC(nullptr);
    l.scale = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSX)) / 96.0f;
    ReleaseDC(nullptr, screen);
    return picture_rect(l);
}

// Waits until the window shows the host's picture below a white strip (a
// capture may fall in the middle of a paint); the last capture is kept.
inline bool wait_for_picture(HWND window, Capture& last, int& mismatches) {
    const PictureRect r = expected_rect(window, kPicW, kPicH);
    for (int i = 0; i < 100; ++i) {
        last = capture_client(window);
        mismatches = picture_mismatches(last, r);
        if (mismatches == 0 && !last.px.empty() && near_colour(last.at(last.width / 2, 5), 0xFFFFFF, 8)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

inline std::string describe(const std::vector<Message>& ms) {
    std::string out;
    for (const auto& m : ms) {
        if (const auto* p = std::get_if<PointerMove>(&m))
            out += "move(" + std::to_string(p->x) + "," + std::to_string(p->y) + ") ";
        else if (const auto* b = std::get_if<MouseButton>(&m))
            out += "button(" + std::to_string(b->button) + (b->down ? ",down) " : ",up) ");
        else if (const auto* k = std::get_if<Key>(&m))
            out += "key(" + std::to_string(k->virtual_key) + (k->released ? ",up) " : ",down) ");
        else
            out += "type" + std::to_string(wire_type_of(m)) + " ";
    }
    return out;
}

template <class T>
std::vector<T> all_of(const std::vector<Message>& ms) {
    std::vector<T> out;
    for (const auto& m : ms)
        if (const auto* p = std::get_if<T>(&m)) out.push_back(*p);
    return out;
}

inline LPARAM key_lparam(std::uint32_t scan, bool extended, bool up) {
    std::uint32_t v = 1 | (scan << 16) | (extended ? 1u << 24 : 0u);
    if (up) v |= 0xC0000000u;
    return static_cast<LPARAM>(static_cast<std::int32_t>(v));
}

}  // namespace vantrel::viewer_window_test
