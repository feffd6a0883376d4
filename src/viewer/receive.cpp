#include "viewer/receive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <variant>

#include "host/codec.h"
#include "transport/protocol.h"
#include "viewer/connect.h"

namespace vantrel {

std::string call_status_prefix(const CallStatus& status) {
    switch (status.phase) {
        case CallStatus::Phase::Ringing: return "Καλεί… · ";
        case CallStatus::Phase::InCall: return "Σε κλήση " + format_call_duration(status.seconds) + " · ";
        case CallStatus::Phase::None: break;
    }
    return "";
}

namespace {

// read_exact over the stream through one large buffer.
class BufferedSessionReader {
public:
    explicit BufferedSessionReader(SessionRead read) : read_(std::move(read)), buf_(SESSION_BUFFER_SIZE) {}

    Status read_exact(std::span<std::uint8_t> out) {
        while (!out.empty()) {
            if (pos_ == len_) {
                auto n = read_(out.size() >= buf_.size() ? out : std::span<std::uint8_t>(buf_));
                if (!n) return fail(n.error());
                if (*n == 0) return fail(ErrorKind::UnexpectedEnd, "η σύνδεση έκλεισε");
                if (out.size() >= buf_.size()) {
                    out = out.subspan(*n);
                    continue;
                }
                pos_ = 0;
                len_ = *n;
            }
            const std::size_t take = std::min(out.size(), len_ - pos_);
            std::memcpy(out.data(), buf_.data() + pos_, take);
            pos_ += take;
            out = out.subspan(take);
        }
        return {};
    }

private:
    SessionRead read_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

std::string lost_connection(const Error& e) { return "η σύνδεση διακόπηκε: " + e.text; }

std::string decoder_failed(const Error& e) { return "ο H.264 decoder δεν ξεκίνησε: " + e.text; }

class ReceiveLoop {
public:
    ReceiveLoop(ViewerShared& shared, SessionRead read, SessionSend send, const std::string& host_label,
                bool frames_shown_wanted, std::uint8_t codec)
        : s_(shared),
          in_(std::move(read)),
          send_(std::move(send)),
          label_(host_label),
          acks_(frames_shown_wanted),
          codec_(codec),
          codec_name_(codec == SESSION_CODEC_H264 ? "H.264" : "πλακίδια") {}

    // The reason the session ended.
    std::string run() {
        if (codec_ == SESSION_CODEC_H264) {
            std::uint32_t w, h;
            {
                std::lock_guard lock(s_.frame_lock);
                w = s_.frame.width;
                h = s_.frame.height;
            }
            if (w != 0) {
                auto d = create_decoder(w, h);
                if (!d) return decoder_failed(d.error());
                decoder_ = std::move(*d);
            }
        }
        period_start_ = s_.clock->now();
        for (;;) {
            auto message = read_message_from(in_);
            if (!message) return lost_connection(message.error());
            if (auto end = handle(*message)) return *end;
            after_message();
        }
    }

private:
    Result<std::unique_ptr<VideoDecoder>> create_decoder(std::uint32_t w, std::uint32_t h) {
        if (!s_.video) return fail(ErrorKind::Unsupported, "δεν υπάρχει H.264 decoder");
        return s_.video->create(w, h);
    }

