// File transfer over loopback: the whole path (the sending loop through the
// host's session writer, the encrypted channel, the receiver's table) against
// a raw copy of the same bytes through the encrypted channel in the same run;
// and the memory it takes, which must not grow with the file's size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "comms/transfer.h"
#include "host/session_writer.h"
#include "timing_support.h"
#include "transport/secure.h"
#include "transport/session_io.h"

namespace {

using namespace vantrel;

// Connects before it accepts, on one thread: the kernel holds the finished connection in the
// listen backlog until accept takes it. Port 0 asks for any free port.
std::pair<TcpStream, TcpStream> loopback_pair() {
    auto listener = TcpListener::bind("127.0.0.1", 0);
    if (!listener) throw std::runtime_error(listener.error().text);
    auto client = TcpStream::connect("127.0.0.1", listener->local_port(), Millis(5000));
    if (!client) throw std::runtime_error(client.error().text);
    auto server = listener->accept();
    if (!server) throw std::runtime_error(server.error().text);
    return {std::move(*client), std::move(*server)};
}

// Returns the host's channel first and the viewer's second. The host's half of the handshake needs
// its own thread because each side waits for the other; the join comes before the check so that
// the result is complete and the thread has ended even when the viewer's half failed.
std::pair<SecureChannel, SecureChannel> channel_pair() {
    auto pair = loopback_pair();
    (void)pair.first.set_nodelay(true);
    const Identity identity = identity_from_secret(Key32{1, 2, 3});
    std::optional<Result<SecureChannel>> hosted;
    std::thread host([&, s = std::move(pair.second)]() mutable { hosted = host_handshake(std::move(s), identity); });
    auto viewer = client_handshake(std::move(pair.first), false, 0);
    host.join();
    if (!viewer || !*hosted) throw std::runtime_error("handshake failed");
    return {std::move(*hosted).value(), std::move(*viewer)};
}

// A disk that makes up its files and forgets what is written, so the disk's
// own speed stays out of the numbers.
struct NullDisk final : TransferFs {
    std::uint64_t file_size = 0;
    std::atomic<std::uint64_t> written{0};
    struct File final : TransferFile {
        NullDisk* d;
        std::uint64_t left;
        File(NullDisk* disk, std::uint64_t n) : d(disk), left(n) {}
        Result<std::size_t> read(std::span<std::uint8_t> into) override {
            // A file of 100000 bytes read into a 65536-byte buffer yields 65536, then 34464, then
            // 0 for the end. The buffer's contents are left as they were.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), left));
            left -= n;
            return n;
        }
        Result<std::size_t> write(std::span<const std::uint8_t> b) override {
            d->written += b.size();
            return b.size();
        }
    };
    bool exists(const std::string&) override { return false; }
    Result<TransferFileInfo> metadata(const std::string&) override { return TransferFileInfo{true, file_size}; }
    Status create_directories(const std::string&) override { return {}; }
    Result<std::unique_ptr<TransferFile>> create_new(const std::string&) override {
        return std::unique_ptr<TransferFile>(new File(this, 0));
    }
    Result<std::unique_ptr<TransferFile>> open_read(const std::string&) override {
        return std::unique_ptr<TransferFile>(new File(this, file_size));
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

// Resident memory now, in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// One connection serves all transfers and raw copies of a benchmark, so set-up is not timed. Each
// run must read exactly what it sent: bytes left over would be taken by the next run as part of
// its own data.
struct Rig {
    std::pair<SecureChannel, SecureChannel> channels = channel_pair();
    // Takes the writer out of the first channel, so channels must be declared, and thus
    // initialised, before it.
    std::shared_ptr<SessionWriter> writer = session_writer_new(std::move(channels.first.writer));
    std::shared_ptr<NullDisk> disk = std::make_shared<NullDisk>();
    // Goes up with each transfer, so no two files on this connection share a number.
    std::uint32_t number = 1;

    // One file of `size` bytes through send_file and handle_file_message.
    void transfer(std::uint64_t size) {
        disk->file_size = size;
        // A new table for each transfer, so nothing held for an earlier file is carried over into
        // the timing or the memory figures.
        auto files = incoming_files_new("/in", disk, {}, nullptr);
        std::thread receiver([&] {
            for (;;) {
                auto m = read_message(channels.second.reader);
                if (!m) throw std::runtime_error(m.error().text);
                auto ev = handle_file_message(*files, *m);
                // Messages that yield no event, and the start event, keep the loop going; the
                // first other event ends it, whether the file was completed or not.
                if (ev && !std::holds_alternative<TransferStarted>(*ev)) return;
            }
        });
        FileSendIo io;
        io.fs = disk;
        io.send = [this](const Message& m) { return writer->send(m); };
        io.notice = [](const std::string&) {};
        (void)send_file("/out/file.bin", number++, io);
        // The run ends when the receiver has handled the file, not when the last chunk was handed
        // to the writer, so data still in flight is counted.
        receiver.join();
    }
    // The same bytes as the raw encrypted-channel copy: 64 KiB writes and reads.
    void raw(std::uint64_t size) {
        std::thread receiver([&] {
            std::vector<std::uint8_t> buf(FILE_CHUNK_SIZE);
            for (std::uint64_t got = 0; got < size;) {
                // The last piece may be short. Asking for a full chunk there would make read_exact
                // wait for bytes that never come.
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - got));
                if (!channels.second.reader.read_exact(std::span(buf).first(n))) throw std::runtime_error("read");
                got += n;
            }
        });
        std::vector<std::uint8_t> chunk(FILE_CHUNK_SIZE, 0x5A);
        // Holds the session writer's lock for the whole copy and writes straight to the channel
        // beneath the buffered writer, so no message framing is included.
        writer->with_lock([&](BufferedWriter& w) {
            for (std::uint64_t sent = 0; sent < size;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - sent));
                if (!w.channel().write_all(std::span(chunk).first(n))) throw std::runtime_error("write");
                sent += n;
            }
            return 0;
        });
        receiver.join();
    }
};

