// Process-wide values the host's receive thread writes for the pointer
// drawing: whether to highlight the pointer and when the viewer last moved or
// clicked the remote mouse.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vantrel {

// Written by the host's receive thread, read by the pointer drawing; single
// words, no lock.
// Draw the pointer enlarged inside a ring (the viewer's PointerHighlight).
inline std::atomic<bool> pointer_highlight{false};
// 0 = never; else whole milliseconds from input_clock_start() to the
// viewer's last injected pointer move or mouse button, plus 1.
inline std::atomic<std::uint64_t> last_remote_input{0};

// The instant taken once per process, on first use.
std::chrono::steady_clock::time_point input_clock_start();

// Whole milliseconds from input_clock_start() to `now`, plus 1: the value to
// store in last_remote_input for input injected at `now` (never 0).
std::uint64_t remote_input_stamp(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// How long an arrow stays after the viewer's last pointer input.
inline constexpr std::uint64_t kRemoteInputRecentMs = 4000;

// True when `last` (a last_remote_input value) lies less than 4 s before
// `now_stamp` (remote_input_stamp of now); a stamp later than now counts as 0 s.
bool remote_input_recent(std::uint64_t last, std::uint64_t now_stamp);

}  // namespace vantrel
