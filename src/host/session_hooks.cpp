/*
 * Binds a session's hooks to the program's real functions, and gates display changes by whether
 * the viewer is shown the screen. The gate reads screen_active afresh at each call, so access
 * follows the session as it changes. Timing falls back to the standard sleep and steady clock
 * where no replacement is set.
 */
#include "host/session_hooks.h"

#include <thread>

#include "host/h264_factory.h"

namespace vantrel {

// session_files and send_file stay empty here, so file transfer works only if the caller fills
// them in.
SessionHooks system_session_hooks() {
    SessionHooks k;
    k.receive_loop = [](ReceiveLoopInputs in) { host_receive_loop(std::move(in)); };
    k.clipboard_thread = [](ClipboardInputs in) { run_clipboard_window(std::move(in)); };
    k.screen_stream = [](ScreenCapturer& capturer, SessionWriter& writer, SessionValues& values, bool lists,
                         std::unique_ptr<FrameEncoder> encoder, EncoderFactory make_encoder) {
        return run_screen_stream(capturer, writer, values, lists, std::move(encoder), std::move(make_encoder));
    };
    k.make_capturer = [](bool dxgi, std::uint8_t monitor) { return create_screen_capturer(dxgi, monitor); };
    k.dxgi_wanted = [] { return use_dxgi_capture(); };
    k.codec_wants_h264 = [] { return codec_wants_h264(); };
    k.create_h264_encoder = system_h264_encoder_factory();
    k.display_settings = [] { return system_display_settings(); };
    k.input_injector = [] { return system_input_injector(); };
    return k;
}

std::vector<DisplayMode> ScreenGatedDisplay::modes() {
    if (!values_->screen_active.load()) return {};
    return inner_->modes();
}

std::int32_t ScreenGatedDisplay::change(ModeSize size, bool keep_frequency) {
    // -1 reports a refusal without the inner display being asked.
    if (!values_->screen_active.load()) return -1;
    return inner_->change(size, keep_frequency);
}

void ScreenGatedDisplay::restore() {
    if (values_->screen_active.load()) inner_->restore();
}

void SessionTiming::pause(Millis d) const {
    if (sleep)
        sleep(d);
    else
        std::this_thread::sleep_for(d);
}

MonoTime SessionTiming::clock() const { return now ? now() : std::chrono::steady_clock::now(); }

}  // namespace vantrel
