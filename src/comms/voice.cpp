/*
 * Packs a frame of 320 samples into 163 bytes of 4-bit codes and unpacks it again. Both directions
 * keep a predictor and a step index and advance them through apply_code alone, so the encoder
 * always works from the value the decoder will have. Each packet begins with its first sample and
 * starting index, which makes the decoder stateless. The encoder carries its index to the next
 * packet through the caller's state, so one state must serve one stream, in order.
 */
#include "comms/voice.h"

#include <algorithm>

namespace vantrel {

namespace {

// Each entry is roughly a tenth larger than the one before. The valid indices are 0 to 88, so
// every index has to be clamped or checked before it is used here.
constexpr std::array<std::int32_t, 89> kStepSizes = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole 4-bit code. Bit 3 is only the sign, so the second half repeats the first:
// small magnitudes shrink the step slowly, large ones grow it fast.
constexpr std::array<std::int32_t, 16> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The predictor and index after one code, shared by encoder and decoder so
// both follow exactly the same arithmetic.
void apply_code(std::int32_t code, std::int32_t& predictor, std::int32_t& index) {
    const std::int32_t step = kStepSizes[static_cast<std::size_t>(index)];
    // The eighth of a step is added for every code and makes up for the fractions the encoder cut
    // off. With step 16, code 5 gives 2 + 16 + 4 = 22.
    std::int32_t difference = step >> 3;
    if (code & 4) difference += step;
    if (code & 2) difference += step >> 1;
    if (code & 1) difference += step >> 2;
    predictor = (code & 8) ? predictor - difference : predictor + difference;
    predictor = std::clamp(predictor, -32768, 32767);
    index = std::clamp(index + kIndexAdjust[static_cast<std::size_t>(code)], 0, ADPCM_MAX_INDEX);
}

}  // namespace

VoicePacket encode_adpcm_frame(AdpcmEncoderState& state, std::span<const std::int16_t, VOICE_FRAME_SAMPLES> frame) {
    VoicePacket packet{};
    const auto first = static_cast<std::uint16_t>(frame[0]);
    packet[0] = static_cast<std::uint8_t>(first);
    packet[1] = static_cast<std::uint8_t>(first >> 8);
    // Brings the caller's index into range before it is both written to the packet and used for
    // the table; the decoder refuses a larger one.
    std::int32_t index = std::clamp(state.index, 0, ADPCM_MAX_INDEX);
    packet[2] = static_cast<std::uint8_t>(index);
    std::int32_t predictor = frame[0];
    for (std::size_t k = 1; k < VOICE_FRAME_SAMPLES; ++k) {
        const std::int32_t step = kStepSizes[static_cast<std::size_t>(index)];
        // Measured from the reconstructed value and not from the previous true sample, so coding
        // errors do not pile up. With predictor 0, index 0 (step 7) and sample 10: 10 ≥ 7 sets bit
        // 4 and leaves 3, 3 ≥ 3 sets bit 2 and leaves 0. Code 6 moves the predictor to 10 and the
        // index to 6.
        std::int32_t d = frame[k] - predictor;
        std::int32_t code = 0;
        if (d < 0) {
            code = 8;
            d = -d;
        }
        if (d >= step) {
            code |= 4;
            d -= step;
        }
        if (d >= (step >> 1)) {
            code |= 2;
            d -= step >> 1;
        }
        if (d >= (step >> 2)) code |= 1;
        apply_code(code, predictor, index);
        std::uint8_t& byte = packet[3 + (k - 1) / 2];
        // Odd k assigns the byte and even k adds the high nibble, so the order matters. Samples 1
        // and 2 share byte 3; sample 319 sits alone in byte 162, whose high nibble stays 0.
        byte = (k % 2 == 1) ? static_cast<std::uint8_t>(code) : static_cast<std::uint8_t>(byte | (code << 4));
    }
    state.predictor = predictor;
    state.index = index;
    return packet;
}

std::optional<VoiceFrame> decode_adpcm_frame(std::span<const std::uint8_t> payload) {
    // The length is tested first, so payload[2] is read only when it exists. The index check keeps
    // the first table lookup in bounds.
    if (payload.size() != VOICE_PACKET_BYTES || payload[2] > ADPCM_MAX_INDEX) return std::nullopt;
    VoiceFrame out{};
    out[0] = static_cast<std::int16_t>(static_cast<std::uint16_t>(payload[0] | (payload[1] << 8)));
    std::int32_t predictor = out[0];
    std::int32_t index = payload[2];
    for (std::size_t k = 1; k < VOICE_FRAME_SAMPLES; ++k) {
        const std::uint8_t byte = payload[3 + (k - 1) / 2];
        const std::int32_t code = (k % 2 == 1) ? (byte & 0x0F) : (byte >> 4);
        apply_code(code, predictor, index);
        out[k] = static_cast<std::int16_t>(predictor);
    }
    return out;
}

}  // namespace vantrel
