// Native stand-in: this build has no sound devices, so both streams report
// that their device is missing, as on a computer without them.
#include "comms/audio.h"

namespace vantrel {

namespace {

class NoAudioDevices final : public AudioDevices {
public:
    void run_speakers(const std::atomic<bool>&, const std::function<void(Result<SpeakerReady>)>& report) override {
        report(fail(ErrorKind::NotFound, "δεν βρέθηκαν ηχεία"));
    }
    void run_microphone(const std::atomic<bool>&, const std::function<void(Status)>& report,
                        const VoiceSink&) override {
        report(fail(ErrorKind::NotFound, "Δεν βρέθηκε μικρόφωνο"));
    }
};

}  // namespace

std::shared_ptr<AudioDevices> system_audio_devices() { return std::make_shared<NoAudioDevices>(); }

}  // namespace vantrel
