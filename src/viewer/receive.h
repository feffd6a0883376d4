// The viewer's receive thread: reads everything the host sends, decodes the
// screen into the shared picture, routes the other kinds to their owners,
// acknowledges frames and keeps the status line up to date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "comms/call.h"
#include "transport/secure.h"
#include "viewer/state.h"

namespace vantrel {

// The receive loop reads the channel through a buffer of this size, so the
// many small frames of a tile update cost one channel read, not one each.
inline constexpr std::size_t SESSION_BUFFER_SIZE = 0x80000;

inline constexpr const char* HOST_CLOSED_TEXT = "ο host έκλεισε τη σύνδεση";

// Runs until the stream ends or fails, or the host sends Bye or something
// the viewer refuses; then stores the reason as end_reason, posts Close and
// lets the file seam close its files. `shared.events` must be set.
void viewer_receive_loop(ViewerShared& shared, SecureReader reader, const std::string& host_label,
                         bool frames_shown_wanted, std::uint8_t codec);

// The same loop over any byte stream of session frames and any sender:
// viewer_receive_loop is this over the channel and viewer_send. Used where
// the channel is not wanted (measuring its cost, fuzzing the loop).
using SessionRead = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;  // 0 only at the end
using SessionSend = std::function<Status(const Message&)>;
void viewer_receive_loop_over(ViewerShared& shared, SessionRead read, SessionSend send,
                              const std::string& host_label, bool frames_shown_wanted, std::uint8_t codec);

// Starts the loop on a thread of its own that is never joined: `shared`
// must outlive it (the program never frees it).
void start_viewer_receive_thread(ViewerShared& shared, SecureReader reader, std::string host_label,
                                 bool frames_shown_wanted, std::uint8_t codec);

// "Καλεί… · " while ringing, "Σε κλήση 1:05 · " in a call, else "".
std::string call_status_prefix(const CallStatus& status);

}  // namespace vantrel
