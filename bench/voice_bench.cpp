// Voice path costs against a plain copy of the same samples (a regression
// guard: the ratio should stay small), and the allocations made per device
// callback once the streams run, which must be none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "comms/audio.h"
#include "comms/voice.h"
#include "timing_support.h"

namespace {
// Times three voice paths against a memcpy through timed_pair: coding and decoding a frame,
// capture conversion, and playback. The replaced operator new below bumps this counter on each
// call in the whole program. The capture and playback benchmarks read it just before and just
// after their own work and add up the difference, so allocations made elsewhere on the same thread
// stay out of the result.
std::atomic<long> g_allocations{0};
}  // namespace

// malloc(0) may return null, which would look like a failure here, so an empty request asks for
// one byte. The relaxed order is enough because only the count matters.
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Must release with free, since the replaced operator new takes its memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vantrel::bench {
namespace {

// Frame n starts at sample n * 320, so successive frames continue the same two tones without a
// jump; n = 3 starts at 960 / 16000 = 0.06 s. The peaks add up to at most 12000, well inside the
// 16-bit range.
VoiceFrame speech_frame(int n) {
    VoiceFrame x{};
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = double(n * 320 + int(i)) / 16000;
        x[i] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 220 * t) +
                                         3000 * std::sin(2 * std::numbers::pi * 2100 * t));
    }
    return x;
}

void BM_VoiceFrameEncodeDecode(benchmark::State& state) {
    const VoiceFrame x = speech_frame(3);
    // Kept across iterations, so each encode goes on from the state the last one left, as in a
    // running stream.
    AdpcmEncoderState st;
    VoiceFrame copy{};
    const PairTimes t = timed_pair(
        state,
        [&] {
            const VoicePacket p = encode_adpcm_frame(st, x);
            auto back = decode_adpcm_frame(p);
            benchmark::DoNotOptimize(back);
        },
        [&] {
            std::memcpy(copy.data(), x.data(), sizeof x);
            benchmark::DoNotOptimize(copy);
            benchmark::ClobberMemory();
        });
    state.counters["ns"] = t.ours_mean * 1e9;
    state.counters["ratio_to_copy"] = t.ours_mean / t.reference_mean;
}
BENCHMARK(BM_VoiceFrameEncodeDecode)->UseManualTime();

// 20 ms of a 48 kHz stereo float microphone through the whole capture path
// into frames, against copying those samples.
void BM_Capture20msAt48kStereo(benchmark::State& state) {
    std::vector<float> block(960 * 2);
    // Both channels get the same sample. A step of 0.13 radians at 48 kHz is a tone of about 993
    // Hz.
    for (std::size_t i = 0; i < 960; ++i) block[2 * i] = block[2 * i + 1] = float(0.4 * std::sin(i * 0.13));
    CaptureConverter conv(48000, 2);
    std::int64_t sum = 0;
    // Summing a sample of each frame gives the output a use, so the compiler cannot drop the work.
    VoiceSink sink = [&](std::span<const std::int16_t> f) { sum += f[0]; };
    conv.push(std::span<const float>(block), sink);  // buffers reach their size
    std::vector<float> copy(block.size());
    long allocations = 0;
    long callbacks = 0;
    const PairTimes t = timed_pair(
        state,
        [&] {
            const long before = g_allocations.load(std::memory_order_relaxed);
            conv.push(std::span<const float>(block), sink);
            allocations += g_allocations.load(std::memory_order_relaxed) - before;
            ++callbacks;
        },
        [&] {
            std::memcpy(copy.data(), block.data(), block.size() * sizeof(float));
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    benchmark::DoNotOptimize(sum);
    state.counters["ns"] = t.ours_mean * 1e9;
    state.counters["ratio_to_copy"] = t.ours_mean / t.reference_mean;
    // An average, so even one allocation shows: 1 in 1000 callbacks gives 0.001. With no callbacks
    // it reports 0 instead of dividing by zero.
    state.counters["allocs_per_callback"] = callbacks ? double(allocations) / double(callbacks) : 0.0;
}
BENCHMARK(BM_Capture20msAt48kStereo)->UseManualTime();

// One received frame played at 48 kHz stereo: conversion, the queue and the
// speaker callback that drains it.
void BM_Playback20msAt48kStereo(benchmark::State& state) {
    const VoiceFrame x = speech_frame(1);
    PlaybackQueue queue(48000);
    std::vector<float> converted;
    // Reserved before the counted section, so growth up to 1920 floats does not show up as
    // allocations.
    converted.reserve(1920);
    std::vector<float> device(960 * 2);
    std::vector<float> copy(device.size());
    long allocations = 0;
    long callbacks = 0;
    const PairTimes t = timed_pair(
        state,
        [&] {
            const long before = g_allocations.load(std::memory_order_relaxed);
            convert_for_playback(x, 48000, converted);
            queue.append(converted);
            // Each round queues one 20 ms frame and takes out 960 stereo frames, also 20 ms at 48
            // kHz, so input and output keep the same pace.
            queue.render(std::span<float>(device), 2);
            allocations += g_allocations.load(std::memory_order_relaxed) - before;
            ++callbacks;
            benchmark::DoNotOptimize(device.data());
        },
        [&] {
            // Copies the block just rendered, so the reference moves as many floats as the device
            // callback receives.
            std::memcpy(copy.data(), device.data(), device.size() * sizeof(float));
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    state.counters["ns"] = t.ours_mean * 1e9;
    state.counters["ratio_to_copy"] = t.ours_mean / t.reference_mean;
    state.counters["allocs_per_callback"] = callbacks ? double(allocations) / double(callbacks) : 0.0;
}
BENCHMARK(BM_Playback20msAt48kStereo)->UseManualTime();

}  // namespace
}  // namespace vantrel::bench

BENCHMARK_MAIN();