    std::optional<std::string> handle(const Message& m) {
        if (const auto* size = std::get_if<ScreenSize>(&m)) return on_screen_size(*size);
        if (const auto* tile = std::get_if<Tile>(&m)) return on_tile(*tile);
        if (std::holds_alternative<FrameEnd>(m)) {
            ++displayed_;
            ++processed_;
            s_.events->repaint();
            return std::nullopt;
        }
        if (const auto* video = std::get_if<VideoFrame>(&m)) {
            on_video_frame(*video);
            return std::nullopt;
        }
        if (const auto* chat = std::get_if<Chat>(&m)) {
            s_.events->chat_notice(1, chat->text);
            return std::nullopt;
        }
        if (const auto* clip = std::get_if<Clipboard>(&m)) {
            {
                std::lock_guard lock(s_.ui_lock);
                s_.ui.host_clipboard = clip->text;
            }
            s_.events->post(ViewerPost::HostClipboard);
            return std::nullopt;
        }
        if (const auto* notice = std::get_if<Notice>(&m)) {
            bool no_picture;
            {
                std::lock_guard lock(s_.frame_lock);
                no_picture = s_.frame.width == 0;
            }
            if (no_picture) {
                s_.screen_asked = false;
                s_.events->repaint();
            }
            post_banner(s_, notice->text);
            return std::nullopt;
        }
        if (const auto* list = std::get_if<MonitorList>(&m)) {
            on_monitor_list(*list);
            return std::nullopt;
        }
        if (std::holds_alternative<Bye>(m)) return std::string(HOST_CLOSED_TEXT);
        if (std::holds_alternative<CallAccepted>(m) || std::holds_alternative<CallDeclined>(m) ||
            std::holds_alternative<HangUp>(m) || std::holds_alternative<CallAudio>(m) ||
            std::holds_alternative<SoundData>(m)) {
            if (s_.calls) s_.calls->on_message(m);
            return std::nullopt;
        }
        if (std::holds_alternative<CallRequest>(m) || std::holds_alternative<ShareSound>(m) ||
            std::holds_alternative<KeepAlive>(m))
            return std::nullopt;
        if (s_.files) {
            if (auto text = s_.files->on_message(m)) s_.events->chat_notice(2, *text);
        }
        return std::nullopt;
    }

    std::optional<std::string> on_screen_size(const ScreenSize& size) {
        // The host chooses the size; refusing it here keeps a hostile or
        // broken host from making the viewer allocate without bound.
        if (!picture_size_allowed(size.width, size.height)) return std::string(BAD_TILE_TEXT);
        {
            std::vector<std::uint32_t> fresh(static_cast<std::size_t>(size.width) * size.height, 0);
            std::lock_guard lock(s_.frame_lock);
            s_.frame.pixels.swap(fresh);
            s_.frame.width = size.width;
            s_.frame.height = size.height;
        }
        s_.events->repaint();
        if (codec_ == SESSION_CODEC_H264) {
            // No picture, nothing to decode: as at the start, no decoder
            // is made for a zero size (making one would fail and end the
            // session).
            if (size.width == 0 || size.height == 0) {
                decoder_.reset();
                return std::nullopt;
            }
            auto d = create_decoder(size.width, size.height);
            if (!d) return decoder_failed(d.error());
            decoder_ = std::move(*d);
        }
        return std::nullopt;
    }

    std::optional<std::string> on_tile(const Tile& tile) {
        const TileRect rect{tile.x, tile.y, tile.w, tile.h};
        Status st;
        {
            std::lock_guard lock(s_.frame_lock);
            ViewerFrame& f = s_.frame;
            st = decode_tile_body(tile.data, rect, MutableFrameView{f.pixels.data(), f.width, f.height, f.width});
        }
        if (!st) return std::string(BAD_TILE_TEXT);
        bytes_ += tile.data.size();
        return std::nullopt;
    }

    void on_video_frame(const VideoFrame& v) {
        if (decoder_ && !(waiting_for_key_frame_ && !v.key_frame)) {
            std::uint32_t w, h;
            {
                std::lock_guard lock(s_.frame_lock);
                w = s_.frame.width;
                h = s_.frame.height;
            }
            scratch_.resize(static_cast<std::size_t>(w) * h, 0);
            auto decoded = decoder_->decode(v.data, scratch_, w, h);
            if (decoded) {
                if (*decoded) {
                    {
                        std::lock_guard lock(s_.frame_lock);
                        if (scratch_.size() == s_.frame.pixels.size()) s_.frame.pixels.swap(scratch_);
                    }
                    ++displayed_;
                    s_.events->repaint();
                }
                waiting_for_key_frame_ = false;
            } else {
                // One key-frame request per burst of errors; the frames up to
                // the key frame are skipped but still counted.
                if (!waiting_for_key_frame_) (void)send_(RefreshRequest{});
                if (auto d = create_decoder(w, h)) decoder_ = std::move(*d);
                waiting_for_key_frame_ = true;
            }
        }
        bytes_ += v.data.size();
        ++processed_;
    }

