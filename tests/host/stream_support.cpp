/*
 * Implements the fakes that let the streaming loop run on simulated time without a screen or a
 * socket. The loop draws pictures from a FakeDevice that reads a shared Scene, and its writes are
 * encrypted and land in a shared Wire. Each FakeClock sleep moves the time and runs a hook, from
 * which a Viewer can decrypt what has arrived. Both channel ends use the one key defined here, so
 * any reader made here can decode any writer's output.
 */
#include "stream_support.h"

#include <algorithm>

namespace vantrel::stream_testing {

namespace {

const Key32 kKey = [] {
    Key32 k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x30 + i);
    return k;
}();

class WireSink final : public ByteSink {
public:
    explicit WireSink(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
    Status write_all(std::span<const std::uint8_t> data) override {
        // A failing write returns before the clock moves or any byte is stored, so the wire keeps
        // just what was written earlier. The cost is charged with advance(), which does not run
        // on_sleep, so no hook fires in the middle of a write.
        if (wire_->fail_writes) return fail(*wire_->fail_writes);
        if (wire_->clock) wire_->clock->advance(wire_->write_cost);
        std::lock_guard lock(wire_->mutex);
        wire_->bytes.insert(wire_->bytes.end(), data.begin(), data.end());
        return {};
    }

private:
    std::shared_ptr<Wire> wire_;
};

// Hands out what is on the wire; "timed out" when nothing more is there yet.
class WireSource final : public ByteSource {
public:
    explicit WireSource(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        std::lock_guard lock(wire_->mutex);
        const std::size_t left = wire_->bytes.size() - at_;
        // An empty wire is reported as an error and not as a read of 0 bytes, because more may be
        // written later and the same reader must be able to go on from at_.
        if (left == 0) return fail(ErrorKind::TimedOut, "nothing yet");
        const std::size_t n = std::min(left, out.size());
        std::copy_n(wire_->bytes.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        return n;
    }

private:
    std::shared_ptr<Wire> wire_;
    std::size_t at_ = 0;
};

class FakeDevice final : public CaptureDevice {
public:
    FakeDevice(std::shared_ptr<Scene> scene, MonitorRect monitor) : scene_(std::move(scene)), monitor_(monitor) {}
    Status start_duplication() override { return fail(ErrorKind::Unsupported, "no duplication"); }
    Result<DxgiGrab> grab_duplication(std::uint32_t) override { return DxgiGrab::NoNewFrame; }
    void drop_duplication() override {}
    bool grab_gdi() override {
        ++scene_->captures;
        if (scene_->fail) return false;
        // The mark moves per successful capture, not per frame sent, while `captures` above also
        // counts the failed attempts.
        if (scene_->changing) ++scene_->mark;
        return true;
    }
    void finish_frame(Frame& out) override {
        out.width = monitor_.width;
        out.height = monitor_.height;
        out.pixels.assign(static_cast<std::size_t>(monitor_.width) * static_cast<std::size_t>(monitor_.height),
                          scene_->colour);
        // Just this pixel differs between captures of a changing scene, so one tile changes per
        // frame. The monitor must have at least one pixel.
        out.pixels[0] = scene_->mark;
    }

private:
    std::shared_ptr<Scene> scene_;
    MonitorRect monitor_;
};

}  // namespace

void FakeClock::sleep_for(std::chrono::nanoseconds d) {
    // The time moves before the hook runs, so the hook sees the instant at which the sleep ends.
    now_ += d;
    if (on_sleep) on_sleep();
}

Viewer::Viewer(std::shared_ptr<Wire> wire, const FakeClock& clock)
    : wire_(wire), clock_(clock), reader_(std::make_unique<WireSource>(wire), kKey) {}

void Viewer::poll() {
    for (;;) {
        Result<Message> m = read_message_from(reader_);
        if (!m) return;  // nothing more yet
        if (std::holds_alternative<FrameEnd>(*m) || std::holds_alternative<VideoFrame>(*m)) ++frames_;
        // The stamp is the time of this poll, not of the write, so a message can look later than
        // it was sent by up to one sleep.
        messages.push_back({std::move(*m), clock_.seconds()});
    }
}

Result<ScreenCapturer> FakePlatform::create_capturer(bool dxgi_wanted, std::uint8_t index) {
    ++capturers_made;
    // The index is resolved before it is used on the list. The device copies its monitor, so later
    // edits to `monitors` affect new capturers only.
    const std::uint8_t chosen = choose_monitor_index(index, monitors.size());
    return ScreenCapturer(std::make_unique<FakeDevice>(scene, monitors[chosen]), monitors[chosen], chosen,
                          monitors.size(), dxgi_wanted, fake_clock);
}

std::shared_ptr<SessionWriter> writer_over(std::shared_ptr<Wire> wire) {
    return std::make_shared<SessionWriter>(SecureWriter(std::make_unique<WireSink>(std::move(wire)), kKey));
}

SecureWriter secure_writer_over(std::shared_ptr<Wire> wire) {
    return SecureWriter(std::make_unique<WireSink>(std::move(wire)), kKey);
}

SecureReader secure_reader_over(std::shared_ptr<Wire> wire) {
    return SecureReader(std::make_unique<WireSource>(std::move(wire)), kKey);
}

std::size_t all_tiles(std::uint32_t w, std::uint32_t h) {
    // Partial tiles at the right and bottom edges count as whole ones: 320 x 200 gives 5 x 4 = 20.
    return static_cast<std::size_t>((w + 63) / 64) * ((h + 63) / 64);
}

std::vector<SentFrame> frames_of(const std::vector<Received>& messages) {
    std::vector<SentFrame> out;
    std::size_t tiles = 0;
    for (const Received& r : messages) {
        if (std::holds_alternative<Tile>(r.message)) ++tiles;
        if (std::holds_alternative<FrameEnd>(r.message)) {
            out.push_back({tiles, r.at});
            tiles = 0;
        }
    }
    return out;
}

}  // namespace vantrel::stream_testing
