#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "comms/voice.h"

namespace vantrel {
namespace {

VoiceFrame frame_of(auto f) {
    VoiceFrame x{};
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int16_t>(f(i));
    return x;
}

TEST(VoiceCodec, PacketLayout) {
    AdpcmEncoderState st;
    st.index = 17;
    const auto x = frame_of([](std::size_t i) { return i == 0 ? -2 : 0; });
    const VoicePacket p = encode_adpcm_frame(st, x);
    EXPECT_EQ(p[0], 0xFE);
    EXPECT_EQ(p[1], 0xFF);  // -2 little-endian
    EXPECT_EQ(p[2], 17);    // the index in force before the second sample
    EXPECT_EQ(p[162] & 0xF0, 0);  // the last byte holds one code only
}

TEST(VoiceCodec, SilenceDrivesTheIndexToZeroAndDecodesToZeros) {
    AdpcmEncoderState st;
    st.index = 40;
    const VoiceFrame zeros{};
    const VoicePacket p = encode_adpcm_frame(st, zeros);
    EXPECT_EQ(st.index, 0);
    const auto back = decode_adpcm_frame(p);
    ASSERT_TRUE(back);
    // While the step is still large, a zero difference codes as +step/8 and
    // -step/8 alternately; once the index reaches 0 the output stays near zero.
    for (std::size_t i = 100; i < back->size(); ++i) EXPECT_LE(std::abs((*back)[i]), 1) << i;
    AdpcmEncoderState fresh;
    const auto exact = decode_adpcm_frame(encode_adpcm_frame(fresh, zeros));
    ASSERT_TRUE(exact);
    EXPECT_EQ(fresh.index, 0);
    EXPECT_EQ(*exact, zeros);
}

TEST(VoiceCodec, FullScaleSquareSaturatesAndNeverWraps) {
    AdpcmEncoderState st;
    const auto x = frame_of([](std::size_t i) { return (i / 40) % 2 ? 32767 : -32768; });
    for (int packet = 0; packet < 3; ++packet) {
        const auto back = decode_adpcm_frame(encode_adpcm_frame(st, x));
        ASSERT_TRUE(back);
        // Once the predictor has reached a rail it stays on that side: a
        // wrap-around would flip the sign.
        for (std::size_t i = 0; i < back->size(); ++i) {
            if (i % 40 < 20) continue;
            if (x[i] > 0)
                EXPECT_GT((*back)[i], 0) << packet << " " << i;
            else
                EXPECT_LT((*back)[i], 0) << packet << " " << i;
        }
        EXPECT_EQ((*back)[79], 32767) << packet;
    }
}

TEST(VoiceCodec, SpeechLikeSignalSurvivesAndTheIndexCarriesOver) {
    AdpcmEncoderState st;
    double err = 0, power = 0;
    for (int packet = 0; packet < 5; ++packet) {
        const auto x = frame_of([&](std::size_t i) {
            const double t = double(packet * 320 + int(i)) / 16000;
            return 8000 * std::sin(2 * std::numbers::pi * 300 * t) + 3000 * std::sin(2 * std::numbers::pi * 1700 * t);
        });
        const int index_before = st.index;
        const VoicePacket p = encode_adpcm_frame(st, x);
        EXPECT_EQ(p[2], index_before);
        const auto back = decode_adpcm_frame(p);
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)[0], x[0]);
        for (std::size_t i = 0; i < x.size(); ++i) {
            err += std::pow(double((*back)[i]) - x[i], 2);
            power += double(x[i]) * x[i];
        }
    }
    EXPECT_GT(10 * std::log10(power / err), 20.0);  // ADPCM gives well over 20 dB on such a signal
}

TEST(VoiceCodec, MalformedPayloadsPlayNothing) {
    AdpcmEncoderState st;
    const VoicePacket good = encode_adpcm_frame(st, VoiceFrame{});
    std::vector<std::uint8_t> v(good.begin(), good.end());
    EXPECT_TRUE(decode_adpcm_frame(v));
    v[2] = 88;
    EXPECT_TRUE(decode_adpcm_frame(v));
    v[2] = 89;
    EXPECT_FALSE(decode_adpcm_frame(v));
    v[2] = 0;
    EXPECT_FALSE(decode_adpcm_frame(std::span(v).first(162)));
    v.push_back(0);
    EXPECT_FALSE(decode_adpcm_frame(v));
    EXPECT_FALSE(decode_adpcm_frame(std::span<const std::uint8_t>()));
}

}  // namespace
}  // namespace vantrel
