// The sound device of the tests' second run under Wine: ALSA, through
// ALSA_CONFIG_PATH, gives Wine a microphone that reads a raw file and
// speakers that write one, in the configuration's folder.
#pragma once

#ifdef _WIN32
#include <optional>
#include <string>

namespace vantrel::testing {

// The folder of the configuration as a Unix path; nothing without one.
std::optional<std::string> sound_folder_unix();
// A Unix path as Wine shows it (Z: is the root).
std::string windows_path(const std::string& unix_path);
// Writes the configuration and the microphone's input (4 s of a 1 kHz tone
// at half scale on channel 0, 48 kHz stereo float32, with a constant on
// channel 1). Every test of the run writes the same, so whichever runs
// first gives ALSA what the others expect. False when a write failed.
bool write_sound_files(const std::string& folder_unix);

}  // namespace vantrel::testing
#endif
