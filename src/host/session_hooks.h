// What a host session hands to the parts that run beside it and the time it
// waits by: the real functions in the program, fakes in tests, so the
// session is driven natively without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/capture.h"
#include "host/clipboard.h"
#include "host/limiter.h"
#include "host/receive.h"
#include "host/session_values.h"
#include "host/session_writer.h"
#include "host/stream.h"
#include "transport/net.h"
#include "transport/secure.h"

namespace vantrel {

// The parts that run beside a session, as the program has them: the
// receive thread (host_receive_loop), the clipboard thread
// (run_clipboard_window), the streaming loop (run_screen_stream), the
// capturer, the H.264 encoder and the display settings.
struct SessionHooks {
    std::function<void(ReceiveLoopInputs inputs)> receive_loop;
    std::function<void(ClipboardInputs inputs)> clipboard_thread;
    std::function<Status(ScreenCapturer& capturer, SessionWriter& writer, SessionValues& values,
                         bool monitor_lists_wanted, std::unique_ptr<FrameEncoder> encoder, EncoderFactory make_encoder)>
        screen_stream;
    // Makes the capturer of a monitor (dxgi wanted, monitor index).
    std::function<Result<ScreenCapturer>(bool dxgi_wanted, std::uint8_t monitor)> make_capturer;
    // Whether DXGI capture is wanted (use_dxgi_capture).
    std::function<bool()> dxgi_wanted;
    // Whether the host should try H.264 (codec_wants_h264).
    std::function<bool()> codec_wants_h264;
    // Makes an H.264 encoder; empty: there is no encoder (tiles only).
    EncoderFactory create_h264_encoder;
    // The display whose mode SetResolution changes and the session's end restores.
    std::function<std::shared_ptr<DisplaySettings>()> display_settings;
    // The input injector of the receive thread; empty: the system's.
    std::function<std::shared_ptr<InputInjector>()> input_injector;
    // The handler of one session's incoming file messages, answering
    // through `writer` and showing status texts through `notice`; every
    // partial file goes with the handler's last copy. Empty: file messages
    // are ignored.
    std::function<std::function<void(const Message& message)>(
        std::shared_ptr<SessionWriter> writer, std::function<void(const std::string& text)> notice)>
        session_files;
    // Starts sending one file as transfer `number` on a thread of its own.
    // Empty: this host cannot send files.
    std::function<void(std::string path, std::shared_ptr<SessionWriter> writer, std::uint32_t number,
                       std::function<void(const std::string& text)> notice)>
        send_file;
};

// The real functions; create_h264_encoder is empty where the program has no
// H.264 encoder (native builds).
SessionHooks system_session_hooks();

// The display as a session's receive thread may touch it: modes are listed,
// changed and restored only while the viewer is shown the screen, so a
// files, chat or call peer cannot change this computer's display mode.
class ScreenGatedDisplay final : public DisplaySettings {
public:
    ScreenGatedDisplay(std::shared_ptr<DisplaySettings> inner, std::shared_ptr<SessionValues> values)
        : inner_(std::move(inner)), values_(std::move(values)) {}
    std::vector<DisplayMode> modes() override;
    std::int32_t change(ModeSize size, bool keep_frequency) override;
    void restore() override;
    ModeSize current() override { return inner_->current(); }
    // The session's end: back to the stored mode whatever is shown now.
    void restore_at_end() { inner_->restore(); }

private:
    std::shared_ptr<DisplaySettings> inner_;
    std::shared_ptr<SessionValues> values_;
};

// The periods of a session and the clock and sleep they are measured with.
struct SessionTiming {
    Millis admission_read_timeout{15000};  // in all, from the first byte to the read of the proof
    Millis read_timeout{45000};            // afterwards
    Millis write_timeout{60000};
    Millis wrong_password_pause{2000};       // the first four wrong proofs
    Millis wrong_password_long_pause{30000};  // the fifth and later
    Millis wait_poll{150};                 // the files/chat/call wait
    Millis keepalive_period{10000};
    Millis accept_retry_pause{250};        // after a failed accept
    Millis ticket_check_deadline{10000};   // a call ticket not confirmed by then is refused
    // Empty: std::this_thread::sleep_for / std::chrono::steady_clock::now.
    std::function<void(Millis)> sleep;
    std::function<MonoTime()> now;

    void pause(Millis d) const;
    MonoTime clock() const;
};

}  // namespace vantrel