void BM_FileTransferAgainstRawChannel(benchmark::State& state) {
    // The argument is in MiB: 32 shifted left by 20 is 33554432 bytes.
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
    Rig rig;
    const bench::PairTimes t = bench::timed_pair(state, [&] { rig.transfer(size); }, [&] { rig.raw(size); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["MB_per_s"] = static_cast<double>(size) / t.ours_mean / 1e6;
    state.counters["raw_MB_per_s"] = static_cast<double>(size) / t.reference_mean / 1e6;
    // Times are divided the other way round from rates: a raw copy of 0.5 s against a transfer of
    // 0.625 s gives 0.8.
    state.counters["ratio_to_raw"] = t.reference_mean / t.ours_mean;  // goal >= 0.7
}
BENCHMARK(BM_FileTransferAgainstRawChannel)->Arg(32)->UseManualTime()->Unit(benchmark::kMillisecond);

// Resident memory after a 16 MiB file and after a 512 MiB one in the same
// process: the growth between them is what the size costs (goal: none).
void BM_FileTransferMemory(benchmark::State& state) {
    Rig rig;
    long small_kib = 0, big_kib = 0;
    for (auto _ : state) {
        // The small file goes first, so buffers and allocator pools that any transfer needs are
        // already in the first figure and do not appear as growth.
        rig.transfer(16u << 20);
        small_kib = resident_kib();
        rig.transfer(512u << 20);
        big_kib = resident_kib();
    }
    state.counters["rss_after_16MiB_kib"] = static_cast<double>(small_kib);
    state.counters["rss_after_512MiB_kib"] = static_cast<double>(big_kib);
    state.counters["growth_kib"] = static_cast<double>(big_kib - small_kib);
}
// Fixed at one iteration: in a second one the small file's figure would be taken after a big file
// had already run.
BENCHMARK(BM_FileTransferMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
