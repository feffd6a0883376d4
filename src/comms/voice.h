// The voice packet: one 20 ms frame of 16 kHz mono i16 as IMA ADPCM (the
// IMA/DVI 4-bit code with its standard step and index tables). Each packet
// carries its first sample and the step index it starts from, so every
// packet decodes on its own and a lost one costs only its 20 ms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "comms/audio.h"

namespace vantrel {

// First sample (i16 LE), step index (u8), then 160 bytes holding the codes
// of samples 1 … 319, the earlier sample in the low nibble.
inline constexpr std::size_t VOICE_PACKET_BYTES = 163;
inline constexpr int ADPCM_MAX_INDEX = 88;

using VoicePacket = std::array<std::uint8_t, VOICE_PACKET_BYTES>;
using VoiceFrame = std::array<std::int16_t, VOICE_FRAME_SAMPLES>;

// The encoder's state for one call: the step index carries over from packet
// to packet; the predictor restarts at each packet's first sample (it keeps
// the last value computed only as a record).
struct AdpcmEncoderState {
    std::int32_t predictor = 0;
    std::int32_t index = 0;
};

VoicePacket encode_adpcm_frame(AdpcmEncoderState& state, std::span<const std::int16_t, VOICE_FRAME_SAMPLES> frame);

// The 320 samples of a packet; nothing unless it is exactly
// VOICE_PACKET_BYTES long and its step index is at most ADPCM_MAX_INDEX.
std::optional<VoiceFrame> decode_adpcm_frame(std::span<const std::uint8_t> payload);

}  // namespace vantrel
