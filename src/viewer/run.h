// The whole life of a viewer process: connect, the window, the receive and
// keep-alive threads, the message loop and the orderly end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "comms/call.h"
#include "ground/error.h"
#include "viewer/askcode.h"
#include "viewer/connect.h"
#include "viewer/password_loop.h"

namespace vantrel {

// The Hello request byte for a value of KIVRA_OPEN, compared exactly:
// "files", "chat" and "call" choose those sessions, anything else (or
// nothing) the screen. H.264 is offered by with_h264_offer.
std::uint8_t request_byte_for_open(const std::optional<std::string>& open);

// `request` with 0x02 added when H.264 is wanted and `probe`, run on a
// thread of its own and waited for, says a decoder can be made. Unwanted:
// the probe does not run.
std::uint8_t with_h264_offer(std::uint8_t request, bool h264_wanted, const std::function<bool()>& probe);

// How the target is named in failure texts: the formatted device ID when
// the target is one, else the target as typed.
std::string target_label(const std::string& target);

// "Αποτυχία σύνδεσης στο {}:\n{}{}" with the label, the error's text and,
// for a blocked local network when connecting by address, the VPN hint.
std::string connection_failure_text(const std::string& label, const Error& error, bool by_id);

// The question after a proof the host took as its permanent password.
std::string remember_question(const std::string& formatted_id);

// Window size for a session: 1280 x 760 with a screen, 860 x 460 without.
struct ViewerWindowSize {
    int width = 0;
    int height = 0;
};
ViewerWindowSize viewer_window_size(bool non_screen);

// What the window does first for a value of KIVRA_OPEN (compared exactly):
// "files" shows the chat window and then the file picker, "chat" the chat
// window, "call" starts the call half a second later; anything else nothing.
enum class OpenStep : std::uint8_t { ShowChat, PickFile, StartCall };
std::vector<OpenStep> open_steps(const std::optional<std::string>& open);

// The orderly end once the window is gone: a call still ringing or running
// ends with HangUp, the call state is finished (`call` may be none), then
// Bye is sent and the socket shut down, in that order. Returns the text of
// the box to show ("Αποσύνδεση: {}") when the session ended with a reason;
// a window closed by the user shows nothing.
std::optional<std::string> close_viewer_session(const std::optional<std::string>& end_reason,
                                                const std::shared_ptr<CallState>& call,
                                                const std::function<void(const Message&)>& send,
                                                const std::function<void()>& shut_down);

// What a test replaces: the boxes, the prompt, the wait on a pausing host
// and the connection's waits.
struct ViewerRunOptions {
    std::function<void(const std::string&)> error_box;  // empty: the ownerless error box
    // empty: the password prompt window
    std::function<PromptResult(const std::string& label, CodeKind kind, const std::string& note)> ask_code;
    std::function<bool(const std::string& question)> ask_yes_no;  // empty: the ownerless Yes/No box
    // Shows `status` for `pause` before the next attempt; false when the
    // user gave up. Empty: a small status window.
    std::function<bool(const std::string& status, std::chrono::milliseconds pause)> wait;
    ViewerTimeouts timeouts;
    LoopTiming loop_timing;
};

// Connects to `target` with `password` (none or empty: the saved password
// of a device ID, else none), asks for a password as long as the host wants
// one, offers to remember a permanent password, shows the viewer window and
// returns when it is closed. A cancelled prompt ends it quietly, without an
// error. An error it returns has been shown in an error box already, except
// a failure to create the window. Windows
// only; natively it fails at once.
Status run_viewer(const std::string& target, const std::optional<std::string>& password,
                  const ViewerRunOptions& options = {});

}  // namespace vantrel
