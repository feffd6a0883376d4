// Throughput of the secure channel over loopback against a raw socket copy
// measured in the same run, and the latency of a whole handshake against
// the six X25519 operations it contains done by OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "transport/secure.h"
#include "transport/session_io.h"

namespace {

using namespace vantrel;
using Bytes = std::vector<std::uint8_t>;

// Port 0 lets the system pick a free port, which local_port() then reports. One thread can do both
// ends, because the kernel completes the connection from the listen backlog before accept is
// called. The listener closes on return; the two connected streams live on. The first of the pair
// is the connecting end, the second the accepted one.
std::pair<TcpStream, TcpStream> loopback_pair() {
    auto listener = TcpListener::bind("127.0.0.1", 0);
    if (!listener) throw std::runtime_error(listener.error().text);
    auto client = TcpStream::connect("127.0.0.1", listener->local_port(), Millis(5000));
    if (!client) throw std::runtime_error(client.error().text);
    auto server = listener->accept();
    if (!server) throw std::runtime_error(server.error().text);
    return {std::move(*client), std::move(*server)};
}

// Bytes per second of the raw copy, by payload size; the secure benchmark
// of the same size (registered after it) divides by it.
double g_raw_rate[2] = {0, 0};

// Maps a payload size to its place in g_raw_rate: 1 MiB goes to slot 0 and 100 bytes to slot 1.
// Two sizes on the same side of 1024 would overwrite each other's rate, so a new size there needs
// a new slot.
int size_slot(std::size_t payload) { return payload >= 1024 ? 0 : 1; }

// One iteration sends `batch` payloads and waits until the other side has
// read them all, so each iteration times the whole transfer.
template <class Write, class Read>
void run_transfer(benchmark::State& state, std::size_t payload, Write write, Read read) {
    // 16 payloads of 1 MiB make 16 MiB per iteration, and 20000 of 100 bytes make 2 MB. The rate
    // formulas in BM_RawSocketCopy and report_against_raw repeat these two counts, so all three
    // places must change together.
    const std::size_t batch = payload >= 1024 ? 16 : 20000;
    // Both counters are running totals of payloads over the whole run, not per batch. The producer
    // raises target before it writes a batch and the consumer raises done after each read, so done
    // below target means there is something to read. A negative target is the signal to quit.
    std::atomic<std::int64_t> target{0};
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> failed{false};
    std::thread consumer([&] {
        Bytes buf(payload);
        for (;;) {
            if (done.load() == target.load() && target.load() < 0) return;
            // With nothing announced the consumer must not call read, which would block on the
            // socket and never see the quit signal. It yields instead of sleeping, so a new batch
            // is picked up with little delay.
            if (done.load() >= target.load()) {
                std::this_thread::yield();
                continue;
            }
            if (!read(std::span<std::uint8_t>(buf))) {
                failed = true;
                return;
            }
            done.fetch_add(1);
        }
    });
    const Bytes data(payload, 0x5A);
    std::int64_t sent = 0;
    for (auto _ : state) {
        target.store(sent + static_cast<std::int64_t>(batch));
        for (std::size_t i = 0; i < batch; ++i) {
            if (!write(std::span<const std::uint8_t>(data))) {
                state.SkipWithError("write failed");
                break;
            }
        }
        sent += static_cast<std::int64_t>(batch);
        while (done.load() < sent && !failed.load()) std::this_thread::yield();
        // The wait above also watches failed, because a consumer that has returned no longer
        // raises done and the loop would otherwise spin forever.
        if (failed.load()) {
            state.SkipWithError("read failed");
            break;
        }
    }
    // The order matters. With target at -1 first, done is still at or above it and the consumer
    // just yields; once done is -1 too, they are equal and negative and it returns. Were done
    // lowered first, it would be below the old target and the consumer would start a read that no
    // write answers.
    target.store(-1);
    done.store(-1);
    consumer.join();
    state.SetBytesProcessed(sent * static_cast<std::int64_t>(payload));
}

// Leaves its result in g_raw_rate for the secure benchmarks. The clock runs around the whole of
// run_transfer, so starting and joining the consumer is counted here just as it is in
// report_against_raw, and the two rates compare like with like.
void BM_RawSocketCopy(benchmark::State& state) {
    const std::size_t payload = static_cast<std::size_t>(state.range(0));
    auto pair = loopback_pair();
    (void)pair.first.set_nodelay(true);
    const auto t0 = std::chrono::steady_clock::now();
    run_transfer(
        state, payload, [&](std::span<const std::uint8_t> d) { return pair.first.write_all(d).has_value(); },
        [&](std::span<std::uint8_t> b) { return pair.second.read_exact(b).has_value(); });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The library may call this function several times with growing iteration counts; each call
    // overwrites the slot, so the last one's rate stays.
    g_raw_rate[size_slot(payload)] =
        static_cast<double>(state.iterations()) * static_cast<double>(payload) *
        (payload >= 1024 ? 16.0 : 20000.0) / secs;
}

// Returns the viewer's channel first and the host's second. Each side of the handshake waits for
// the other's messages, so the host's half runs on its own thread while the viewer's runs here.
Result<std::pair<SecureChannel, SecureChannel>> channel_pair() {
    auto pair = loopback_pair();
    (void)pair.first.set_nodelay(true);
    const Identity identity = identity_from_secret(Key32{1, 2, 3});
    std::optional<Result<SecureChannel>> hosted;
    std::thread host([&, s = std::move(pair.second)]() mutable { hosted = host_handshake(std::move(s), identity); });
    auto viewer = client_handshake(std::move(pair.first), false, 0);
    // The join comes before any return: it makes hosted readable here, ends the thread's use of
    // the local identity, and keeps a joinable thread from being destroyed, which would terminate
    // the process. In the checks below, *hosted is the Result inside the optional, so !*hosted
    // means a failed handshake.
    host.join();
    if (!viewer) return fail(viewer.error());
    if (!*hosted) return fail(hosted->error());
    return std::pair<SecureChannel, SecureChannel>(std::move(*viewer), std::move(**hosted));
}

// MB/s of a finished transfer and its ratio to the raw copy of the same size.
void report_against_raw(benchmark::State& state, std::size_t payload, std::chrono::steady_clock::time_point t0) {
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rate = static_cast<double>(state.iterations()) * static_cast<double>(payload) *
                        (payload >= 1024 ? 16.0 : 20000.0) / secs;
    const double raw = g_raw_rate[size_slot(payload)];
    state.counters["MB_per_s"] = rate / 1e6;
    // The raw rate is still 0 when the raw benchmark did not run, for example when a filter left
    // it out; the ratio is then omitted rather than divided by zero. A raw rate of 2000 MB/s and a
    // secure one of 1000 MB/s give 0.5.
    if (raw > 0) state.counters["ratio_to_raw"] = rate / raw;
}

// Times `payload`-sized transfers over a fresh encrypted channel pair; `write`
// and `read` get the viewer's writer and the host's reader.
template <class Write, class Read>
void channel_transfer(benchmark::State& state, Write write, Read read) {
    const std::size_t payload = static_cast<std::size_t>(state.range(0));
    auto channels = channel_pair();
    if (!channels) {
        state.SkipWithError(channels.error().text.c_str());
        return;
    }
    SecureWriter& w = channels->first.writer;
    SecureReader& r = channels->second.reader;
    // Taken after channel_pair, so connecting and the handshake stay out of the rate.
    const auto t0 = std::chrono::steady_clock::now();
    run_transfer(
        state, payload, [&](std::span<const std::uint8_t> d) { return write(w, d); },
        [&](std::span<std::uint8_t> b) { return read(r, b); });
    report_against_raw(state, payload, t0);
}

void BM_SecureChannelCopy(benchmark::State& state) {
    channel_transfer(
        state, [](SecureWriter& w, std::span<const std::uint8_t> d) { return w.write_all(d).has_value(); },
        [](SecureReader& r, std::span<std::uint8_t> b) { return r.read_exact(b).has_value(); });
}

// Whole session messages (FileData frames carrying the payload) through
// write_message and read_message, as the session sends them.
void BM_MessageCopy(benchmark::State& state) {
    channel_transfer(
        state,
        [](SecureWriter& w, std::span<const std::uint8_t> d) {
            // Each message owns its data, so the copy of the payload into a new vector is part of
            // the measured cost.
            return write_message(w, FileData{1, std::vector<std::uint8_t>(d.begin(), d.end())}).has_value();
        },
        [](SecureReader& r, std::span<std::uint8_t> b) {
            auto m = read_message(r);
            // The received bytes stay in the message and b is used only for its length. A message
            // of another type would make std::get throw.
            return m && std::get<FileData>(*m).data.size() == b.size();
        });
}

// A host thread that answers one handshake per socket handed to it.
class HostWorker {
public:
    HostWorker() : identity_(identity_from_secret(Key32{9, 8, 7})), thread_([this] { loop(); }) {}
    ~HostWorker() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void give(TcpStream s) {
        std::lock_guard lock(m_);
        pending_ = std::move(s);
        cv_.notify_all();
    }
    bool wait_done() {
        std::unique_lock lock(m_);
        // Waiting on the value rather than on the signal covers a handshake that ended before this
        // call. The slot is emptied afterwards so that the next call cannot return an old result.
        cv_.wait(lock, [&] { return result_.has_value(); });
        const bool ok = *result_;
        result_.reset();
        return ok;
    }

private:
    void loop() {
        for (;;) {
            TcpStream s;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || pending_.has_value(); });
                if (stop_) return;
                s = std::move(*pending_);
                pending_.reset();
            }
            // The handshake runs with the mutex released, so give and the destructor can take it
            // meanwhile; it is locked again only to publish the result.
            auto ch = host_handshake(std::move(s), identity_);
            std::lock_guard lock(m_);
            result_ = ch.has_value();
            cv_.notify_all();
        }
    }

    Identity identity_;
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<TcpStream> pending_;
    std::optional<bool> result_;
    bool stop_ = false;
    // Declared last on purpose: members are initialised in declaration order and loop starts using
    // the identity, the mutex and the slots as soon as the thread exists.
    std::thread thread_;
};

