// Session messages between viewer and host, and the frame around each one.
//
// A frame is: wire type u8, payload length u32 little-endian, payload. Frames
// travel inside the decrypted byte stream of the secure channel. This file is
// the one definition of that format; reader and writer share every constant.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ground/error.h"

namespace vantrel {

inline constexpr std::uint16_t PROTOCOL_VERSION = 6;

// The largest payload a reader accepts (32 MiB; exactly this much is accepted).
inline constexpr std::uint32_t MAX_MESSAGE_LEN = 0x2000000;

inline constexpr std::size_t FRAME_HEADER_LEN = 5;

// "VELK", the first four payload bytes of every Hello.
inline constexpr std::array<std::uint8_t, 4> HELLO_MAGIC = {'V', 'E', 'L', 'K'};

// Caps in bytes. Writers cut longer values to the cap (possibly inside a
// character), readers cut again.
inline constexpr std::size_t HELLO_NAME_CAP = 64;
inline constexpr std::size_t CHAT_CAP = 4000;
inline constexpr std::size_t TYPE_TEXT_CAP = 4000;
inline constexpr std::size_t NOTICE_CAP = 4000;
inline constexpr std::size_t FILE_NAME_CAP = 1024;
inline constexpr std::size_t CLIPBOARD_CAP = 0x100000;
inline constexpr std::size_t CALL_AUDIO_CAP = 4096;
inline constexpr std::size_t SOUND_DATA_CAP = 0x10000;
inline constexpr std::size_t MONITOR_LIST_MAX = 16;
inline constexpr std::size_t MONITOR_ENTRY_LEN = 9;

// Hello flags.
inline constexpr std::uint8_t HELLO_BASE = 0x01;            // set by every writer
inline constexpr std::uint8_t HELLO_H264 = 0x02;            // the viewer decodes H.264
inline constexpr std::uint8_t HELLO_POINTER_HIGHLIGHT = 0x04;  // only in a screen session
inline constexpr std::uint8_t HELLO_MONITOR_LIST = 0x10;
inline constexpr std::uint8_t HELLO_NOT_SCREEN = 0x20;
// With HELLO_NOT_SCREEN, flags & HELLO_KIND_MASK give the session kind:
// HELLO_KIND_CALL, HELLO_KIND_FILES, anything else chat.
inline constexpr std::uint8_t HELLO_KIND_MASK = 0x0C;
inline constexpr std::uint8_t HELLO_KIND_CALL = 0x0C;
inline constexpr std::uint8_t HELLO_KIND_FILES = 0x08;
inline constexpr std::uint8_t HELLO_REMEMBER_PASSWORD = 0x40;
inline constexpr std::uint8_t HELLO_AUDIO = 0x80;           // voice calls and computer sound
// What the writers send (add HELLO_H264 when the viewer can decode H.264).
inline constexpr std::uint8_t HELLO_FLAGS_SCREEN = 0xD5;
inline constexpr std::uint8_t HELLO_FLAGS_CHAT = 0xF5;
inline constexpr std::uint8_t HELLO_FLAGS_FILES = 0xF9;
inline constexpr std::uint8_t HELLO_FLAGS_VIEWER_CALL = 0xFD;
inline constexpr std::uint8_t HELLO_FLAGS_CALL_COMMAND = 0xAD;
// In call mode the Hello name is: caller's name, this byte, "T:", the ticket.
inline constexpr char HELLO_CALL_TICKET_SEPARATOR = '\x01';

// Challenge flags (AuthChallenge). A missing byte (older host) reads as 0.
inline constexpr std::uint8_t CHALLENGE_BASE = 0x01;  // always set by this version
inline constexpr std::uint8_t CHALLENGE_MAX_SECURITY = 0x02;
inline constexpr std::uint8_t CHALLENGE_PERMANENT_PASSWORD = 0x04;

// Session flags (SessionInfo.flags).
inline constexpr std::uint8_t SESSION_CODEC_MASK = 0x03;
inline constexpr std::uint8_t SESSION_CODEC_NONE = 0;  // in a refusal
inline constexpr std::uint8_t SESSION_CODEC_TILES = 1;
inline constexpr std::uint8_t SESSION_CODEC_H264 = 2;
inline constexpr std::uint8_t SESSION_POINTER_HIGHLIGHT = 0x04;
inline constexpr std::uint8_t SESSION_MONITOR_LIST = 0x10;
inline constexpr std::uint8_t SESSION_NOT_SCREEN = 0x20;
inline constexpr std::uint8_t SESSION_REMEMBER_PASSWORD = 0x40;
inline constexpr std::uint8_t SESSION_AUDIO = 0x80;
// Session features (SessionInfo.features).
inline constexpr std::uint8_t FEATURE_FRAMES_SHOWN = 0x01;  // viewer sends FramesShown

// Key bits.
inline constexpr std::uint8_t KEY_EXTENDED = 0x01;
inline constexpr std::uint8_t KEY_RELEASED = 0x02;

// MouseButton.button and Quality.mode values.
inline constexpr std::uint8_t BUTTON_LEFT = 0;
inline constexpr std::uint8_t BUTTON_RIGHT = 1;
inline constexpr std::uint8_t BUTTON_MIDDLE = 2;
inline constexpr std::uint8_t QUALITY_AUTOMATIC = 0;
inline constexpr std::uint8_t QUALITY_BETTER_IMAGE = 1;
inline constexpr std::uint8_t QUALITY_FASTER_RESPONSE = 2;

// ---- The kinds, in their fixed order. WIRE_TYPE is each kind's number on the
// wire; MIN_LEN the shortest payload a reader accepts. Booleans are written as
// 1 or 0; how each is read is noted at its field.

struct Hello {
    static constexpr std::uint8_t WIRE_TYPE = 1;
    static constexpr std::size_t MIN_LEN = 6;
    std::uint16_t version = PROTOCOL_VERSION;
    std::uint8_t flags = 0;
    std::string name;  // in call mode with the ticket appended, see above
    bool operator==(const Hello&) const = default;
};
struct AuthChallenge {
    static constexpr std::uint8_t WIRE_TYPE = 2;
    static constexpr std::size_t MIN_LEN = 32;
    std::array<std::uint8_t, 32> nonce{};
    std::uint8_t flags = 0;  // written only when non-zero
    bool operator==(const AuthChallenge&) const = default;
};
struct Auth {
    static constexpr std::uint8_t WIRE_TYPE = 3;
    static constexpr std::size_t MIN_LEN = 32;
    std::array<std::uint8_t, 32> proof{};
    bool operator==(const Auth&) const = default;
};
struct SessionInfo {
    static constexpr std::uint8_t WIRE_TYPE = 4;
    static constexpr std::size_t MIN_LEN = 10;
    bool accepted = false;  // read as true only for 1
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t flags = 0;
    std::uint8_t features = 0;  // written only when non-zero
    bool operator==(const SessionInfo&) const = default;
};
struct Rejected {
    static constexpr std::uint8_t WIRE_TYPE = 5;
    static constexpr std::size_t MIN_LEN = 0;
    bool operator==(const Rejected&) const = default;
};
struct ScreenSize {
    static constexpr std::uint8_t WIRE_TYPE = 10;
    static constexpr std::size_t MIN_LEN = 8;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ScreenSize&) const = default;
};
struct Tile {
    static constexpr std::uint8_t WIRE_TYPE = 11;
    static constexpr std::size_t MIN_LEN = 8;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t w = 0;
    std::uint16_t h = 0;
    std::vector<std::uint8_t> data;  // run-length pixel data, no cap
    bool operator==(const Tile&) const = default;
};
struct FrameEnd {
    static constexpr std::uint8_t WIRE_TYPE = 12;
    static constexpr std::size_t MIN_LEN = 0;
    bool operator==(const FrameEnd&) const = default;
};
struct VideoFrame {
    static constexpr std::uint8_t WIRE_TYPE = 13;
    static constexpr std::size_t MIN_LEN = 1;
    bool key_frame = false;  // read as true only for 1
    std::vector<std::uint8_t> data;  // H.264 Annex-B, no cap
    bool operator==(const VideoFrame&) const = default;
};
struct PointerMove {
    static constexpr std::uint8_t WIRE_TYPE = 20;
    static constexpr std::size_t MIN_LEN = 4;
    std::uint16_t x = 0;  // 0..65535 across the picture
    std::uint16_t y = 0;
    bool operator==(const PointerMove&) const = default;
};
struct MouseButton {
    static constexpr std::uint8_t WIRE_TYPE = 21;
    static constexpr std::size_t MIN_LEN = 2;
    std::uint8_t button = BUTTON_LEFT;
    bool down = false;  // read as true only for 1
    bool operator==(const MouseButton&) const = default;
};
struct Wheel {
    static constexpr std::uint8_t WIRE_TYPE = 22;
    static constexpr std::size_t MIN_LEN = 2;
    std::int16_t delta = 0;
    bool operator==(const Wheel&) const = default;
};
struct Key {
    static constexpr std::uint8_t WIRE_TYPE = 23;
    static constexpr std::size_t MIN_LEN = 5;
    std::uint16_t virtual_key = 0;
    std::uint16_t scan_code = 0;
    bool extended = false;  // bits & KEY_EXTENDED
    bool released = false;  // bits & KEY_RELEASED
    bool operator==(const Key&) const = default;
};
struct RefreshRequest {
    static constexpr std::uint8_t WIRE_TYPE = 24;
    static constexpr std::size_t MIN_LEN = 0;
    bool operator==(const RefreshRequest&) const = default;
};
struct ScreenRequest {
    static constexpr std::uint8_t WIRE_TYPE = 29;
    static constexpr std::size_t MIN_LEN = 0;
    bool operator==(const ScreenRequest&) const = default;
};
struct Chat {
    static constexpr std::uint8_t WIRE_TYPE = 30;
    static constexpr std::size_t MIN_LEN = 0;
    std::string text;  // cap CHAT_CAP
    bool operator==(const Chat&) const = default;
};
struct FileOffer {
    static constexpr std::uint8_t WIRE_TYPE = 31;
    static constexpr std::size_t MIN_LEN = 12;
    std::uint32_t transfer_id = 0;
    std::uint64_t size = 0;
    std::string name;  // cap FILE_NAME_CAP
    bool operator==(const FileOffer&) const = default;
};
struct FileData {
    static constexpr std::uint8_t WIRE_TYPE = 32;
    static constexpr std::size_t MIN_LEN = 4;
    std::uint32_t transfer_id = 0;
    std::vector<std::uint8_t> data;  // no cap
    bool operator==(const FileData&) const = default;
};
struct FileEnd {
    static constexpr std::uint8_t WIRE_TYPE = 33;
    static constexpr std::size_t MIN_LEN = 4;
    std::uint32_t transfer_id = 0;
    bool operator==(const FileEnd&) const = default;
};
struct FileCancel {
    static constexpr std::uint8_t WIRE_TYPE = 34;
    static constexpr std::size_t MIN_LEN = 4;
    std::uint32_t transfer_id = 0;
    bool operator==(const FileCancel&) const = default;
};
struct Quality {
    static constexpr std::uint8_t WIRE_TYPE = 25;
    static constexpr std::size_t MIN_LEN = 1;
    std::uint8_t mode = QUALITY_AUTOMATIC;
    bool operator==(const Quality&) const = default;
};
struct SetResolution {
    static constexpr std::uint8_t WIRE_TYPE = 26;
    static constexpr std::size_t MIN_LEN = 8;
    std::uint32_t width = 0;  // 0 in either: back to the normal display mode
    std::uint32_t height = 0;
    bool operator==(const SetResolution&) const = default;
};
struct ClipboardSharing {
    static constexpr std::uint8_t WIRE_TYPE = 27;
    static constexpr std::size_t MIN_LEN = 1;
    bool on = false;  // read as true only for 1
    bool operator==(const ClipboardSharing&) const = default;
};
struct TypeText {
    static constexpr std::uint8_t WIRE_TYPE = 28;
    static constexpr std::size_t MIN_LEN = 0;
    std::string text;  // cap TYPE_TEXT_CAP
    bool operator==(const TypeText&) const = default;
};
struct Clipboard {
    static constexpr std::uint8_t WIRE_TYPE = 36;
    static constexpr std::size_t MIN_LEN = 0;
    std::string text;  // cap CLIPBOARD_CAP
    bool operator==(const Clipboard&) const = default;
};
struct Notice {
    static constexpr std::uint8_t WIRE_TYPE = 37;
    static constexpr std::size_t MIN_LEN = 0;
    std::string text;  // cap NOTICE_CAP
    bool operator==(const Notice&) const = default;
};
struct CallRequest {
    static constexpr std::uint8_t WIRE_TYPE = 40;
    static constexpr std::size_t MIN_LEN = 0;
    bool operator==(const CallRequest&) const = default;
};
struct CallAccepted {
    static constexpr std::uint8_t WIRE_TYPE = 41;
    static constexpr std::size_t MIN_LEN = 0;
    bool operator==(const CallAccepted&) const = default;
};
struct CallDeclined {
    static constexpr std::uint8_t WIRE_TYPE = 42;
    static constexpr std::size_t MIN_LEN = 0;
    bool operator==(const CallDeclined&) const = default;
};
struct HangUp {
    static constexpr std::uint8_t WIRE_TYPE = 43;
    static constexpr std::size_t MIN_LEN = 0;
    bool operator==(const HangUp&) const = default;
};
struct CallAudio {
    static constexpr std::uint8_t WIRE_TYPE = 44;
    static constexpr std::size_t MIN_LEN = 0;
    std::vector<std::uint8_t> data;  // voice packet, cap CALL_AUDIO_CAP
    bool operator==(const CallAudio&) const = default;
};
struct ShareSound {
    static constexpr std::uint8_t WIRE_TYPE = 45;
    static constexpr std::size_t MIN_LEN = 1;
    bool on = false;  // read as true when not 0
    bool operator==(const ShareSound&) const = default;
};
struct SoundData {
    static constexpr std::uint8_t WIRE_TYPE = 46;
    static constexpr std::size_t MIN_LEN = 0;
    std::vector<std::uint8_t> data;  // cap SOUND_DATA_CAP
    bool operator==(const SoundData&) const = default;
};
// One entry of MonitorList: 9 bytes on the wire.
struct MonitorEntry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;  // read as true when not 0
    bool operator==(const MonitorEntry&) const = default;
};
struct MonitorList {
    static constexpr std::uint8_t WIRE_TYPE = 38;
    static constexpr std::size_t MIN_LEN = 1;
    std::uint8_t current = 0;           // index of the monitor being shown
    std::vector<MonitorEntry> monitors;  // at most MONITOR_LIST_MAX are sent
    bool operator==(const MonitorList&) const = default;
};
struct SelectMonitor {
    static constexpr std::uint8_t WIRE_TYPE = 39;
    static constexpr std::size_t MIN_LEN = 1;
    std::uint8_t index = 0;
    bool operator==(const SelectMonitor&) const = default;
};
struct PointerHighlight {
    static constexpr std::uint8_t WIRE_TYPE = 47;
    static constexpr std::size_t MIN_LEN = 1;
    bool on = false;  // read as true when not 0
    bool operator==(const PointerHighlight&) const = default;
};
struct FramesShown {
    static constexpr std::uint8_t WIRE_TYPE = 48;
    static constexpr std::size_t MIN_LEN = 4;
    std::uint32_t count = 0;  // running count of FrameEnd and VideoFrame received
    bool operator==(const FramesShown&) const = default;
};
struct KeepAlive {
    static constexpr std::uint8_t WIRE_TYPE = 98;
    static constexpr std::size_t MIN_LEN = 0;
    bool operator==(const KeepAlive&) const = default;
};
struct Bye {
    static constexpr std::uint8_t WIRE_TYPE = 99;
    static constexpr std::size_t MIN_LEN = 0;
    bool operator==(const Bye&) const = default;
};

