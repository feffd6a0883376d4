// Fuzz target for session-message decoding.
// Input: first byte = wire type, the rest = payload. The same bytes are also
// read as a stream of frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <type_traits>
#include <vector>

#include "transport/protocol.h"

namespace {

using namespace vantrel;

// Decoded texts can be longer in bytes than what arrived (each U+FFFD takes
// three bytes), and the writer then cuts them again; only texts within their
// caps must survive a round trip unchanged.
bool texts_fit(const Message& message) {
    return std::visit(
        [](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Hello>) return m.name.size() <= HELLO_NAME_CAP;
            else if constexpr (std::is_same_v<T, Chat>) return m.text.size() <= CHAT_CAP;
            else if constexpr (std::is_same_v<T, TypeText>) return m.text.size() <= TYPE_TEXT_CAP;
            else if constexpr (std::is_same_v<T, Notice>) return m.text.size() <= NOTICE_CAP;
            else if constexpr (std::is_same_v<T, Clipboard>) return m.text.size() <= CLIPBOARD_CAP;
            else if constexpr (std::is_same_v<T, FileOffer>) return m.name.size() <= FILE_NAME_CAP;
            else return true;
        },
        message);
}

Message reencode(const Message& m) {
    const std::vector<std::uint8_t> frame = encode_message(m);
    if (frame.size() != frame_len(m) || frame.size() < FRAME_HEADER_LEN) std::abort();
    auto header = parse_frame_header(std::span<const std::uint8_t, FRAME_HEADER_LEN>(frame.data(), FRAME_HEADER_LEN));
    if (!header || header->wire_type != wire_type_of(m) ||
        header->payload_len != frame.size() - FRAME_HEADER_LEN)
        std::abort();
    auto back = decode_message(frame[0], std::span<const std::uint8_t>(frame).subspan(FRAME_HEADER_LEN));
    if (!back) std::abort();  // whatever we write, we must be able to read
    return *back;
}

struct SpanSource {
    std::span<const std::uint8_t> data;
    Status read_exact(std::span<std::uint8_t> out) {
        if (out.size() > data.size()) {
            data = {};
            return fail(ErrorKind::UnexpectedEnd, "end");
        }
        std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(out.size()), out.begin());
        data = data.subspan(out.size());
        return {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data, size);

    auto first = decode_message(input[0], input.subspan(1));
    if (first) {
        if (wire_type_of(*first) != input[0]) std::abort();
        const Message second = reencode(*first);
        if (texts_fit(*first) && !(second == *first)) std::abort();
        // A second pass can change a text only by its cut end; a third must not.
        const Message third = reencode(second);
        if (!(third == second)) std::abort();
        if (encode_message(third) != encode_message(second)) std::abort();
    } else if (first.error().kind != ErrorKind::InvalidData) {
        std::abort();
    }

    SpanSource source{input};
    for (int i = 0; i < 64; ++i) {
        auto m = read_message_from(source);
        if (!m) break;
    }
    return 0;
}
