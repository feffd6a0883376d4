/*
 * Converts call audio in both directions. Captured blocks go through CaptureConverter, which picks
 * one channel, brings it to 16 kHz with VoiceResampler and hands fixed frames to a sink. Received
 * voice goes through convert_for_playback into PlaybackQueue, from which render fills the speaker
 * buffers. The converter and resampler carry state from block to block without a lock, so each
 * stream needs its own instance, used by one thread at a time. The queue has a mutex, so filling
 * and draining may happen on different threads.
 */
#include "comms/audio.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

Status NullAudio::start(VoiceSink) {
    return fail(ErrorKind::Unsupported, "ο ήχος του υπολογιστή δεν μπορεί να καταγραφεί");
}

VoiceResampler::VoiceResampler(std::uint32_t input_rate)
    : filter_on_(input_rate > VOICE_RATE), step_(static_cast<double>(input_rate) / VOICE_RATE) {
    // A 7.2 kHz corner keeps speech and removes what would fold back below 8 kHz;
    // computed in single precision as the constant -2π·7200 over the rate.
    if (filter_on_) w_ = 1.0f - std::exp(-45238.934f / static_cast<float>(input_rate));
    filtered_.reserve(4096);
}

void VoiceResampler::resample_to_16k(std::span<const float> x, std::vector<float>& out) {
    const std::size_t n = x.size();
    if (n == 0) return;
    filtered_.resize(n);
    if (filter_on_) {
        // Two one-pole stages in a row fall off more steeply than one. Their states carry over, so
        // a block edge leaves no jump. At 48000 Hz w_ is about 0.61.
        for (std::size_t k = 0; k < n; ++k) {
            s1_ += w_ * (x[k] - s1_);
            s2_ += w_ * (s1_ - s2_);
            filtered_[k] = s2_;
        }
    } else {
        std::copy(x.begin(), x.end(), filtered_.begin());
    }
    // t counts input samples from the start of this block, and what is left past the end moves
    // into the next one. At 48000 Hz the step is 3: a block of 4 samples gives outputs at 0 and 3,
    // t ends at 6, and the next block starts at position 2.
    double t = position_;
    const double end = static_cast<double>(n);
    while (t < end) {
        const auto i = static_cast<std::size_t>(t);
        const double f = t - static_cast<double>(i);
        // Output at t lies between samples i - 1 and i. For i = 0 the left neighbour is the last
        // sample of the previous block, or 0 at the start of the stream.
        const float before = i == 0 ? last_ : filtered_[i - 1];
        out.push_back(static_cast<float>((1.0 - f) * before + f * filtered_[i]));
        t += step_;
    }
    position_ = t - end;
    last_ = filtered_[n - 1];
}

// Zero channels count as one, because push_as divides by this number.
CaptureConverter::CaptureConverter(std::uint32_t input_rate, std::uint16_t channels)
    : channels_(channels == 0 ? 1 : channels), resampler_(input_rate) {
    mono_.reserve(4096);
    resampled_.reserve(4096);
    frames_.reserve(1280);
}

template <class T, class Convert>
void CaptureConverter::push_as(std::span<const T> interleaved, Convert convert, const VoiceSink& sink) {
    // The integer division leaves out an incomplete frame at the end of the block.
    const std::size_t frames = interleaved.size() / channels_;
    mono_.resize(frames);
    for (std::size_t k = 0; k < frames; ++k) mono_[k] = convert(interleaved[k * channels_]);
    resampled_.clear();
    resampler_.resample_to_16k(mono_, resampled_);
    for (float v : resampled_) {
        // The clamp to ±1 comes first, so ±1.5 gives ±32767, never -32768.
        const float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
        frames_.push_back(static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f)));
    }
    // Whole frames go out and the rest waits for the next push: 100 samples left over plus 300 new
    // ones give one frame of 320 and leave 80. With an empty sink the frames are still used up, so
    // nothing piles up. The span points into frames_, so a sink must copy what it wants to keep.
    std::size_t used = 0;
    while (frames_.size() - used >= VOICE_FRAME_SAMPLES) {
        if (sink) sink(std::span<const std::int16_t>(frames_.data() + used, VOICE_FRAME_SAMPLES));
        used += VOICE_FRAME_SAMPLES;
    }
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(used));
}

void CaptureConverter::push(std::span<const std::int16_t> interleaved, const VoiceSink& sink) {
    push_as(interleaved, [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; }, sink);
}