using Message =
    std::variant<Hello, AuthChallenge, Auth, SessionInfo, Rejected, ScreenSize, Tile, FrameEnd,
                 VideoFrame, PointerMove, MouseButton, Wheel, Key, RefreshRequest, ScreenRequest,
                 Chat, FileOffer, FileData, FileEnd, FileCancel, Quality, SetResolution,
                 ClipboardSharing, TypeText, Clipboard, Notice, CallRequest, CallAccepted,
                 CallDeclined, HangUp, CallAudio, ShareSound, SoundData, MonitorList,
                 SelectMonitor, PointerHighlight, FramesShown, KeepAlive, Bye>;

static_assert(std::variant_size_v<Message> == 39);

// The wire type of the message's kind.
std::uint8_t wire_type_of(const Message& message);

// ---- Messages <-> frames.

// The whole frame (header and payload) of a message, with texts and capped
// byte strings cut to their caps. Never fails.
std::vector<std::uint8_t> encode_message(const Message& message);

// Appends the frame to `out` (for buffered writers that gather several frames).
void append_frame(std::vector<std::uint8_t>& out, const Message& message);

// The length encode_message would produce, without encoding.
std::size_t frame_len(const Message& message);

// The message in a payload. Fails with bad_message_type_error for a wire type
// of no kind, a payload shorter than the kind's minimum or a Hello without the
// magic. Bytes after what a kind reads are ignored.
Result<Message> decode_message(std::uint8_t wire_type, std::span<const std::uint8_t> payload);

