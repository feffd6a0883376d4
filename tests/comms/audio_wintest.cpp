// The device backend over the real audio session API under Wine. Without
// ALSA_CONFIG_PATH the test machine has no sound device at all; with it (a
// second run of these tests, see tests/CMakeLists.txt) ALSA gives Wine a
// microphone that reads a raw file and speakers that write one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "comms/audio.h"
#include "comms/sound_device_support.h"
#include "ground/files.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `done`.
template <class F>
bool wait_for(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(DeviceAudio, WithoutDevicesTheStartFailsWithTheMicrophoneText) {
    if (testing::sound_folder_unix()) GTEST_SKIP() << "this run has a sound device";
    auto audio = make_device_audio();
    int frames = 0;
    const auto st = audio->start([&](std::span<const std::int16_t>) { ++frames; });
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text, "Δεν βρέθηκε μικρόφωνο");
    audio->play(std::vector<std::int16_t>(320, 1000));  // no speakers: nothing happens
    audio->stop();
    EXPECT_EQ(frames, 0);
}

class DeviceAudioWithFiles : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = testing::sound_folder_unix();
        if (!dir) GTEST_SKIP() << "no ALSA configuration for this run";
        unix_dir_ = *dir;
        dir_ = testing::windows_path(*dir);
    }
    std::string unix_dir_;
    std::string dir_;
};

// The configuration and the microphone's input are written before the first
// audio call of the process, which is when ALSA reads them. The capture
// file is 48 kHz stereo float32, the mix format Wine reports here.
TEST_F(DeviceAudioWithFiles, ToneComesThroughTheCaptureAndVoiceReachesTheSpeakers) {
    ASSERT_TRUE(testing::write_sound_files(unix_dir_));

    auto audio = make_device_audio();
    std::mutex m;
    std::vector<std::vector<std::int16_t>> frames;
    const auto st = audio->start([&](std::span<const std::int16_t> f) {
        std::lock_guard lock(m);
        frames.emplace_back(f.begin(), f.end());
    });
    ASSERT_TRUE(st.has_value()) << st.error().text;

    std::vector<std::int16_t> voice(320);
    for (std::size_t i = 0; i < voice.size(); ++i)
        voice[i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 500 * double(i) / 16000));
    for (int i = 0; i < 25; ++i) {
        audio->play(voice);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(wait_for([&] { std::lock_guard lock(m); return frames.size() >= 20; }, 5s));
    audio->stop();

    std::lock_guard lock(m);
    ASSERT_GE(frames.size(), 20u);
    for (const auto& f : frames) ASSERT_EQ(f.size(), VOICE_FRAME_SAMPLES);
    // A later frame: the filters have settled. 1 kHz at 16 kHz is 40 sign
    // changes in 320 samples; the level stays within 1 dB of the input's.
    const auto& f = frames[10];
    double sum = 0;
    int crossings = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        sum += double(f[i]) * f[i];
        if (i > 0 && (f[i] < 0) != (f[i - 1] < 0)) ++crossings;
    }
    const double level_db = 20 * std::log10(std::sqrt(sum / 320) / (0.5 / std::sqrt(2.0) * 32767));
    EXPECT_LT(std::abs(level_db), 1.0) << level_db;
    EXPECT_NEAR(crossings, 40, 2);

    // The speakers got the voice at their own rate, the same on both channels.
    auto played = read_file(join_path(dir_, "out.raw"));
    ASSERT_TRUE(played.has_value());
    const std::size_t samples = played->size() / 4;
    ASSERT_GE(samples, 2 * 960u);
    const float* out = reinterpret_cast<const float*>(played->data());
    float peak = 0;
    for (std::size_t i = 0; i + 1 < samples; i += 2) {
        EXPECT_EQ(out[i], out[i + 1]) << i;
        peak = std::max(peak, std::abs(out[i]));
        if (out[i] != out[i + 1]) break;
    }
    EXPECT_NEAR(peak, 16000.0f / 32768, 0.02f);
}

}  // namespace
}  // namespace vantrel