double g_openssl_x25519_us = 0;

void BM_OpenSslX25519Reference(benchmark::State& state) {
    std::uint8_t secret[32] = {1}, peer_secret[32] = {2};
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, peer_secret, 32);
    std::uint8_t out[32];
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new context for each derivation, so its allocation and set-up count in the reference;
        // the two keys are made once, outside the clock.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        std::size_t len = sizeof out;
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, peer);
        EVP_PKEY_derive(ctx, out, &len);
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_openssl_x25519_us = secs * 1e6 / static_cast<double>(state.iterations());
    EVP_PKEY_free(key);
    EVP_PKEY_free(peer);
}

void BM_Handshake(benchmark::State& state) {
    HostWorker host;
    double total_us = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pair = loopback_pair();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        // The socket goes to the worker first, since client_handshake blocks this thread until the
        // host side answers. The time ends after wait_done, so it covers whichever side finishes
        // last.
        host.give(std::move(pair.second));
        auto viewer = client_handshake(std::move(pair.first), false, 0);
        const bool host_ok = host.wait_done();
        total_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        if (!viewer || !host_ok) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
    const double us = total_us / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["handshake_us"] = us;
    // Each side does three X25519 operations; the rest is I/O and hashing.
    if (g_openssl_x25519_us > 0) state.counters["ratio_to_6_openssl_x25519"] = us / (6 * g_openssl_x25519_us);
}

}  // namespace

// Benchmarks run in the order registered here, so the raw copy must stay ahead of the two that
// divide by it, and the OpenSSL reference ahead of the handshake. Real time is used because much
// of the work happens on a second thread, which the CPU time of this one would miss.
BENCHMARK(BM_RawSocketCopy)->Arg(1 << 20)->Arg(100)->UseRealTime();
BENCHMARK(BM_SecureChannelCopy)->Arg(1 << 20)->Arg(100)->UseRealTime();
BENCHMARK(BM_MessageCopy)->Arg(1 << 20)->Arg(100)->UseRealTime();
BENCHMARK(BM_OpenSslX25519Reference);
BENCHMARK(BM_Handshake)->UseRealTime();

BENCHMARK_MAIN();
