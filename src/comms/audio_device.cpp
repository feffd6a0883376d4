// The device backend's workers: one thread per direction, a start report
// waited for with a bound, and the order in which they are replaced and
// stopped. The streams themselves come from AudioDevices.
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "comms/audio.h"
#include "ground/console.h"

namespace vantrel {

namespace {

// A running device thread and the flag that ends it. Destroying a Worker sets the flag and then
// waits for the thread, so it blocks until the stream's loop has seen the flag; stop must not be
// null by then.
struct Worker {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
    std::shared_ptr<PlaybackQueue> queue;  // speakers only
    ~Worker() {
        stop->store(true);
        if (thread.joinable()) thread.join();
    }
};

// std::thread throws when the system cannot create a thread. Nullopt lets the callers turn that
// into a Status.
template <class Body>
std::optional<std::thread> start_device_thread(Body&& body) {
    try {
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

class DeviceAudio final : public AudioBackend {
public:
    DeviceAudio(std::shared_ptr<AudioDevices> devices, std::chrono::milliseconds wait)
        : devices_(std::move(devices)), wait_(wait) {}

    // The inner block releases the speaker lock before the microphone lock is taken. No method
    // holds both, so the two cannot deadlock against each other.
    ~DeviceAudio() override {
        {
            std::lock_guard lock(speaker_mutex_);
            speaker_.reset();
        }
        std::lock_guard lock(mic_mutex_);
        mic_.reset();
    }

    // The two starts wait one after the other, so with a wait of 3 s this can block for about 6 s,
    // plus the time to join older workers.
    Status start(VoiceSink sink) override {
        if (auto st = start_speakers(); !st) write_stderr("κλήση: " + st.error().text + "\n");
        return start_microphone(std::move(sink));
    }

    // The lock keeps the worker, its rate and the reused buffer together while start or stop swaps
    // them. A play during such a swap waits until the old thread is joined.
    void play(std::span<const std::int16_t> samples) override {
        std::lock_guard lock(speaker_mutex_);
        if (!speaker_ || samples.empty()) return;
        convert_for_playback(samples, output_rate_, converted_);
        speaker_->queue->append(converted_);
    }

    void stop() override {
        {
            std::lock_guard lock(mic_mutex_);
            mic_.reset();
        }
        std::lock_guard lock(speaker_mutex_);
        speaker_.reset();
    }

private:
    Status start_speakers() {
        // The flag and the promise are shared with the thread, and the lambda captures devices_ by
        // value and not this: after a timeout the thread is detached and may outlive both this
        // call and the object.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto report = std::make_shared<std::promise<Result<SpeakerReady>>>();
        auto ready = report->get_future();
        auto thread = start_device_thread([devices = devices_, stop, report] {
            // A promise takes one value only; a second report would throw inside the device
            // thread.
            devices->run_speakers(*stop, [&](Result<SpeakerReady> r) { report->set_value(std::move(r)); });
        });
        if (!thread) return fail(ErrorKind::Other, "δεν ξεκίνησε νήμα");
        if (ready.wait_for(wait_) != std::future_status::ready) {
            stop->store(true);
            thread->detach();  // it ends by itself once it sees the flag
            return fail(ErrorKind::TimedOut, "τα ηχεία δεν απάντησαν");
        }
        auto result = ready.get();
        if (!result || !result->queue) {
            thread->detach();  // it has ended after its report
            return result ? fail(ErrorKind::Other, "τα ηχεία δεν απάντησαν") : fail(result.error());
        }
        auto worker = std::make_unique<Worker>();
        worker->stop = stop;
        worker->thread = std::move(*thread);
        worker->queue = result->queue;
        // The new stream is already running here. The old one is joined under the lock, so play
        // meets either the old queue with its rate or the new queue with its own.
        std::lock_guard lock(speaker_mutex_);
        speaker_.reset();  // the old worker is stopped and joined first
        speaker_ = std::move(worker);
        output_rate_ = result->rate;
        // Room for 40 ms, two voice frames: 1920 samples at 48000 Hz.
        converted_.reserve(static_cast<std::size_t>(output_rate_) / 25);
        return {};
    }

    Status start_microphone(VoiceSink sink) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto report = std::make_shared<std::promise<Status>>();
        auto ready = report->get_future();
        // The sink moves into the thread and runs there, possibly before start has returned. It
        // must not call stop, or the thread would have to join itself.
        auto thread = start_device_thread([devices = devices_, stop, report, sink = std::move(sink)] {
            devices->run_microphone(*stop, [&](Status st) { report->set_value(std::move(st)); }, sink);
        });
        if (!thread) return fail(ErrorKind::Other, "δεν ξεκίνησε νήμα");
        if (ready.wait_for(wait_) != std::future_status::ready) {
            stop->store(true);
            thread->detach();
            return fail(ErrorKind::TimedOut, "Το μικρόφωνο δεν απάντησε");
        }
        auto result = ready.get();
        if (!result) {
            // A stream returns right after it reports an error, so this join is short.
            thread->join();
            return fail(result.error());
        }
        auto worker = std::make_unique<Worker>();
        worker->stop = stop;
        worker->thread = std::move(*thread);
        std::lock_guard lock(mic_mutex_);
        // Until the old worker is joined here, the old and the new microphone may both deliver
        // frames.
        mic_.reset();
        mic_ = std::move(worker);
        return {};
    }

    std::shared_ptr<AudioDevices> devices_;
    std::chrono::milliseconds wait_;

    // Guards speaker_, output_rate_ and converted_.
    std::mutex speaker_mutex_;
    std::unique_ptr<Worker> speaker_;
    std::uint32_t output_rate_ = 0;
    std::vector<float> converted_;  // reused by play under the speaker lock

    // Guards mic_ alone, so stopping the microphone does not hold up play.
    std::mutex mic_mutex_;
    std::unique_ptr<Worker> mic_;
};

}  // namespace

std::shared_ptr<AudioBackend> make_device_audio(std::shared_ptr<AudioDevices> devices,
                                                std::chrono::milliseconds report_wait) {
    return std::make_shared<DeviceAudio>(std::move(devices), report_wait);
}

std::shared_ptr<AudioBackend> make_device_audio() {
    return make_device_audio(system_audio_devices(), std::chrono::milliseconds(3000));
}

}  // namespace vantrel