void CaptureConverter::push(std::span<const std::uint16_t> interleaved, const VoiceSink& sink) {
    // Unsigned samples rest at 32768, which becomes 0.0; 0 becomes -1.0.
    push_as(interleaved, [](std::uint16_t s) { return (static_cast<float>(s) - 32768.0f) / 32768.0f; }, sink);
}

void CaptureConverter::push(std::span<const float> interleaved, const VoiceSink& sink) {
    push_as(interleaved, [](float s) { return s; }, sink);
}

void convert_for_playback(std::span<const std::int16_t> in, std::uint32_t output_rate, std::vector<float>& out) {
    out.clear();
    const std::size_t c = in.size();
    if (c == 0 || output_rate == 0) return;
    if (output_rate == VOICE_RATE) {
        for (std::int16_t s : in) out.push_back(static_cast<float>(s) / 32768.0f);
        return;
    }
    // Rounds down: 320 samples give 960 at 48000 Hz and 882 at 44100 Hz. The product is taken in
    // 64 bits so that a long block does not overflow.
    const std::uint64_t m = static_cast<std::uint64_t>(c) * output_rate / VOICE_RATE;
    const double ratio = static_cast<double>(VOICE_RATE) / output_rate;
    for (std::uint64_t k = 0; k < m; ++k) {
        const double t = static_cast<double>(k) * ratio;
        // The last input sample has no right neighbour, so it is held. From 320 samples at 48000
        // Hz, output 959 lies at about 319.67 and uses sample 319 on both sides.
        const std::size_t i = std::min(static_cast<std::size_t>(t), c - 1);
        const auto f = static_cast<float>(t - static_cast<double>(i));
        const float next = static_cast<float>(in[std::min(i + 1, c - 1)]) / 32768.0f;
        const float here = static_cast<float>(in[i]) / 32768.0f;
        out.push_back(next * f + here * (1.0f - f));
    }
}

// 48000 Hz gives 14400 samples. The minimum of 1 keeps the modulo by the ring size valid at a rate
// of 0.
PlaybackQueue::PlaybackQueue(std::uint32_t output_rate)
    : ring_(std::max<std::size_t>(1, static_cast<std::size_t>(output_rate) * PLAYBACK_QUEUE_MS / 1000)) {}

void PlaybackQueue::append(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    const std::size_t cap = ring_.size();
    // Only the newest `cap` samples can survive the append.
    if (samples.size() >= cap) {
        samples = samples.subspan(samples.size() - cap);
        std::copy(samples.begin(), samples.end(), ring_.begin());
        head_ = 0;
        count_ = cap;
        return;
    }
    for (float v : samples) {
        if (count_ == cap) {
            head_ = (head_ + 1) % cap;  // the oldest goes
            --count_;
        }
        ring_[(head_ + count_) % cap] = v;
        ++count_;
    }
}

// The caller must hold mutex_, which cannot be locked twice by one thread.
float PlaybackQueue::pop_locked() {
    if (count_ == 0) return 0.0f;
    const float v = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return v;
}

std::size_t PlaybackQueue::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

template <class T, class Convert>
void PlaybackQueue::render_as(std::span<T> out, std::uint16_t channels, Convert convert) {
    const std::size_t ch = channels == 0 ? 1 : channels;
    std::lock_guard lock(mutex_);
    // An incomplete frame at the end of out is left unwritten. The lock is held for the whole
    // buffer, so an append falls before or after it, not in the middle.
    for (std::size_t frame = 0; frame + ch <= out.size(); frame += ch) {
        const T v = convert(pop_locked());
        for (std::size_t c = 0; c < ch; ++c) out[frame + c] = v;
    }
}

// 1.0 scales to 32768, one too many for i16, and is clamped to 32767; -1.0 gives exactly -32768.
std::int16_t render_sample_i16(float v) {
    return static_cast<std::int16_t>(std::clamp(v * 32768.0f, -32768.0f, 32767.0f));
}

std::uint16_t render_sample_u16(float v) {
    // Flipping the top bit adds 32768: -32768 becomes 0, 0 becomes 32768 and 32767 becomes 65535.
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(render_sample_i16(v)) ^ 0x8000u);
}

void PlaybackQueue::render(std::span<float> out, std::uint16_t channels) {
    render_as(out, channels, [](float v) { return v; });
}

void PlaybackQueue::render(std::span<std::int16_t> out, std::uint16_t channels) {
    render_as(out, channels, render_sample_i16);
}

void PlaybackQueue::render(std::span<std::uint16_t> out, std::uint16_t channels) {
    render_as(out, channels, render_sample_u16);
}

}  // namespace vantrel
