/*
 * Builds the chat window's texts and geometry without holding state or calling the window system.
 * chat_line joins a time stamp, a prefix and the text after normalise_line_breaks. Sizes are given
 * for 96 dpi and turned into pixels through scaled, using the factor from chat_scale.
 * chat_text_to_send filters what was typed before it is sent.
 */
#include "comms/chatwin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ground/text.h"

namespace vantrel {

std::string_view chat_prefix(std::uint8_t kind) {
    switch (kind) {
        case CHAT_KIND_OWN: return "Εσείς: ";
        case CHAT_KIND_PEER: return "Άλλη πλευρά: ";
        case CHAT_KIND_STATUS: return "• ";
        default: return "";
    }
}

std::string normalise_line_breaks(std::string_view text) {
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a CR only when an LF follows, so the second pass cannot produce CR CR LF; a lone
        // CR is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf += text[i];
    }
    std::string out;
    out.reserve(lf.size() + 16);
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string chat_line(std::uint8_t kind, std::string_view text, int hour, int minute) {
    char time[16];
    std::snprintf(time, sizeof time, "[%02d:%02d] ", hour, minute);
    return std::string(time) + std::string(chat_prefix(kind)) + normalise_line_breaks(text) + "\r\n";
}

int scaled(double v, double scale) { return static_cast<int>(std::lround(v * scale)); }

double chat_scale(int pixels_per_inch) {
    const double s = pixels_per_inch / 96.0;
    return s < 1.0 ? 1.0 : s;
}

ChatLayout chat_layout(int w, int h, double s) {
    if (s < 1.0) s = 1.0;
    const int b = scaled(96, s);
    const int r = scaled(30, s);
    const int m = scaled(8, s);
    ChatLayout l;
    // Leaves room for two rows and four margins: at height 520 and scale 1 the log gets 520 - 60 -
    // 32 = 428.
    l.log = {m, m, w - 2 * m, std::max(h - 2 * r - 4 * m, scaled(40, s))};
    const int row1 = h - 2 * r - 2 * m;
    l.input = {m, row1, w - 3 * m - b, r};
    l.send = {w - m - b, row1, b, r};
    const int row2 = h - r - m;
    const int half = (w - 3 * m) / 2;
    l.send_file = {m, row2, half, r};
    l.downloads = {2 * m + half, row2, half, r};
    return l;
}

ChatSize chat_window_size(double s) { return {scaled(440, s), scaled(520, s)}; }

std::optional<std::string> chat_text_to_send(std::string_view typed) {
    const std::string text(trim_white_space(decode_utf8_lenient(typed)));
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace vantrel
