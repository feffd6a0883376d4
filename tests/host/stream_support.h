// Fakes for the streaming loop: a clock moved by sleeps, a capture device
// painting a scripted scene, a platform with a monitor list of the test's
// own, and an in-memory channel that a simulated viewer decrypts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/capture.h"
#include "host/session_writer.h"
#include "host/stream.h"
#include "transport/protocol.h"
#include "transport/secure.h"

namespace vantrel::stream_testing {

using time_point = CaptureClock::time_point;

// Time moves only by sleep_for (and by advance()); after each move the hook runs.
class FakeClock final : public StreamClock {
public:
    time_point now() const override { return now_; }
    void sleep_for(std::chrono::nanoseconds d) override;
    void advance(std::chrono::nanoseconds d) { now_ += d; }
    // Seconds since the clock was made.
    double seconds() const { return std::chrono::duration<double>(now_ - start_).count(); }
    time_point start() const { return start_; }
    std::function<void()> on_sleep;

private:
    time_point start_ = time_point{} + std::chrono::hours(1);
    time_point now_ = start_;
};

// What the fake screen shows: a flat colour with pixel (0, 0) = `mark`; a
// `changing` screen moves the mark on every capture.
struct Scene {
    std::uint32_t colour = 0x00336699;
    std::uint32_t mark = 1;
    bool changing = false;
    bool fail = false;
    int captures = 0;
};

// Bytes written by the loop; every write may cost time on the fake clock
// (a slow socket).
struct Wire {
    std::mutex mutex;  // a writer thread and a reading test may meet here
    std::vector<std::uint8_t> bytes;
    std::chrono::nanoseconds write_cost{0};
    FakeClock* clock = nullptr;
    std::optional<Error> fail_writes;
};

// The viewer end: decrypts what reached the wire so far.
struct Received {
    Message message;
    double at;  // fake-clock seconds
};

class Viewer {
public:
    Viewer(std::shared_ptr<Wire> wire, const FakeClock& clock);
    // Decodes every complete message that arrived since the last call.
    void poll();
    std::vector<Received> messages;
    std::uint32_t frames() const { return frames_; }

private:
    std::shared_ptr<Wire> wire_;
    const FakeClock& clock_;
    SecureReader reader_;
    std::uint32_t frames_ = 0;
};

class FakePlatform final : public StreamPlatform {
public:
    FakeClock fake_clock;
    std::vector<MonitorRect> monitors{{0, 0, 256, 128, true}};
    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    std::string desktop = "Default";
    bool agent = false;
    bool desktop_moves = false;
    int capturers_made = 0;

    StreamClock& clock() override { return fake_clock; }
    std::vector<MonitorRect> list_monitors() override { return monitors; }
    Result<ScreenCapturer> create_capturer(bool dxgi_wanted, std::uint8_t index) override;
    bool use_dxgi() override { return false; }
    bool agent_mode() override { return agent; }
    bool follow_input_desktop() override { return std::exchange(desktop_moves, false); }
    std::optional<std::string> input_desktop_name() override { return desktop; }
};

// A writer whose records land on `wire`, readable by a Viewer.
std::shared_ptr<SessionWriter> writer_over(std::shared_ptr<Wire> wire);

// The two ends of an in-memory channel over `wire` (same key both ways).
// The reader reports "timed out" when it has read everything written.
SecureWriter secure_writer_over(std::shared_ptr<Wire> wire);
SecureReader secure_reader_over(std::shared_ptr<Wire> wire);

// Every tile of a w x h frame.
std::size_t all_tiles(std::uint32_t w, std::uint32_t h);

// Tiles sent per frame, in order (one entry per FrameEnd), with the instant of the FrameEnd.
struct SentFrame {
    std::size_t tiles;
    double at;
};
std::vector<SentFrame> frames_of(const std::vector<Received>& messages);

template <class T>
std::vector<double> times_of(const std::vector<Received>& messages) {
    std::vector<double> out;
    for (const Received& r : messages) {
        if (std::holds_alternative<T>(r.message)) out.push_back(r.at);
    }
    return out;
}

}  // namespace vantrel::stream_testing
