/*
 * Prepares a file-backed sound device for tests under Wine: finds the folder in the environment,
 * then writes the microphone's samples and the ALSA configuration there. The configuration names
 * files by Unix path because ALSA reads it, while the writes here go through the Wine form of the
 * same folder.
 */
#include "comms/sound_device_support.h"

#ifdef _WIN32
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "ground/files.h"

namespace vantrel::testing {

std::optional<std::string> sound_folder_unix() {
    const char* conf = std::getenv("ALSA_CONFIG_PATH");
    if (!conf || !*conf) return std::nullopt;
    const std::string s = conf;
    // "/a/b/asound.conf" gives "/a/b"; a value without a slash comes back whole.
    return s.substr(0, s.rfind('/'));
}

std::string windows_path(const std::string& unix_path) {
    std::string p = "Z:" + unix_path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

bool write_sound_files(const std::string& folder) {
    std::string input;
    // 192000 frames of two 4-byte floats, 1536000 bytes, with 48 frames to each period of the
    // tone.
    for (int i = 0; i < 48000 * 4; ++i) {
        const float v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
        const float right = 0.9f;  // only channel 0 may be taken
        input.append(reinterpret_cast<const char*>(&v), 4);
        input.append(reinterpret_cast<const char*>(&right), 4);
    }
    const std::string conf =
        "pcm.!default {\n"
        "  type asym\n"
        "  playback.pcm { type file slave.pcm { type null } file \"" + folder + "/out.raw\" format \"raw\" }\n"
        "  capture.pcm { type file slave.pcm { type null } file \"/dev/null\" infile \"" + folder +
        "/in.raw\" format \"raw\" }\n"
        "}\n";
    // The configuration is written only if the input was, and false tells of either failure.
    return write_file(windows_path(folder + "/in.raw"), input).has_value() &&
           write_file(windows_path(folder + "/asound.conf"), conf).has_value();
}

}  // namespace vantrel::testing
#endif