// Invalid data, "κακό μήνυμα τύπου {}" with the wire type in decimal.
Error bad_message_type_error(std::uint8_t wire_type);

// Invalid data, "πολύ μεγάλο μήνυμα": a frame announcing over MAX_MESSAGE_LEN.
Error message_too_large_error();

// The little-endian u32 at `offset`. The caller makes sure 4 bytes are there.
std::uint32_t read_u32_le_at(std::span<const std::uint8_t> payload, std::size_t offset);

// The monitor entries in the bytes after MonitorList's index: whole groups of
// 9 bytes, at most MONITOR_LIST_MAX; a trailing partial group is ignored.
std::vector<MonitorEntry> decode_monitor_list(std::span<const std::uint8_t> entries);

struct FrameHeader {
    std::uint8_t wire_type = 0;
    std::uint32_t payload_len = 0;
};

// The header of a frame; a length over MAX_MESSAGE_LEN is refused here, so a
// reader refuses it before reading any payload.
Result<FrameHeader> parse_frame_header(std::span<const std::uint8_t, FRAME_HEADER_LEN> header);

// ---- Reading and writing frames over a byte stream.
//
// Source: `Status read_exact(std::span<std::uint8_t>)` fills the whole span or
// fails (end of stream first: ErrorKind::UnexpectedEnd), retrying interrupted
// system calls itself. Sink: `Status write_all(std::span<const std::uint8_t>)`
// takes every byte or fails. The secure channel's reader and writer halves are
// such a Source and Sink; tests use fakes.