    void on_monitor_list(const MonitorList& list) {
        std::size_t before;
        {
            std::lock_guard lock(s_.ui_lock);
            before = s_.ui.monitors.size();
            s_.ui.monitors = list.monitors;
            s_.ui.current_monitor = list.current;
        }
        if (before < 2 && list.monitors.size() > 1)
            post_banner(s_, "Ο άλλος υπολογιστής έχει " + std::to_string(list.monitors.size()) +
                                " οθόνες: αλλάζετε από το κουμπί «Οθόνη».");
    }

    void after_message() {
        if (acks_ && processed_ != last_acknowledged_) {
            (void)send_(FramesShown{processed_});
            last_acknowledged_ = processed_;
        }
        const auto now = s_.clock->now();
        if (now - period_start_ < std::chrono::seconds(1)) return;
        const double seconds = std::chrono::duration<double>(now - period_start_).count();
        const std::string prefix = s_.calls ? call_status_prefix(s_.calls->status()) : std::string();
        {
            std::lock_guard frame(s_.frame_lock);
            {
                std::lock_guard lock(s_.title_lock);
                s_.title = "Vantrel — " + label_;
            }
            char rates[96];
            std::snprintf(rates, sizeof rates, "%.0f fps · %.1f Mbps", displayed_ / seconds,
                          static_cast<double>(bytes_) * 8.0 / seconds / 1'000'000.0);
            std::string line = prefix + std::to_string(s_.frame.width) + "×" + std::to_string(s_.frame.height) +
                               " · " + codec_name_ + " · " + rates;
            std::lock_guard lock(s_.ui_lock);
            s_.ui.status_line = std::move(line);
        }
        s_.events->post(ViewerPost::StatusChanged);
        displayed_ = 0;
        bytes_ = 0;
        period_start_ = now;
    }

    ViewerShared& s_;
    BufferedSessionReader in_;
    SessionSend send_;
    const std::string label_;
    const bool acks_;
    const std::uint8_t codec_;
    const std::string codec_name_;
    std::unique_ptr<VideoDecoder> decoder_;
    bool waiting_for_key_frame_ = false;
    std::vector<std::uint32_t> scratch_;
    std::uint32_t processed_ = 0;
    std::uint32_t displayed_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint32_t last_acknowledged_ = 0;
    ViewerClock::time_point period_start_{};
};

}  // namespace

void viewer_receive_loop_over(ViewerShared& shared, SessionRead read, SessionSend send,
                              const std::string& host_label, bool frames_shown_wanted, std::uint8_t codec) {
    std::string reason;
    {
        ReceiveLoop loop(shared, std::move(read), std::move(send), host_label, frames_shown_wanted, codec);
        reason = loop.run();
    }  // the reader and the decoder go here
    {
        std::lock_guard lock(shared.end_lock);
        shared.end_reason = std::move(reason);
    }
    shared.events->post(ViewerPost::Close);
    if (shared.files) shared.files->close_all();
}

void viewer_receive_loop(ViewerShared& shared, SecureReader reader, const std::string& host_label,
                         bool frames_shown_wanted, std::uint8_t codec) {
    auto channel = std::make_shared<SecureReader>(std::move(reader));
    viewer_receive_loop_over(
        shared, [channel](std::span<std::uint8_t> out) { return channel->read(out); },
        [&shared](const Message& m) { return viewer_send(shared, m); }, host_label, frames_shown_wanted, codec);
}

void start_viewer_receive_thread(ViewerShared& shared, SecureReader reader, std::string host_label,
                                 bool frames_shown_wanted, std::uint8_t codec) {
    std::thread([&shared, r = std::move(reader), label = std::move(host_label), frames_shown_wanted,
                 codec]() mutable { viewer_receive_loop(shared, std::move(r), label, frames_shown_wanted, codec); })
        .detach();
}

}  // namespace vantrel
