// The screen streaming loop of a host session: desktop and monitor checks,
// flow control by the viewer's acknowledgements, capture, tiles or H.264
// packets under the session writer's lock, keep-alives, quality and rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/capture.h"
#include "host/session_values.h"
#include "host/session_writer.h"
#include "ground/error.h"

namespace vantrel {

// The notice a viewer gets while the host shows a desktop it cannot capture.
inline constexpr const char* SIGN_IN_NOTICE_TEXT =
    "Ο υπολογιστής δείχνει την οθόνη σύνδεσης των Windows (ή ερώτηση UAC). Για να τη βλέπετε και να τη "
    "χειρίζεστε από απόσταση, ενεργοποιήστε μία φορά την «Πλήρη πρόσβαση» σε αυτόν τον υπολογιστή: δεξί κλικ "
    "στο εικονίδιο Vantrel δίπλα στο ρολόι.";

// The loop's clock: the instant now and a sleep. Tests move a fake one.
class StreamClock : public CaptureClock {
public:
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The steady clock and a real sleep.
StreamClock& system_stream_clock();

// One packet of an encoded frame.
struct EncodedPacket {
    std::vector<std::uint8_t> data;  // Annex-B bytes
    bool key_frame = false;          // holds an IDR picture
};

// A video encoder the loop drives (H.264 in the program). Absent: tiles.
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    // Encodes one picture shown for `interval_ms`; `force_key` asks for an
    // IDR picture. Returns the packets the encoder gave out for it (possibly
    // none). An error ends the stream.
    virtual Result<std::vector<EncodedPacket>> encode(const Frame& frame, bool force_key,
                                                      std::uint32_t interval_ms) = 0;
    virtual Status set_bitrate(std::uint32_t bits_per_second) = 0;
};

// Makes an encoder for a new capturer size at a bitrate.
using EncoderFactory =
    std::function<Result<std::unique_ptr<FrameEncoder>>(std::int32_t width, std::int32_t height, std::uint32_t bitrate)>;

// What the loop asks of the system; the real one is system_stream_platform().
class StreamPlatform {
public:
    virtual ~StreamPlatform() = default;
    virtual StreamClock& clock() = 0;
    virtual std::vector<MonitorRect> list_monitors() = 0;
    virtual Result<ScreenCapturer> create_capturer(bool dxgi_wanted, std::uint8_t index) = 0;
    virtual bool use_dxgi() = 0;
    // In the agent role the loop follows the input desktop instead of
    // telling the viewer about the sign-in screen.
    virtual bool agent_mode() = 0;
    virtual bool follow_input_desktop() = 0;
    // The name of the input desktop ("Default" normally); none when it cannot be opened.
    virtual std::optional<std::string> input_desktop_name() = 0;
};

// list_monitors, create_screen_capturer, use_dxgi_capture, AGENT_MODE,
// follow_input_desktop, OpenInputDesktop and the steady clock.
StreamPlatform& system_stream_platform();

// The index and list last sent in MonitorList.
struct SentMonitorList {
    std::uint8_t index = 0;
    std::vector<MonitorRect> monitors;
};

// Sends MonitorList (index, then each entry) when the viewer wants lists and
// it differs from `last`; remembers what was sent. Returns a write error.
Status send_display_list(bool monitor_lists_wanted, SessionWriter& writer, std::uint8_t index,
                         std::optional<SentMonitorList>& last, StreamPlatform& platform);

// Runs until `values.stop` is set (nothing) or the first fatal error (a
// capturer or encoder that cannot be made, any write error of the stream's
// messages, an encoder error). Replaces `capturer` in place on monitor,
// layout or desktop changes; the caller closes it afterwards. Owns and drops
// `encoder`; `make_encoder` replaces it after a capturer change and must be
// given whenever `encoder` is.
Status run_screen_stream(ScreenCapturer& capturer, SessionWriter& writer, SessionValues& values,
                         bool monitor_lists_wanted, std::unique_ptr<FrameEncoder> encoder = nullptr,
                         EncoderFactory make_encoder = {}, StreamPlatform& platform = system_stream_platform());

// False when KIVRA_CODEC holds "tiles" in any mix of case; true otherwise
// (unset, anything else, not valid Unicode).
bool codec_wants_h264(const EnvLookup& env);
bool codec_wants_h264();

// The name of the current input desktop (OpenInputDesktop for reading,
// UOI_NAME); none when it cannot be opened. "Default" outside Windows.
std::optional<std::string> input_desktop_name();

// True when `name` is "default" ignoring ASCII case (the normal desktop).
bool is_default_desktop(std::string_view name);

}  // namespace vantrel
