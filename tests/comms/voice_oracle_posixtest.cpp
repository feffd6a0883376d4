// The voice codec against Python's audioop IMA ADPCM, an implementation of
// the same standard written independently of ours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "comms/voice.h"
#include "support/scratch.h"



namespace vantrel {
namespace {

using testing::ScratchDir;

// Writes two lowercase digits per byte, high nibble first and without separators, so 0xFE becomes
// "fe". The result is compared as text with the script's output, so the case matters.
std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Builds twenty frames that load the step adaptation in different ways. The noise seed is fixed,
// and no expected value is stored here, since both codecs receive whatever samples come out.
std::vector<VoiceFrame> test_frames() {
    std::vector<VoiceFrame> frames;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 2500);
    for (int f = 0; f < 12; ++f) {  // speech-like: two partials with a moving envelope and noise
        VoiceFrame x{};
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Time runs on across frames, so frame 1 starts at 320 / 16000 = 0.02 s and the waves
            // have no jump at a frame boundary.
            const double t = double(f * 320 + int(i)) / 16000;
            const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
            const double v = env * (9000 * std::sin(2 * std::numbers::pi * 220 * t) +
                                    4000 * std::sin(2 * std::numbers::pi * 2900 * t)) + noise(rng);
            // Clamping comes before the cast because converting an out-of-range double to int16 is
            // undefined.
            x[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
        frames.push_back(x);
    }
    for (int f = 0; f < 4; ++f) {  // a pure tone
        VoiceFrame x{};
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<std::int16_t>(20000 * std::sin(2 * std::numbers::pi * 1000 * double(f * 320 + int(i)) / 16000));
        frames.push_back(x);
    }
    for (int f = 0; f < 4; ++f) {  // full-scale square waves, which saturate
        VoiceFrame x{};
        // The level flips every 25 samples and f * 13 shifts the phase: frame 0 first flips at
        // sample 25, frame 1 at sample 12.
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = ((i + f * 13) / 25) % 2 ? 32767 : -32768;
        frames.push_back(x);
    }
    return frames;
}

TEST(VoiceCodecOracle, PacketsAndDecodedSamplesMatchAudioop) {
    ScratchDir dir;
    const std::string in_path = dir.path() + "/frames.txt";
    const std::string out_path = dir.path() + "/oracle.txt";
    const auto frames = test_frames();

    // One state serves all frames, so each frame starts from the index the previous one left.
    AdpcmEncoderState st;
    std::vector<VoicePacket> ours;
    std::vector<int> index_after;
    {
        // The enclosing block destroys the stream, which flushes the file before the script reads
        // it.
        std::ofstream in(in_path);
        for (const auto& x : frames) {
            in << st.index;
            for (auto s : x) in << ' ' << s;
            in << '\n';
            // Encoding changes st.index, so the starting index must already have been written for
            // the script.
            ours.push_back(encode_adpcm_frame(st, x));
            index_after.push_back(st.index);
        }
    }
    const std::string cmd = "python3 " VANTREL_TEST_DATA "/adpcm_oracle.py < " + in_path + " > " + out_path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    std::ifstream out(out_path);
    std::string line;
    std::size_t n = 0;
    // The bound on n keeps surplus output lines from indexing past ours.
    for (; std::getline(out, line) && n < frames.size(); ++n) {
        std::istringstream fields(line);
        std::string packet_hex;
        int oracle_index = -1;
        fields >> packet_hex >> oracle_index;
        EXPECT_EQ(hex(ours[n]), packet_hex) << "frame " << n;
        EXPECT_EQ(index_after[n], oracle_index) << "frame " << n;
        // Decoding takes the packet alone, with no state from earlier frames.
        const auto decoded = decode_adpcm_frame(ours[n]);
        ASSERT_TRUE(decoded);
        for (std::size_t i = 0; i < decoded->size(); ++i) {
            int v = 0;
            fields >> v;
            ASSERT_EQ((*decoded)[i], v) << "frame " << n << " sample " << i;
        }
    }
    // Catches output that is too short: 19 lines would leave n at 19.
    EXPECT_EQ(n, frames.size());
}

}  // namespace
}  // namespace vantrel
