/*
 * Feeds made-up samples through the voice conversions, with no sound device. The capture side is
 * checked first: VoiceResampler brings a device rate to 16 kHz, and CaptureConverter adds channel
 * choice, sample formats and cutting into whole frames. The playback side follows: conversion to
 * the output rate, then the bounded queue that fills device buffers. Resampler and converter keep
 * state between calls, so several tests split their input on purpose.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "comms/audio.h"

namespace vantrel {
namespace {

// n counts samples per channel, interleaved in the result. Channel 0 carries the sine at amplitude
// 0.5; further channels hold a constant 0.9, easy to spot if it leaks.
std::vector<float> tone(double hz, std::uint32_t rate, std::size_t n, std::size_t channels = 1) {
    std::vector<float> out(n * channels);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            out[i * channels + c] = c == 0 ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate)) : 0.9f;
    return out;
}

// skip leaves out the start, where a filter has not settled. It must be smaller than v.size(), or
// the division has no samples to count.
double rms(const std::vector<float>& v, std::size_t skip) {
    double sum = 0;
    for (std::size_t i = skip; i < v.size(); ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(v.size() - skip));
}

// Resampled in blocks of 480 (10 ms), as a device buffer would come.
std::vector<float> resample_blocks(std::uint32_t rate, const std::vector<float>& input, std::size_t block) {
    VoiceResampler r(rate);
    std::vector<float> out;
    // One resampler serves all blocks, so its state crosses the borders; the last block may be
    // shorter.
    for (std::size_t i = 0; i < input.size(); i += block) {
        const std::size_t n = std::min(block, input.size() - i);
        r.resample_to_16k(std::span<const float>(input.data() + i, n), out);
    }
    return out;
}

TEST(VoiceResampler, SpeechBandPassesAndHighTonesAreDamped) {
    const double in_rms = 0.5 / std::sqrt(2.0);
    const auto low = resample_blocks(48000, tone(1000, 48000, 48000), 480);
    // 12 kHz lies above 8 kHz, half the output rate, and without damping would fold back to 4 kHz
    // as a false tone.
    const auto high = resample_blocks(48000, tone(12000, 48000, 48000), 480);
    ASSERT_EQ(low.size(), 16000u);
    ASSERT_EQ(high.size(), 16000u);
    // Skipping 1600 samples drops the first 100 ms at 16 kHz.
    const double low_db = 20 * std::log10(rms(low, 1600) / in_rms);
    const double high_db = 20 * std::log10(rms(high, 1600) / in_rms);
    EXPECT_LT(std::abs(low_db), 0.5) << low_db;
    EXPECT_LT(high_db, -9.0) << high_db;
}

TEST(VoiceResampler, StepsAndFilterByRate) {
    struct Case {
        std::uint32_t rate;
        double step;
        bool filter;
    };
    // The step is input samples per output sample: 44100 / 16000 = 2.75625. Only the rates above
    // 16 kHz need the filter.
    for (const Case c : {Case{48000, 3.0, true}, Case{44100, 2.75625, true}, Case{16000, 1.0, false},
                         Case{8000, 0.5, false}}) {
        VoiceResampler r(c.rate);
        EXPECT_DOUBLE_EQ(r.step(), c.step) << c.rate;
        EXPECT_EQ(r.filtering(), c.filter) << c.rate;
    }
}

TEST(VoiceResampler, SixteenKilohertzPassesWithOneSampleDelayAcrossBlocks) {
    VoiceResampler r(16000);
    std::vector<float> out;
    const std::vector<float> a{0.1f, 0.2f, 0.3f};
    const std::vector<float> b{0.4f, 0.5f};
    r.resample_to_16k(a, out);
    r.resample_to_16k(std::span<const float>(), out);  // an empty block changes nothing
    r.resample_to_16k(b, out);
    // The delay puts a 0 first and keeps the last input, 0.5, back for a later call.
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST(VoiceResampler, EightKilohertzIsInterpolatedUp) {
    VoiceResampler r(8000);
    std::vector<float> out;
    const std::vector<float> x{0.5f, 1.0f};
    r.resample_to_16k(x, out);
    // Each output moves half an input sample, starting from the silence before the first: 0,
    // halfway to 0.5, 0.5, halfway to 1.0.
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
}

TEST(CaptureConverter, StereoFortyEightKilohertzTakesChannelZeroIntoWholeFrames) {
    CaptureConverter conv(48000, 2);
    std::vector<std::vector<std::int16_t>> frames;
    VoiceSink sink = [&](std::span<const std::int16_t> f) { frames.emplace_back(f.begin(), f.end()); };
    const auto input = tone(1000, 48000, 960, 2);  // channel 1 is a loud constant that must not leak in
    conv.push(std::span<const float>(input), sink);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), VOICE_FRAME_SAMPLES);
    double mean = 0;
    for (auto s : frames[0]) mean += s;
    // 320 samples hold 20 whole periods of 1 kHz, so the tone itself averages about 0.
    EXPECT_LT(std::abs(mean / 320.0), 300.0);  // a 0.9 offset from channel 1 would be ~29000
    conv.push(std::span<const float>(input.data(), 2 * 479), sink);
    EXPECT_EQ(frames.size(), 1u);  // 159 samples wait for the next buffer
}

TEST(CaptureConverter, SampleFormatsAndClamping) {
    // 16 kHz mono: no filter, one sample of delay, so the first frame starts with 0.
    auto first_values = [](auto push) {
        CaptureConverter conv(16000, 1);
        std::vector<std::int16_t> got;
        VoiceSink sink = [&](std::span<const std::int16_t> f) { got.assign(f.begin(), f.end()); };
        push(conv, sink);
        return got;
    };
    // One sample more than a frame gives a single frame; with two, the sink's assign would keep
    // only the last.
    std::vector<float> f(VOICE_FRAME_SAMPLES + 1, 0.0f);
    f[0] = 1.5f;
    f[1] = -1.5f;
    f[2] = 0.5f;
    auto got = first_values([&](CaptureConverter& c, VoiceSink& s) { c.push(std::span<const float>(f), s); });
    ASSERT_EQ(got.size(), VOICE_FRAME_SAMPLES);
    EXPECT_EQ(got[1], 32767);
    EXPECT_EQ(got[2], -32767);
    // 0.5 * 32767 = 16383.5, cut to 16383.
    EXPECT_EQ(got[3], 16383);  // truncated toward zero

    std::vector<std::int16_t> i16(VOICE_FRAME_SAMPLES + 1, 0);
    i16[0] = -32768;
    i16[1] = 16384;
    got = first_values([&](CaptureConverter& c, VoiceSink& s) { c.push(std::span<const std::int16_t>(i16), s); });
    EXPECT_EQ(got[1], -32767);
    EXPECT_EQ(got[2], 16383);

    // Unsigned samples have silence at 0x8000: 0 is full negative, and 0xC000 is (49152 - 32768) /
    // 32768 = 0.5.
    std::vector<std::uint16_t> u16(VOICE_FRAME_SAMPLES + 1, 0x8000);
    u16[0] = 0;
    u16[1] = 0xC000;
    got = first_values([&](CaptureConverter& c, VoiceSink& s) { c.push(std::span<const std::uint16_t>(u16), s); });
    EXPECT_EQ(got[1], -32767);
    EXPECT_EQ(got[2], 16383);
    EXPECT_EQ(got[3], 0);
}

TEST(Playback, ConversionToTheOutputRate) {
    std::vector<std::int16_t> in(320);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 100);
    std::vector<float> out;
    convert_for_playback(in, 48000, out);
    ASSERT_EQ(out.size(), 960u);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    // At three outputs per input, output 1 lies a third of the way from 0 to 100.
    EXPECT_NEAR(out[1], 100.0f / 3 / 32768, 1e-6);
    EXPECT_FLOAT_EQ(out[959], 31900.0f / 32768);  // the last input is held, not read past

    convert_for_playback(in, 16000, out);
    // The same vector held 960 samples before, so the conversion replaces its contents and does
    // not append.
    ASSERT_EQ(out.size(), 320u);
    EXPECT_FLOAT_EQ(out[2], 200.0f / 32768);

    convert_for_playback(std::vector<std::int16_t>{1000}, 8000, out);
    EXPECT_TRUE(out.empty());  // too short for one output sample
}

TEST(PlaybackQueue, KeepsOnlyTheNewestThreeHundredMilliseconds) {
    PlaybackQueue q(48000);
    EXPECT_EQ(q.limit(), 14400u);
    std::vector<float> block(960);
    // 16 blocks of 960 make 15360 samples, 960 over the limit. Each value is its own position, so
    // the first one rendered should be 960.
    for (int b = 0; b < 16; ++b) {
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = float(b * 960 + int(i));
        q.append(block);
    }
    EXPECT_EQ(q.size(), 14400u);
    std::vector<float> out(2);
    q.render(std::span<float>(out), 1);
    EXPECT_EQ(out[0], float(16 * 960 - 14400));  // the oldest were dropped
    EXPECT_EQ(out[1], float(16 * 960 - 14400 + 1));

    std::vector<float> huge(20000, 0.25f);
    huge.back() = 0.5f;
    // A single block longer than the whole limit is cut down too.
    q.append(huge);
    EXPECT_EQ(q.size(), 14400u);
}

TEST(PlaybackQueue, RendersEveryChannelAndSilenceWhenEmpty) {
    PlaybackQueue q(16000);
    q.append(std::vector<float>{0.5f, -1.0f, 1.0f});
    // Filled with 7 so that a slot render fails to write would show.
    std::vector<std::int16_t> i16(8, 7);
    q.render(std::span<std::int16_t>(i16), 2);
    // Each queued sample goes to both channels. 1.0 would scale to 32768, one too many, and is
    // clamped to 32767; the fourth pair had no sample left and is silence.
    EXPECT_EQ(i16, (std::vector<std::int16_t>{16384, 16384, -32768, -32768, 32767, 32767, 0, 0}));
    q.append(std::vector<float>{0.5f});
    std::vector<std::uint16_t> u16(4, 7);
    q.render(std::span<std::uint16_t>(u16), 2);
    // Silence for unsigned output is the midpoint 0x8000, not 0.
    EXPECT_EQ(u16, (std::vector<std::uint16_t>{0xC000, 0xC000, 0x8000, 0x8000}));
    std::vector<float> f(3, 7.0f);
    q.render(std::span<float>(f), 3);
    EXPECT_EQ(f, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(NullAudio, StartFailsSoNobodyIsToldSoundIsShared) {
    NullAudio a;
    bool called = false;
    auto st = a.start([&](std::span<const std::int16_t>) { called = true; });
    EXPECT_FALSE(st.has_value());
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vantrel
