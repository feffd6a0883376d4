// One viewer session over loopback: a native host sends a desktop-like 1080p
// picture, then a small change per frame (the caret blinks, the clock moves),
// and waits for the viewer's FramesShown before the next change, as the
// host's rate control does. Measured: frames per second and the time from
// the change on the host to the end of its decoding on the viewer (median
// and p99). The reference is the same pipeline (the same receive loop, tile
// coder and framing) over plain TCP, run alternately in the same iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frames_support.h"
#include "host/codec.h"
#include "transport/identity.h"
#include "transport/protocol.h"
#include "transport/secure.h"
#include "transport/session_io.h"
#include "viewer/receive.h"
#include "viewer/state.h"

namespace vantrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a host and a viewer in one process, joined by a loopback socket, and times how long a
// picture change takes to be decoded. Session's constructor connects, does the handshake when
// encrypted, and starts the viewer's receive loop on its own thread; frame() then sends one
// encoded change and reads replies until the viewer has counted it. RepaintClock links the two
// sides: each repaint stores its time, and frame() reads the latest. Only one change is in flight
// at a time, so the stamp read after the acknowledgement is taken as that change's.
class RepaintClock final : public ViewerEvents {
public:
    void post(ViewerPost) override {}
    void repaint() override { last.store(Clock::now().time_since_epoch().count(), std::memory_order_release); }
    void chat_notice(std::uint8_t, const std::string&) override {}
    std::atomic<Clock::rep> last{0};
};

// The frames of one change: changed tiles, then FrameEnd, as one batch.
std::vector<std::uint8_t> encode_change(const SyntheticFrame& before, const SyntheticFrame& after) {
    std::vector<std::uint8_t> batch;
    // Shared by all tiles of the change, so its storage carries over from one tile to the next.
    std::vector<std::uint32_t> px;
    for (const TileRect& r : find_changed_tiles(before.view(), after.view())) {
        extract_tile(after.view(), r, px);
        append_frame(batch, Tile{static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                                 static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(r.h),
                                 encode_tile_body(px)});
    }
    // Added even when no tile differs, so a batch closes exactly one frame and the count in
    // Session stays in step.
    append_frame(batch, FrameEnd{});
    return batch;
}

// Port 0 lets the system pick a free port, which local_port() passes to connect. The client end is
// returned first and the accepted end second; the caller unpacks them in that order.
std::pair<TcpStream, TcpStream> loopback() {
    auto l = TcpListener::bind("127.0.0.1", 0);
    if (!l) fatal(l.error().text);
    std::optional<TcpStream> server;
    std::thread t([&] {
        auto a = l->accept();
        if (a) server = std::move(*a);
    });
    auto c = TcpStream::connect("127.0.0.1", l->local_port(), Millis(2000));
    // Must come before server is read: the join orders the other thread's write before the check,
    // and the lambda refers to locals of this function.
    t.join();
    if (!c || !server) fatal("loopback");
    (void)c->set_nodelay(true);
    (void)server->set_nodelay(true);
    return {std::move(*c), std::move(*server)};
}

// A host and a viewer of one session, encrypted or not.
class Session {
public:
    explicit Session(bool encrypted) : encrypted_(encrypted) {
        auto [viewer_sock, host_sock] = loopback();
        // Set before the receive thread starts; events_ keeps the same object so that frame() can
        // read the stamp.
        shared_.events = events_;
        if (encrypted) {
            Key32 secret{};
            secret.fill(7);
            const Identity id = identity_from_secret(secret);
            std::optional<Result<SecureChannel>> host;
            // The two halves of the handshake answer each other, so the host's runs on its own
            // thread while the viewer's runs here. The lambda owns the socket and is mutable so
            // that it can move it on.
            std::thread h([&, s = std::move(host_sock)]() mutable { host = host_handshake(std::move(s), id); });
            auto viewer = client_handshake(std::move(viewer_sock), false, 0);
            h.join();
            if (!viewer || !host || !*host) fatal("handshake");
            host_ = std::move(**host);
            shared_.writer = std::move(viewer->writer);
            // The thread runs on after this constructor returns, so its lambda shares ownership of
            // the reader instead of referring to a local.
            auto reader = std::make_shared<SecureReader>(std::move(viewer->reader));
            thread_ = std::thread([this, reader] {
                viewer_receive_loop_over(
                    shared_, [reader](std::span<std::uint8_t> out) { return reader->read(out); },
                    [this](const Message& m) { return viewer_send(shared_, m); }, "bench", true, SESSION_CODEC_TILES);
            });
        } else {
            plain_host_ = std::move(host_sock);
            // A second handle to the same socket: the receive loop reads through one object while
            // replies go out through the other.
            auto writer = viewer_sock.try_clone();
            if (!writer) fatal("clone");
            plain_viewer_write_ = std::move(*writer);
            plain_viewer_read_ = std::move(viewer_sock);
            thread_ = std::thread([this] {
                viewer_receive_loop_over(
                    shared_, [this](std::span<std::uint8_t> out) { return plain_viewer_read_.read(out); },
                    [this](const Message& m) {
                        // Held for the whole message, so that writers taking this lock cannot mix
                        // their bytes.
                        std::lock_guard lock(shared_.writer_lock);
                        return write_message_to(plain_viewer_write_, m);
                    },
                    "bench", true, SESSION_CODEC_TILES);
            });
        }
    }

    // Bye is sent as the host to end the viewer's receive loop, and the join waits for it to
    // return. The join must happen here, before the members the thread uses are destroyed;
    // destroying a joinable std::thread would also terminate the program.
    ~Session() {
        (void)send(encode_message(Bye{}));
        thread_.join();
    }