// Memory for a payload grows by doubling from this size as bytes arrive, so a
// peer that announces a large frame and sends nothing costs no large buffer.
inline constexpr std::size_t FRAME_READ_CHUNK = 64 * 1024;

// Reads exactly `len` payload bytes into `out` (replacing its contents). The
// buffer is never larger than about twice what has arrived (plus one chunk),
// whatever `len` announces.
template <class Source>
Status read_frame_payload(Source& source, std::uint32_t len, std::vector<std::uint8_t>& out) {
    out.clear();
    std::size_t have = 0;
    while (have < len) {
        const std::size_t step = std::max(FRAME_READ_CHUNK, have);
        const std::size_t want = std::min<std::size_t>(len, have + step);
        out.resize(want);
        if (auto s = source.read_exact(std::span<std::uint8_t>(out.data() + have, want - have)); !s)
            return s;
        have = want;
    }
    return {};
}

// Reads one frame and decodes it: 5 header bytes, a length over
// MAX_MESSAGE_LEN (or over `max_payload` when that is smaller) refused before
// any payload is read, then the payload (none is read for length 0). Errors
// of the source come back unchanged.
template <class Source>
Result<Message> read_message_from(Source& source, std::uint32_t max_payload = MAX_MESSAGE_LEN) {
    std::array<std::uint8_t, FRAME_HEADER_LEN> raw{};
    if (auto s = source.read_exact(std::span<std::uint8_t>(raw)); !s) return fail(s.error());
    auto header = parse_frame_header(raw);
    if (!header) return fail(header.error());
    if (header->payload_len > max_payload) return fail(message_too_large_error());
    std::vector<std::uint8_t> payload;
    if (auto s = read_frame_payload(source, header->payload_len, payload); !s) return fail(s.error());
    return decode_message(header->wire_type, payload);
}

// Encodes the message and writes the whole frame.
template <class Sink>
Status write_message_to(Sink& sink, const Message& message) {
    const std::vector<std::uint8_t> frame = encode_message(message);
    return sink.write_all(std::span<const std::uint8_t>(frame));
}

}  // namespace vantrel
