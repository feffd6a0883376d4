// Native stand-in: this build has no sound devices, so the device backend
// behaves as a computer without a microphone or speakers.
#include "comms/audio.h"
#include "ground/console.h"

namespace vantrel {

namespace {

class NoDeviceAudio final : public AudioBackend {
public:
    Status start(VoiceSink) override {
        write_stderr("κλήση: δεν βρέθηκαν ηχεία\n");
        return fail(ErrorKind::NotFound, "Δεν βρέθηκε μικρόφωνο");
    }
    void play(std::span<const std::int16_t>) override {}
    void stop() override {}
};

}  // namespace

std::shared_ptr<AudioBackend> make_device_audio() { return std::make_shared<NoDeviceAudio>(); }

}  // namespace vantrel
