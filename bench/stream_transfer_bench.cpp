// The screen stream while a file goes over the same session at full speed:
// small-change frames (a caret and a clock) at 1280x720 through the real
// streaming loop, the encrypted channel over loopback and a viewer that
// acknowledges every frame, with and without a transfer in the same run.
// Reports frames per second and the 99th percentile of the time from a
// frame's capture to its acknowledgement reaching the host, and the ratios
// of the two runs (goal during a transfer: at least 20 fps, p99 at most 100 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "comms/transfer.h"
#include "frames_support.h"
#include "host/stream.h"
#include "transport/secure.h"
#include "transport/session_io.h"

namespace vantrel::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;
// Both the length of a stream run and the divisor for the file's rate.
constexpr auto kRunTime = std::chrono::seconds(3);

// Built on the first call and kept. The benchmark calls it once before its loop, so making the
// pictures does not eat into a timed run.
const std::pair<SyntheticFrame, SyntheticFrame>& frames() {
    static const auto pair = make_caret_clock_pair(kWidth, kHeight);
    return pair;
}

// Capture instants, in frame order, for the latency of each acknowledgement.
struct Captures {
    std::mutex m;
    std::deque<Clock::time_point> at;
};

// Supplies the streaming loop with made-up pictures but the real system clock, since both pacing
// and latency are measured in real time here.
class RealTimePlatform final : public StreamPlatform {
public:
    explicit RealTimePlatform(Captures& c) : captures_(c) {}
    StreamClock& clock() override { return system_stream_clock(); }
    std::vector<MonitorRect> list_monitors() override { return {{0, 0, kWidth, kHeight, true}}; }
    Result<ScreenCapturer> create_capturer(bool, std::uint8_t) override {
        // The hook holds a reference to the Captures object itself, not to the platform, so that
        // object must outlive the device.
        auto device = std::make_unique<AlternatingDevice>(frames(), [&c = captures_] {
            std::lock_guard l(c.m);
            c.at.push_back(Clock::now());
        });
        return ScreenCapturer(std::move(device), {0, 0, kWidth, kHeight, true}, 0, 1, false, system_stream_clock());
    }
    bool use_dxgi() override { return false; }
    bool agent_mode() override { return false; }
    bool follow_input_desktop() override { return false; }
    std::optional<std::string> input_desktop_name() override { return std::string("Default"); }

private:
    Captures& captures_;
};

std::pair<TcpStream, TcpStream> loopback_pair() {
    auto listener = TcpListener::bind("127.0.0.1", 0);
    if (!listener) throw std::runtime_error(listener.error().text);
    auto client = TcpStream::connect("127.0.0.1", listener->local_port(), Millis(5000));
    if (!client) throw std::runtime_error(client.error().text);
    auto server = listener->accept();
    if (!server) throw std::runtime_error(server.error().text);
    return {std::move(*client), std::move(*server)};
}

// A file of any size made up on the spot; what is written is forgotten.
struct EndlessDisk final : TransferFs {
    struct File final : TransferFile {
        Result<std::size_t> read(std::span<std::uint8_t> into) override { return into.size(); }
        Result<std::size_t> write(std::span<const std::uint8_t> b) override { return b.size(); }
    };
    bool exists(const std::string&) override { return false; }
    Result<TransferFileInfo> metadata(const std::string&) override { return TransferFileInfo{true, 1ull << 40}; }
    Status create_directories(const std::string&) override { return {}; }
    Result<std::unique_ptr<TransferFile>> create_new(const std::string&) override {
        return std::unique_ptr<TransferFile>(new File);
    }
    Result<std::unique_ptr<TransferFile>> open_read(const std::string&) override {
        return std::unique_ptr<TransferFile>(new File);
    }
    Result<bool> rename_no_replace(const std::string&, const std::string&) override { return true; }
    Status remove(const std::string&) override { return {}; }
    std::uint32_t process_id() override { return 1; }
    // Room without end, and no named streams: the benchmark measures the copy.
    Result<std::uint64_t> free_space(const std::string&) override { return UINT64_MAX; }
    Status write_stream(const std::string&, std::string_view, std::string_view) override {
        return fail(ErrorKind::Unsupported, NO_STREAMS_TEXT);
    }
};

struct StreamRun {
    double fps = 0;
    double p99_ms = 0;
    double file_mb_per_s = 0;
};