    // Sends one change and waits for its acknowledgement; the change-to-
    // decoded time in seconds.
    double frame(const SyntheticFrame& before, const SyntheticFrame& after) {
        // Taken before encode_change, so finding and coding the changed tiles is part of the
        // measured time.
        const auto t0 = Clock::now();
        if (!send(encode_change(before, after))) fatal("send");
        ++frames_;
        for (;;) {
            auto m = encrypted_ ? read_message(host_->reader) : read_message_from(plain_host_);
            if (!m) fatal("ack: " + m.error().text);
            // Other messages, and acknowledgements with another count, are read and dropped.
            if (const auto* f = std::get_if<FramesShown>(&*m); f && f->count == frames_) break;
        }
        // The end point is the viewer's own stamp, so the acknowledgement's way back is not
        // counted. Both ends use the same steady clock in one process, which makes the difference
        // meaningful.
        const Clock::time_point done{Clock::duration(events_->last.load(std::memory_order_acquire))};
        return std::chrono::duration<double>(done - t0).count();
    }

    Status send(const std::vector<std::uint8_t>& bytes) {
        return encrypted_ ? host_->writer.write_all(bytes) : plain_host_.write_all(bytes);
    }

private:
    bool encrypted_;
    std::shared_ptr<RepaintClock> events_ = std::make_shared<RepaintClock>();
    ViewerShared shared_;
    std::optional<SecureChannel> host_;
    TcpStream plain_host_, plain_viewer_read_, plain_viewer_write_;
    // Frames sent since the session began, never reset, because it is compared with the viewer's
    // running count.
    std::uint32_t frames_ = 0;
    std::thread thread_;
};

// Sorts its own copy, so the caller's samples keep their order. v must hold at least one sample,
// since size() - 1 would wrap on an empty one.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank: with 10 samples, p = 0.5 gives 4.5 + 0.5 = index 5, and p = 0.99
    // gives 8.91 + 0.5, cut to index 9.
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void BM_ViewerSession1080p(benchmark::State& state) {
    const auto [a, b] = make_caret_clock_pair(1920, 1080);
    SyntheticFrame unknown = a;
    // Comparing a with this uniform frame makes the first send carry the picture itself instead of
    // a small difference.
    std::fill(unknown.pixels.begin(), unknown.pixels.end(), 0xFFFFFFFFu);
    Session ours(true), plain(false);
    for (Session* s : {&ours, &plain}) {
        std::vector<std::uint8_t> first = encode_message(ScreenSize{1920, 1080});
        if (!s->send(first)) fatal("send");
        (void)s->frame(unknown, a);  // the whole picture once, not measured
    }
    std::vector<double> lat_ours, lat_plain;
    double total_ours = 0, total_plain = 0;
    bool flip = false;
    for (auto _ : state) {
        // The first iteration goes from a to b, the second back from b to a. Each one must start
        // from the picture the viewer already holds, or the changed tiles would not add up to the
        // new picture.
        const SyntheticFrame& from = flip ? b : a;
        const SyntheticFrame& to = flip ? a : b;
        flip = !flip;
        // Both sessions take the same change in the same iteration, so slow drift of the machine
        // falls on both.
        const double t_ours = ours.frame(from, to);
        const double t_plain = plain.frame(from, to);
        lat_ours.push_back(t_ours);
        lat_plain.push_back(t_plain);
        total_ours += t_ours;
        total_plain += t_plain;
        state.SetIterationTime(t_ours);
    }
    const double n = static_cast<double>(lat_ours.size());
    // Sending waits for each acknowledgement, so this is the inverse of the mean latency: 500
    // changes in 2 s of summed time give 250.
    state.counters["fps"] = n / total_ours;
    state.counters["plain_fps"] = n / total_plain;
    state.counters["lat_med_ms"] = percentile(lat_ours, 0.5) * 1000;
    state.counters["lat_p99_ms"] = percentile(lat_ours, 0.99) * 1000;
    state.counters["plain_med_ms"] = percentile(lat_plain, 0.5) * 1000;
    state.counters["plain_p99_ms"] = percentile(lat_plain, 0.99) * 1000;
    // A ratio of medians, which a few slow outliers hardly move.
    state.counters["ratio"] = percentile(lat_ours, 0.5) / percentile(lat_plain, 0.5);
}
BENCHMARK(BM_ViewerSession1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first picture of a session: every tile of the 1080p desktop.
void BM_ViewerFirstPicture1080p(benchmark::State& state) {
    const SyntheticFrame a = make_desktop_frame(1920, 1080);
    SyntheticFrame unknown = a;
    std::fill(unknown.pixels.begin(), unknown.pixels.end(), 0xFFFFFFFFu);
    Session ours(true), plain(false);
    for (Session* s : {&ours, &plain})
        if (!s->send(encode_message(ScreenSize{1920, 1080}))) fatal("send");
    double total_ours = 0, total_plain = 0;
    for (auto _ : state) {
        // The before frame stays the uniform one in each iteration, so the full picture is sent
        // again although the viewer already shows it.
        const double t_ours = ours.frame(unknown, a);
        total_plain += plain.frame(unknown, a);
        total_ours += t_ours;
        state.SetIterationTime(t_ours);
    }
    // Both totals cover the same number of iterations, so their ratio is also the ratio of the
    // means.
    state.counters["ratio"] = total_ours / total_plain;
    state.counters["plain_ms"] = total_plain / static_cast<double>(state.iterations()) * 1000;
}
BENCHMARK(BM_ViewerFirstPicture1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vantrel::bench

BENCHMARK_MAIN();
