// What a host session hands to the parts that run beside it (the receive
// thread, the clipboard thread, the streaming loop, the capturer and the
// encoder) and the time it waits by. The program wires the real functions;
// tests put fakes in, so the session is driven natively without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/capture.h"
#include "host/limiter.h"
#include "host/session_values.h"
#include "host/session_writer.h"
#include "transport/net.h"
#include "transport/secure.h"

namespace vantrel {

struct HostState;

// Clipboard texts from the viewer, from the receive thread to the clipboard
// thread. Only the newest text matters, so it holds one. Closed until the
// session shows its screen: a text sent while closed is dropped, so a files,
// chat or call peer never reaches the local clipboard.
class ClipboardChannel {
public:
    // Keeps `text` when open (replacing an untaken one); drops it when closed.
    void send(std::string text);
    // The waiting text, if any, without blocking.
    std::optional<std::string> try_take();
    // Waits up to `timeout` for a text; nothing when none came or closed.
    std::optional<std::string> take_for(Millis timeout);
    void open();
    void close();
    bool is_open() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<std::string> text_;
    bool open_ = false;
};

// Everything the receive thread gets; it owns the reader.
struct ReceiveLoopArgs {
    SecureReader reader;
    std::string peer_label;
    std::shared_ptr<HostState> host;
    std::shared_ptr<SessionValues> values;
    std::shared_ptr<SessionWriter> writer;
    std::shared_ptr<ClipboardChannel> clipboard;  // sending end
    // A session of the `call` command: no input injection, no clipboard, no
    // SetResolution, no TypeText; the loop must ignore those messages. (The
    // session itself refuses its ScreenRequest.)
    bool call_mode = false;
};

// Everything the clipboard thread gets. It runs only while the screen is
// shown and must end soon after values->stop is set.
struct ClipboardArgs {
    std::shared_ptr<ClipboardChannel> clipboard;  // receiving end
    std::shared_ptr<SessionValues> values;        // stop, feedback.clipboard_sharing
    std::shared_ptr<SessionWriter> writer;
};

// An H.264 encoder of the session; opaque until the encoder exists. Empty
// means none (tiles).
using EncoderHandle = std::shared_ptr<void>;

// Everything the streaming loop gets. It runs on the session's thread and
// returns when values->stop is set, or with the error that ended it.
struct ScreenStreamArgs {
    ScreenCapturer* capturer = nullptr;  // owned by the session, closed after the loop
    std::shared_ptr<SessionWriter> writer;
    std::shared_ptr<SessionValues> values;  // stop, keyframe_request, feedback, requested_monitor
    bool monitor_lists_wanted = false;      // Hello flag 0x10
    EncoderHandle encoder;                  // the loop owns and releases it
};

struct SessionHooks {
    // Thread body of the receive thread; the session sets values->stop when it returns.
    std::function<void(ReceiveLoopArgs&)> receive_loop;
    // Thread body of the clipboard thread.
    std::function<void(ClipboardArgs&)> clipboard_thread;
    // The streaming loop.
    std::function<Status(ScreenStreamArgs&)> screen_stream;
    // Makes the capturer of a monitor (dxgi wanted, monitor index).
    // Empty: create_screen_capturer.
    std::function<Result<ScreenCapturer>(bool dxgi_wanted, std::uint8_t monitor)> make_capturer;
    // Whether DXGI capture is wanted. Empty: use_dxgi_capture().
    std::function<bool()> dxgi_wanted;
    // Whether the host should try H.264 (codec_wants_h264). Empty: no.
    std::function<bool()> codec_wants_h264;
    // An encoder for width, height and bits per second, or empty when it
    // cannot be made. Empty function: there is no encoder.
    std::function<EncoderHandle(std::uint32_t width, std::uint32_t height, std::uint32_t bitrate)> create_h264_encoder;
    // Puts the display mode back to the registry's. Empty: the system call
    // (nothing natively).
    std::function<void()> restore_display_mode;
};

// The periods of a session and the clock and sleep they are measured with.
struct SessionTiming {
    Millis admission_read_timeout{15000};  // from the first byte until admission is decided
    Millis read_timeout{45000};            // afterwards
    Millis write_timeout{60000};
    Millis wrong_password_pause{2000};       // the first four wrong proofs
    Millis wrong_password_long_pause{30000};  // the fifth and later
    Millis wait_poll{150};                 // the files/chat/call wait
    Millis keepalive_period{10000};
    Millis accept_retry_pause{250};        // after a failed accept
    // Empty: std::this_thread::sleep_for / std::chrono::steady_clock::now.
    std::function<void(Millis)> sleep;
    std::function<MonoTime()> now;

    void pause(Millis d) const;
    MonoTime clock() const;
};

}  // namespace vantrel