// One session with both ends in this process. The calling thread runs the streaming loop; other
// threads play the viewer, read acknowledgements for the host, send the file if asked, and set the
// stop flag. Frames and file chunks go out through the same writer, and that contention is what
// the two runs compare.
StreamRun run(bool with_transfer) {
    auto sockets = loopback_pair();
    (void)sockets.first.set_nodelay(true);
    (void)sockets.second.set_nodelay(true);
    // The handshakes take the original streams and the channels keep them, so these clones are the
    // handles left for shutting the connection down at the end.
    TcpStream host_socket = sockets.second.try_clone().value();
    TcpStream viewer_socket = sockets.first.try_clone().value();
    const Identity identity = identity_from_secret(Key32{4, 5, 6});
    std::optional<Result<SecureChannel>> hosted;
    std::thread hs([&, s = std::move(sockets.second)]() mutable { hosted = host_handshake(std::move(s), identity); });
    auto viewer = client_handshake(std::move(sockets.first), false, 0);
    hs.join();
    if (!viewer || !*hosted) throw std::runtime_error("handshake failed");
    // The two halves part ways below: the writer moves into the session writer shared by stream
    // and file, while the reader stays here for the acknowledgement thread.
    SecureChannel host = std::move(*hosted).value();

    Captures captures;
    RealTimePlatform platform(captures);
    SessionValues values(true);
    // Set before the loop starts, so it is in force from the first frame on.
    values.feedback.acks_seen.store(true);
    auto writer = session_writer_new(std::move(host.writer));
    // Plain data with a single writing thread each: the acknowledgement reader fills the latencies
    // and the viewer sets the two frame times. They are read here only after those threads are
    // joined, so they need no lock.
    std::vector<double> latencies_ms;
    std::atomic<std::uint64_t> file_bytes{0};
    std::atomic<std::uint32_t> frames_seen{0};
    Clock::time_point first_frame{}, last_frame{};

    // The viewer: counts frames, acknowledges each, takes file chunks.
    std::thread viewer_thread([&] {
        auto disk = std::make_shared<EndlessDisk>();
        auto files = incoming_files_new("/in", disk, {}, nullptr);
        for (;;) {
            auto m = read_message(viewer->reader);
            // A failed read is the normal way out: the shutdown at the end of the run causes it.
            if (!m) return;
            if (std::holds_alternative<FrameEnd>(*m)) {
                // fetch_add returns the old value, so n counts from 1. The acknowledgement carries
                // this running total, not a single step: the third frame sends 3.
                const std::uint32_t n = frames_seen.fetch_add(1) + 1;
                if (n == 1) first_frame = Clock::now();
                last_frame = Clock::now();
                if (!write_message(viewer->writer, FramesShown{n})) return;
            } else if (const auto* d = std::get_if<FileData>(&*m)) {
                file_bytes += d->data.size();
                (void)handle_file_message(*files, *m);
            } else {
                (void)handle_file_message(*files, *m);
            }
        }
    });
    // The host's receive side: the acknowledgements, and their latency.
    std::thread acks([&] {
        for (;;) {
            auto m = read_message(host.reader);
            if (!m) return;
            const auto* shown = std::get_if<FramesShown>(&*m);
            // Other message types are passed over, so they do not use up a capture time.
            if (!shown) continue;
            const auto now = Clock::now();
            {
                std::lock_guard l(captures.m);
                // An acknowledgement with no capture time waiting adds no sample; front() on an
                // empty deque would be undefined.
                if (!captures.at.empty()) {
                    latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - captures.at.front()).count());
                    captures.at.pop_front();
                }
            }
            // Hands the viewer's total to the streaming loop, which was given the same values
            // object.
            values.feedback.frames_shown.store(shown->count);
        }
    });
    std::thread sender;
    if (with_transfer) {
        // Runs beside the streaming loop and sends through the same writer, as fast as the writer
        // accepts messages.
        sender = std::thread([&] {
            FileSendIo io;
            io.fs = std::make_shared<EndlessDisk>();
            io.send = [&](const Message& m) { return writer->send(m); };
            io.notice = [](const std::string&) {};
            (void)send_file("/big.bin", 1, io);
        });
    }
    // run_screen_stream holds the calling thread until it sees the stop flag, so the flag has to
    // come from another thread.
    std::thread stopper([&] {
        std::this_thread::sleep_for(kRunTime);
        values.stop.store(true);
    });
    auto capturer = platform.create_capturer(false, 0);
    (void)run_screen_stream(*capturer, *writer, values, false, nullptr, {}, platform);
    stopper.join();
    // Both sockets are shut down before the joins below. The viewer and the acknowledgement reader
    // sit in blocking reads and the sender still has most of its file left; joining any of them on
    // a live connection would wait without end.
    host_socket.shutdown();
    viewer_socket.shutdown();
    if (sender.joinable()) sender.join();
    viewer_thread.join();
    acks.join();

    StreamRun out;
    const std::uint32_t n = frames_seen.load();
    const double secs = std::chrono::duration<double>(last_frame - first_frame).count();
    // n frames span n - 1 intervals, so 91 frames with 3 seconds between first and last give 30
    // fps. With fewer than two frames, or no time between them, the result is 0.
    out.fps = n > 1 && secs > 0 ? (n - 1) / secs : 0;
    std::sort(latencies_ms.begin(), latencies_ms.end());
    // The first frame is the whole picture; its latency is not a small change's.
    if (latencies_ms.size() > 1) latencies_ms.erase(latencies_ms.begin());
    // The index is rounded down: 200 values take index 198, the second largest, and 90 values take
    // index 89, the largest. With no values p99_ms stays 0.
    if (!latencies_ms.empty())
        out.p99_ms = latencies_ms[std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100)];
    // In units of 10^6 bytes: 600,000,000 bytes over the 3 seconds give 200.
    out.file_mb_per_s = static_cast<double>(file_bytes.load()) / std::chrono::duration<double>(kRunTime).count() / 1e6;
    return out;
}

void BM_ScreenStreamDuringTransfer(benchmark::State& state) {
    (void)frames();
    StreamRun alone, during;
    // Both runs are made back to back in one iteration, each with its own connection, so the
    // machine's state is much the same for both.
    for (auto _ : state) {
        alone = run(false);
        during = run(true);
    }
    state.counters["fps_alone"] = alone.fps;
    state.counters["fps_during_transfer"] = during.fps;          // goal >= 20
    state.counters["p99_ack_ms_alone"] = alone.p99_ms;
    state.counters["p99_ack_ms_during_transfer"] = during.p99_ms;  // goal <= 100
    state.counters["fps_ratio"] = alone.fps > 0 ? during.fps / alone.fps : 0;
    state.counters["file_MB_per_s"] = during.file_mb_per_s;
}
// A single iteration already streams for about 6 seconds, so the count is fixed instead of left to
// the library.
BENCHMARK(BM_ScreenStreamDuringTransfer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel::bench

BENCHMARK_MAIN();
