// Audio for calls: the backend interface, the do-nothing backend, and the
// portable halves of the device backend — the conversion of captured audio
// to 16 kHz voice frames and of received voice to the speakers' rate through
// a short queue. The Windows device threads live in audio_win.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ground/error.h"

namespace vantrel {

// Voice is mono i16 at 16,000 samples per second in frames of 20 ms.
inline constexpr std::uint32_t VOICE_RATE = 16000;
inline constexpr std::size_t VOICE_FRAME_SAMPLES = 320;
// The playback queue never holds more than this much audio after a play.
inline constexpr std::uint32_t PLAYBACK_QUEUE_MS = 300;

// Receives each captured frame of exactly VOICE_FRAME_SAMPLES samples.
using VoiceSink = std::function<void(std::span<const std::int16_t> frame)>;

// A microphone and speakers (or a source of sound) that a call uses.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Starts capture into `sink` (and output, where the backend has one);
    // the error text when the capture side cannot start.
    virtual Status start(VoiceSink sink) = 0;
    // Plays a block of 16 kHz samples; nothing when output is not running.
    virtual void play(std::span<const std::int16_t> samples) = 0;
    // Stops capture first, then output. Safe to call when not started.
    virtual void stop() = 0;
};

// Produces nothing and plays nothing. It stands for the host computer's own
// sound, which no role of the program captures: its start fails, so nobody
// is told that sound is shared while nothing is sent.
class NullAudio final : public AudioBackend {
public:
    Status start(VoiceSink sink) override;
    void play(std::span<const std::int16_t>) override {}
    void stop() override {}
};

// Sample formats the device streams may use; any other is refused.
enum class SampleFormat : std::uint8_t { I16, U16, F32 };

// Low-pass filter (above 16 kHz input) and linear interpolation down or up
// to 16 kHz. State carries from block to block; the output lags the input
// by one input sample.
class VoiceResampler {
public:
    explicit VoiceResampler(std::uint32_t input_rate);
    // Appends the 16 kHz samples of block `x` to `out` (nothing for an empty block).
    void resample_to_16k(std::span<const float> x, std::vector<float>& out);

    bool filtering() const { return filter_on_; }
    double step() const { return step_; }

private:
    bool filter_on_;
    float w_ = 0.0f;
    float s1_ = 0.0f;
    float s2_ = 0.0f;
    double step_;
    double position_ = 0.0;
    float last_ = 0.0f;
    std::vector<float> filtered_;
};

// The whole capture path of one microphone stream: channel 0 of each frame,
// resampled to 16 kHz, scaled to i16 and cut into frames for the sink. Its
// buffers are reused, so a steady stream allocates nothing per callback.
class CaptureConverter {
public:
    CaptureConverter(std::uint32_t input_rate, std::uint16_t channels);
    void push(std::span<const std::int16_t> interleaved, const VoiceSink& sink);
    void push(std::span<const std::uint16_t> interleaved, const VoiceSink& sink);
    void push(std::span<const float> interleaved, const VoiceSink& sink);

private:
    template <class T, class Convert>
    void push_as(std::span<const T> interleaved, Convert convert, const VoiceSink& sink);

    std::size_t channels_;
    VoiceResampler resampler_;
    std::vector<float> mono_;
    std::vector<float> resampled_;
    std::vector<std::int16_t> frames_;
};

// 16 kHz samples converted to `output_rate` floats in −1 … 1, each block on
// its own; a block too short for one output sample gives nothing. `out` is
// replaced.
void convert_for_playback(std::span<const std::int16_t> in, std::uint32_t output_rate, std::vector<float>& out);

// The first-in-first-out queue between play and the speaker callback, at
// the output rate, bounded to PLAYBACK_QUEUE_MS of audio (the oldest is
// dropped), so the delay stays bounded. Its storage is fixed at construction.
class PlaybackQueue {
public:
    explicit PlaybackQueue(std::uint32_t output_rate);
    void append(std::span<const float> samples);
    // One sample per frame of `out` (silence when empty), written to every channel.
    void render(std::span<float> out, std::uint16_t channels);
    void render(std::span<std::int16_t> out, std::uint16_t channels);
    void render(std::span<std::uint16_t> out, std::uint16_t channels);

    std::size_t size() const;
    std::size_t limit() const { return ring_.size(); }

private:
    float pop_locked();
    template <class T, class Convert>
    void render_as(std::span<T> out, std::uint16_t channels, Convert convert);

    mutable std::mutex mutex_;
    std::vector<float> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// What the device backend needs of the system. Each call runs one stream on
// the calling thread (a device thread of the backend): it opens the stream,
// reports exactly once (the speakers with their rate and the queue they
// drain), and on success runs it until `stop` is set; after an error report
// it returns at once.
struct SpeakerReady {
    std::uint32_t rate = 0;
    std::shared_ptr<PlaybackQueue> queue;
};
class AudioDevices {
public:
    virtual ~AudioDevices() = default;
    virtual void run_speakers(const std::atomic<bool>& stop,
                              const std::function<void(Result<SpeakerReady>)>& report) = 0;
    virtual void run_microphone(const std::atomic<bool>& stop, const std::function<void(Status)>& report,
                                const VoiceSink& sink) = 0;
};

// The system's default endpoints (the audio session API; natively none).
std::shared_ptr<AudioDevices> system_audio_devices();

// The microphone and speakers of a call over `devices`, each on a thread of
// its own that must report within `report_wait`. Capture failures fail the
// start; speaker failures are only written to standard error ("κλήση: …")
// and leave play doing nothing. The microphone stops before the speakers;
// when the last reference goes, the speakers stop and then the microphone.
std::shared_ptr<AudioBackend> make_device_audio(std::shared_ptr<AudioDevices> devices,
                                                std::chrono::milliseconds report_wait);
// The system's devices with the 3 s start report.
std::shared_ptr<AudioBackend> make_device_audio();

// The float sample as the i16 and u16 that a speaker stream takes.
std::int16_t render_sample_i16(float v);
std::uint16_t render_sample_u16(float v);

}  // namespace vantrel
