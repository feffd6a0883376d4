/*
 * Runs the workers behind make_device_audio against fake devices, so starting, stopping, replacing
 * and failing can be checked without sound hardware. Each test sets how the two fake streams
 * behave and hands them over; the audio object then calls their run methods with a stop flag and a
 * report callback. What the streams did is read back from a log guarded by a mutex and compared
 * entry by entry. The behaviour fields must be set before start, because the run methods read them
 * without the lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "comms/audio.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Works reports success and runs until stopped, Fails reports an error and returns at once, and
// Silent runs but never reports, so start can only notice it by its time limit.
enum class Behaviour { Works, Fails, Silent };

// Streams that do what each test tells them, and a log of what ran when.
class FakeDevices final : public AudioDevices {
public:
    Behaviour speakers = Behaviour::Works;
    Behaviour microphone = Behaviour::Works;
    std::uint32_t rate = 48000;

    void run_speakers(const std::atomic<bool>& stop, const std::function<void(Result<SpeakerReady>)>& report) override {
        // A failed stream returns before note, so it leaves neither a "runs" nor a "stopped"
        // entry.
        if (speakers == Behaviour::Fails) return report(fail(ErrorKind::NotFound, "δεν βρέθηκαν ηχεία"));
        note("speakers runs");
        if (speakers == Behaviour::Works) {
            // Stored before the report, so a test can read the queue once start has returned on
            // that report.
            queue = std::make_shared<PlaybackQueue>(rate);
            report(SpeakerReady{rate, queue});
        }
        run_until(stop, "speakers");
    }
    void run_microphone(const std::atomic<bool>& stop, const std::function<void(Status)>& report,
                        const VoiceSink& sink) override {
        if (microphone == Behaviour::Fails) return report(fail(ErrorKind::NotFound, "Δεν βρέθηκε μικρόφωνο"));
        note("microphone runs");
        if (microphone == Behaviour::Works) {
            report({});
            // Exactly one frame is delivered, after the report, which lets a test count frames and
            // expect 1.
            std::vector<std::int16_t> frame(VOICE_FRAME_SAMPLES, 7);
            sink(frame);
        }
        run_until(stop, "microphone");
    }
    std::vector<std::string> log() {
        std::lock_guard l(m);
        return entries;
    }
    std::shared_ptr<PlaybackQueue> queue;

private:
    // Both streams and the test thread use the log, so each access takes the lock.
    void note(const std::string& what) {
        std::lock_guard l(m);
        entries.push_back(what);
    }
    // The "runs" entry comes before the report, so the log's order does not
    // depend on how the threads are scheduled.
    void run_until(const std::atomic<bool>& stop, const std::string& name) {
        while (!stop.load()) std::this_thread::sleep_for(2ms);
        note(name + " stopped");
    }
    std::mutex m;
    std::vector<std::string> entries;
};

using Log = std::vector<std::string>;

TEST(DeviceAudioWorkers, StartPlayAndStopInOrder) {
    auto devices = std::make_shared<FakeDevices>();
    auto audio = make_device_audio(devices, 3s);
    std::atomic<int> frames{0};
    // The comparison adds 0 or 1, so a frame of any other length would not be counted.
    ASSERT_TRUE(audio->start([&](std::span<const std::int16_t> f) { frames += f.size() == 320; }).has_value());
    // The sink runs on the microphone's worker and may come after start has returned. The wait is
    // bounded at 500 rounds of 2 ms, about a second.
    for (int i = 0; i < 500 && frames.load() == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(frames.load(), 1);  // the microphone's frame reached the sink
    audio->play(std::vector<std::int16_t>(320, 1000));
    ASSERT_TRUE(devices->queue);
    // 320 samples in 20 ms are 16000 a second, and 48000 is three times that: 3 * 320 = 960.
    EXPECT_EQ(devices->queue->size(), 960u);  // 20 ms at the speakers' 48 kHz
    audio->stop();
    EXPECT_EQ(devices->log(), (Log{"speakers runs", "microphone runs", "microphone stopped", "speakers stopped"}));
    audio->play(std::vector<std::int16_t>(320, 1000));  // stopped: nothing
    EXPECT_EQ(devices->queue->size(), 960u);
}

TEST(DeviceAudioWorkers, SpeakersThatFailDoNotFailTheStart) {
    auto devices = std::make_shared<FakeDevices>();
    devices->speakers = Behaviour::Fails;
    auto audio = make_device_audio(devices, 3s);
    ::testing::internal::CaptureStderr();
    const auto st = audio->start([](std::span<const std::int16_t>) {});
    // The whole captured output is compared, so the speakers' error must be written once and
    // nothing else with it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "κλήση: δεν βρέθηκαν ηχεία\n");
    EXPECT_TRUE(st.has_value());
    audio->play(std::vector<std::int16_t>(320, 1));  // no speakers: nothing happens
    audio->stop();
}

TEST(DeviceAudioWorkers, MissingOrSilentDevicesGiveTheirTexts) {
    struct Case {
        Behaviour speakers, microphone;
        std::string error, stderr_text;
    };
    // An empty error means start must succeed: a microphone problem fails the start, while a
    // speaker problem only writes a line to stderr.
    const Case cases[] = {
        {Behaviour::Works, Behaviour::Fails, "Δεν βρέθηκε μικρόφωνο", ""},
        {Behaviour::Works, Behaviour::Silent, "Το μικρόφωνο δεν απάντησε", ""},
        {Behaviour::Silent, Behaviour::Works, "", "κλήση: τα ηχεία δεν απάντησαν\n"},
    };
    for (const Case& c : cases) {
        auto devices = std::make_shared<FakeDevices>();
        devices->speakers = c.speakers;
        devices->microphone = c.microphone;
        // Silent streams use up the whole limit, so it is short here.
        auto audio = make_device_audio(devices, 100ms);
        ::testing::internal::CaptureStderr();
        const auto st = audio->start([](std::span<const std::int16_t>) {});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text) << c.error;
        if (c.error.empty()) {
            EXPECT_TRUE(st.has_value());
        } else {
            ASSERT_FALSE(st.has_value());
            EXPECT_EQ(st.error().text, c.error);
        }
        audio->stop();
    }
}

TEST(DeviceAudioWorkers, ASecondStartReplacesBothWorkers) {
    auto devices = std::make_shared<FakeDevices>();
    auto audio = make_device_audio(devices, 3s);
    ASSERT_TRUE(audio->start([](std::span<const std::int16_t>) {}).has_value());
    ASSERT_TRUE(audio->start([](std::span<const std::int16_t>) {}).has_value());
    // Two entries come from the first start and four from the second, which deals with the
    // speakers completely before the microphone.
    const Log after_second = devices->log();
    // Each old worker was stopped before its new one took its place.
    EXPECT_EQ(after_second, (Log{"speakers runs", "microphone runs", "speakers runs", "speakers stopped",
                                 "microphone runs", "microphone stopped"}));
    audio.reset();  // the last reference: speakers first, then the microphone
    const Log end = devices->log();
    // Six entries so far plus two stops. The test's own pointer keeps the devices, and so the log,
    // alive after the audio object is gone.
    ASSERT_EQ(end.size(), 8u);
    EXPECT_EQ(end[6], "speakers stopped");
    EXPECT_EQ(end[7], "microphone stopped");
}

}  // namespace
}  // namespace vantrel
