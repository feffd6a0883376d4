/*
 * Translates between Message values and the bytes of a frame: one type byte, a little-endian u32
 * payload length, then the payload. Encoding goes through append_frame, which asks payload_len for
 * the size, writes the header and lets the matching put write the fields. Decoding runs in two
 * steps: parse_frame_header checks the header, then decode_message picks a decoder by type byte
 * from a table built at compile time, and that decoder runs the matching get. put, payload_len and
 * get of a kind must agree on field order and size. The functions share only constant data.
 */
#include "transport/protocol.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ground/text.h"
#include "ground/wire.h"

namespace vantrel {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Out = std::vector<std::uint8_t>;

// Every kind must have its own wire type, and 0 belongs to none.
template <std::size_t... I>
constexpr bool wire_types_distinct(std::index_sequence<I...>) {
    // Collects the types in the order of the variant's alternatives, then compares each pair once.
    constexpr std::array<std::uint8_t, sizeof...(I)> types = {
        std::variant_alternative_t<I, Message>::WIRE_TYPE...};
    for (std::size_t a = 0; a < types.size(); ++a) {
        if (types[a] == 0) return false;
        for (std::size_t b = a + 1; b < types.size(); ++b)
            if (types[a] == types[b]) return false;
    }
    return true;
}
// Stops the build on a clash, which would otherwise let one kind overwrite another's entry in
// DECODERS.
static_assert(wire_types_distinct(std::make_index_sequence<std::variant_size_v<Message>>{}));

// Returns a view, not a copy, so the text must outlive it. The cap counts bytes, not characters,
// and a cut may fall inside a multi-byte UTF-8 character.
Bytes capped(std::string_view text, std::size_t cap) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), std::min(text.size(), cap));
}
Bytes capped(const std::vector<std::uint8_t>& data, std::size_t cap) {
    return Bytes(data.data(), std::min(data.size(), cap));
}
Bytes capped(Bytes data, std::size_t cap) { return data.first(std::min(data.size(), cap)); }

std::uint8_t flag(bool b) { return b ? 1 : 0; }

std::vector<std::uint8_t> to_vector(Bytes b) { return {b.begin(), b.end()}; }

// ---- Payload writers, one per kind. `payload_len` must agree with `put`.

void put(Out& o, const Hello& m) {
    append_bytes(o, HELLO_MAGIC);
    append_u16_le(o, m.version);
    append_u8(o, m.flags);
    append_bytes(o, capped(m.name, HELLO_NAME_CAP));
}
// 7 is 4 bytes of magic, 2 of version and 1 of flags; a name of 5 bytes makes 12. The name takes
// the same cap as in `put`, or the length check in append_frame would fail.
std::size_t payload_len(const Hello& m) { return 7 + std::min(m.name.size(), HELLO_NAME_CAP); }

void put(Out& o, const AuthChallenge& m) {
    append_bytes(o, m.nonce);
    // Zero flags are left out altogether, and the reader takes a missing byte as 0, so both forms
    // mean the same. payload_len must test the same condition.
    if (m.flags != 0) append_u8(o, m.flags);
}
std::size_t payload_len(const AuthChallenge& m) { return m.flags != 0 ? 33 : 32; }

void put(Out& o, const Auth& m) { append_bytes(o, m.proof); }
std::size_t payload_len(const Auth&) { return 32; }

void put(Out& o, const SessionInfo& m) {
    append_u8(o, flag(m.accepted));
    append_u32_le(o, m.width);
    append_u32_le(o, m.height);
    append_u8(o, m.flags);
    // Optional last byte, handled like the flags of AuthChallenge. Being last matters: the reader
    // recognises it only by bytes being left over.
    if (m.features != 0) append_u8(o, m.features);
}
// 10 is 1 for accepted, 4 and 4 for the size and 1 for flags.
std::size_t payload_len(const SessionInfo& m) { return m.features != 0 ? 11 : 10; }

void put(Out& o, const ScreenSize& m) {
    append_u32_le(o, m.width);
    append_u32_le(o, m.height);
}
std::size_t payload_len(const ScreenSize&) { return 8; }

void put(Out& o, const Tile& m) {
    append_u16_le(o, m.x);
    append_u16_le(o, m.y);
    append_u16_le(o, m.w);
    append_u16_le(o, m.h);
    // Written without a cap and without a length of its own; the reader takes everything up to the
    // end of the payload.
    append_bytes(o, m.data);
}
std::size_t payload_len(const Tile& m) { return 8 + m.data.size(); }

void put(Out& o, const VideoFrame& m) {
    append_u8(o, flag(m.key_frame));
    append_bytes(o, m.data);
}
std::size_t payload_len(const VideoFrame& m) { return 1 + m.data.size(); }

void put(Out& o, const PointerMove& m) {
    append_u16_le(o, m.x);
    append_u16_le(o, m.y);
}
std::size_t payload_len(const PointerMove&) { return 4; }

void put(Out& o, const MouseButton& m) {
    append_u8(o, m.button);
    append_u8(o, flag(m.down));
}
std::size_t payload_len(const MouseButton&) { return 2; }

// The signed delta keeps its bit pattern: -120 becomes 65416, sent as 88 FF, and the reader's cast
// to int16 gives -120 again.
void put(Out& o, const Wheel& m) { append_u16_le(o, static_cast<std::uint16_t>(m.delta)); }
std::size_t payload_len(const Wheel&) { return 2; }

void put(Out& o, const Key& m) {
    append_u16_le(o, m.virtual_key);
    append_u16_le(o, m.scan_code);
    // Packs two booleans into one byte; the reader tests each bit separately and ignores the
    // others.
    append_u8(o, static_cast<std::uint8_t>((m.extended ? KEY_EXTENDED : 0) |
                                           (m.released ? KEY_RELEASED : 0)));
}
std::size_t payload_len(const Key&) { return 5; }

void put(Out& o, const Chat& m) { append_bytes(o, capped(m.text, CHAT_CAP)); }
std::size_t payload_len(const Chat& m) { return std::min(m.text.size(), CHAT_CAP); }

void put(Out& o, const FileOffer& m) {
    append_u32_le(o, m.transfer_id);
    append_u64_le(o, m.size);
    append_bytes(o, capped(m.name, FILE_NAME_CAP));
}
// 12 is the u32 transfer id plus the u64 size.
std::size_t payload_len(const FileOffer& m) { return 12 + std::min(m.name.size(), FILE_NAME_CAP); }

void put(Out& o, const FileData& m) {
    append_u32_le(o, m.transfer_id);
    append_bytes(o, m.data);
}
std::size_t payload_len(const FileData& m) { return 4 + m.data.size(); }

void put(Out& o, const FileEnd& m) { append_u32_le(o, m.transfer_id); }
std::size_t payload_len(const FileEnd&) { return 4; }

void put(Out& o, const FileCancel& m) { append_u32_le(o, m.transfer_id); }
std::size_t payload_len(const FileCancel&) { return 4; }

void put(Out& o, const Quality& m) { append_u8(o, m.mode); }
std::size_t payload_len(const Quality&) { return 1; }

void put(Out& o, const SetResolution& m) {
    append_u32_le(o, m.width);
    append_u32_le(o, m.height);
}
std::size_t payload_len(const SetResolution&) { return 8; }

void put(Out& o, const ClipboardSharing& m) { append_u8(o, flag(m.on)); }
std::size_t payload_len(const ClipboardSharing&) { return 1; }

void put(Out& o, const TypeText& m) { append_bytes(o, capped(m.text, TYPE_TEXT_CAP)); }
std::size_t payload_len(const TypeText& m) { return std::min(m.text.size(), TYPE_TEXT_CAP); }

void put(Out& o, const Clipboard& m) { append_bytes(o, capped(m.text, CLIPBOARD_CAP)); }
std::size_t payload_len(const Clipboard& m) { return std::min(m.text.size(), CLIPBOARD_CAP); }

void put(Out& o, const Notice& m) { append_bytes(o, capped(m.text, NOTICE_CAP)); }
std::size_t payload_len(const Notice& m) { return std::min(m.text.size(), NOTICE_CAP); }

void put(Out& o, const CallAudio& m) { append_bytes(o, capped(m.data, CALL_AUDIO_CAP)); }
std::size_t payload_len(const CallAudio& m) { return std::min(m.data.size(), CALL_AUDIO_CAP); }

void put(Out& o, const ShareSound& m) { append_u8(o, flag(m.on)); }
std::size_t payload_len(const ShareSound&) { return 1; }

void put(Out& o, const SoundData& m) { append_bytes(o, capped(m.data, SOUND_DATA_CAP)); }
std::size_t payload_len(const SoundData& m) { return std::min(m.data.size(), SOUND_DATA_CAP); }

void put(Out& o, const MonitorList& m) {
    append_u8(o, m.current);
    // Entries past MONITOR_LIST_MAX are dropped without an error, and payload_len applies the same
    // limit. No count is sent, as the reader derives it from the payload length.
    const std::size_t n = std::min(m.monitors.size(), MONITOR_LIST_MAX);
    for (std::size_t i = 0; i < n; ++i) {
        append_u32_le(o, m.monitors[i].width);
        append_u32_le(o, m.monitors[i].height);
        append_u8(o, flag(m.monitors[i].primary));
    }
}
// MONITOR_ENTRY_LEN has to equal the 9 bytes written per entry: two u32 and one flag. Two monitors
// give 1 + 18 = 19.
std::size_t payload_len(const MonitorList& m) {
    return 1 + MONITOR_ENTRY_LEN * std::min(m.monitors.size(), MONITOR_LIST_MAX);
}

void put(Out& o, const SelectMonitor& m) { append_u8(o, m.index); }
std::size_t payload_len(const SelectMonitor&) { return 1; }

void put(Out& o, const PointerHighlight& m) { append_u8(o, flag(m.on)); }
std::size_t payload_len(const PointerHighlight&) { return 1; }

void put(Out& o, const FramesShown& m) { append_u32_le(o, m.count); }
std::size_t payload_len(const FramesShown&) { return 4; }

// Kinds without a payload.
template <class T>
concept Empty = std::is_empty_v<T>;
// Covers each kind without data members, so a new one needs no overloads here. A kind with fields
// but no `put` of its own fails to compile.
template <Empty T>
void put(Out&, const T&) {}
template <Empty T>
std::size_t payload_len(const T&) {
    return 0;
}

// ---- Payload readers, one per kind. The minimum length is checked before
// they run; `get` returns false only for a payload the kind refuses.

bool get(WireReader& r, Hello& m) {
    const Bytes magic = r.bytes(HELLO_MAGIC.size());
    if (!std::equal(magic.begin(), magic.end(), HELLO_MAGIC.begin(), HELLO_MAGIC.end()))
        return false;
    m.version = r.u16();
    // A Hello of the current version that ends right after the version number also takes the else
    // branch and gets the base flags and no name.
    if (m.version == PROTOCOL_VERSION && r.remaining() > 0) {
        m.flags = r.u8();
        m.name = decode_utf8_lenient(capped(r.rest(), HELLO_NAME_CAP));
    } else {
        // Another version's layout is unknown: keep only what every version has.
        m.flags = HELLO_BASE;
        m.name.clear();
    }
    return true;
}

bool get(WireReader& r, AuthChallenge& m) {
    const Bytes nonce = r.bytes(m.nonce.size());
    // The nonce has a fixed size, so the view just read fills it exactly.
    std::copy(nonce.begin(), nonce.end(), m.nonce.begin());
    m.flags = r.remaining() > 0 ? r.u8() : 0;
    return true;
}

bool get(WireReader& r, Auth& m) {
    const Bytes proof = r.bytes(m.proof.size());
    std::copy(proof.begin(), proof.end(), m.proof.begin());
    return true;
}

bool get(WireReader& r, SessionInfo& m) {
    // Only the value 1 means accepted; another value, such as 2, reads as not accepted.
    m.accepted = r.u8() == 1;
    m.width = r.u32();
    m.height = r.u32();
    m.flags = r.u8();
    m.features = r.remaining() > 0 ? r.u8() : 0;
    return true;
}

bool get(WireReader& r, ScreenSize& m) {
    m.width = r.u32();
    m.height = r.u32();
    return true;
}

bool get(WireReader& r, Tile& m) {
    m.x = r.u16();
    m.y = r.u16();
    m.w = r.u16();
    m.h = r.u16();
    m.data = to_vector(r.rest());
    return true;
}

bool get(WireReader& r, VideoFrame& m) {
    m.key_frame = r.u8() == 1;
    m.data = to_vector(r.rest());
    return true;
}

bool get(WireReader& r, PointerMove& m) {
    m.x = r.u16();
    m.y = r.u16();
    return true;
}

bool get(WireReader& r, MouseButton& m) {
    m.button = r.u8();
    m.down = r.u8() == 1;
    return true;
}

bool get(WireReader& r, Wheel& m) {
    m.delta = static_cast<std::int16_t>(r.u16());
    return true;
}

bool get(WireReader& r, Key& m) {
    m.virtual_key = r.u16();
    m.scan_code = r.u16();
    const std::uint8_t bits = r.u8();
    m.extended = (bits & KEY_EXTENDED) != 0;
    m.released = (bits & KEY_RELEASED) != 0;
    return true;
}

bool get(WireReader& r, Chat& m) {
    // Text longer than the cap is cut, not refused, so the limit holds even if the sender did not
    // apply it.
    m.text = decode_utf8_lenient(capped(r.rest(), CHAT_CAP));
    return true;
}

bool get(WireReader& r, FileOffer& m) {
    m.transfer_id = r.u32();
    m.size = r.u64();
    m.name = decode_utf8_lenient(capped(r.rest(), FILE_NAME_CAP));
    return true;
}

bool get(WireReader& r, FileData& m) {
    m.transfer_id = r.u32();
    m.data = to_vector(r.rest());
    return true;
}

bool get(WireReader& r, FileEnd& m) {
    m.transfer_id = r.u32();
    return true;
}

bool get(WireReader& r, FileCancel& m) {
    m.transfer_id = r.u32();
    return true;
}

bool get(WireReader& r, Quality& m) {
    m.mode = r.u8();
    return true;
}

bool get(WireReader& r, SetResolution& m) {
    m.width = r.u32();
    m.height = r.u32();
    return true;
}

bool get(WireReader& r, ClipboardSharing& m) {
    m.on = r.u8() == 1;
    return true;
}

bool get(WireReader& r, TypeText& m) {
    m.text = decode_utf8_lenient(capped(r.rest(), TYPE_TEXT_CAP));
    return true;
}

bool get(WireReader& r, Clipboard& m) {
    m.text = decode_utf8_lenient(capped(r.rest(), CLIPBOARD_CAP));
    return true;
}

bool get(WireReader& r, Notice& m) {
    m.text = decode_utf8_lenient(capped(r.rest(), NOTICE_CAP));
    return true;
}

bool get(WireReader& r, CallAudio& m) {
    m.data = to_vector(capped(r.rest(), CALL_AUDIO_CAP));
    return true;
}

bool get(WireReader& r, ShareSound& m) {
    // Any non-zero byte means on here, while ClipboardSharing accepts only 1. Both agree on the 0
    // and 1 that `flag` writes.
    m.on = r.u8() != 0;
    return true;
}

bool get(WireReader& r, SoundData& m) {
    m.data = to_vector(capped(r.rest(), SOUND_DATA_CAP));
    return true;
}

bool get(WireReader& r, MonitorList& m) {
    m.current = r.u8();
    // The rest of the payload is whole entries; an incomplete one at the end is ignored, so this
    // kind is not refused for an odd length.
    m.monitors = decode_monitor_list(r.rest());
    return true;
}

bool get(WireReader& r, SelectMonitor& m) {
    m.index = r.u8();
    return true;
}

bool get(WireReader& r, PointerHighlight& m) {
    m.on = r.u8() != 0;
    return true;
}

bool get(WireReader& r, FramesShown& m) {
    m.count = r.u32();
    return true;
}

// Bytes sent with an empty kind are ignored.
template <Empty T>
bool get(WireReader&, T&) {
    return true;
}

// ---- Dispatch by wire type.

using Decoder = Result<Message> (*)(std::uint8_t, Bytes);

// One instance exists per kind, all with the same signature so that they fit in one table. Bytes
// left over after the known fields are not an error.
template <class T>
Result<Message> decode_kind(std::uint8_t wire_type, Bytes payload) {
    // Checked before any read, which lets the `get` functions take their fixed fields without
    // testing each one.
    if (payload.size() < T::MIN_LEN) return fail(bad_message_type_error(wire_type));
    WireReader r(payload);
    // Value-initialised, so plain fields start at zero.
    T m{};
    // The minimum covers every fixed field, so the reader cannot run short;
    // checking ok() anyway keeps a wrong minimum from passing silently.
    if (!get(r, m) || !r.ok()) return fail(bad_message_type_error(wire_type));
    return Message(std::in_place_type<T>, std::move(m));
}

// The fold expression makes one assignment per alternative of Message. Slots of unused type bytes
// stay null, and decode_message depends on that.
template <std::size_t... I>
constexpr std::array<Decoder, 256> make_decoders(std::index_sequence<I...>) {
    std::array<Decoder, 256> table{};
    ((table[std::variant_alternative_t<I, Message>::WIRE_TYPE] =
          &decode_kind<std::variant_alternative_t<I, Message>>),
     ...);
    return table;
}

// With 256 entries, any uint8_t is a valid index and needs no range check.
constexpr std::array<Decoder, 256> DECODERS =
    make_decoders(std::make_index_sequence<std::variant_size_v<Message>>{});

}  // namespace

std::uint8_t wire_type_of(const Message& message) {
    // std::visit needs one return type for all alternatives, so WIRE_TYPE must have the same type
    // in each kind.
    return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::WIRE_TYPE; }, message);
}

// Computes the exact size without encoding, header included: a PointerMove takes 5 + 4 = 9 bytes.
std::size_t frame_len(const Message& message) {
    return FRAME_HEADER_LEN + std::visit([](const auto& m) { return payload_len(m); }, message);
}

// Adds to the end and leaves earlier content alone, so several frames can be collected in one
// buffer. PointerMove{1, 2} appends its type byte, then 04 00 00 00, then 01 00 02 00.
void append_frame(std::vector<std::uint8_t>& out, const Message& message) {
    const std::size_t start = out.size();
    // Needed up front because the length goes out before the payload.
    const std::size_t len = frame_len(message) - FRAME_HEADER_LEN;
    // Uncapped data comes in pieces far below this from every sender; a
    // larger payload could not be described by the length field at all.
    if (len > std::numeric_limits<std::uint32_t>::max()) fatal("μήνυμα μεγαλύτερο από 4 GiB");
    out.reserve(start + FRAME_HEADER_LEN + len);
    append_u8(out, wire_type_of(message));
    append_u32_le(out, static_cast<std::uint32_t>(len));
    std::visit([&out](const auto& m) { put(out, m); }, message);
    // Catches a `put` and a payload_len that disagree. A wrong length would make the receiver look
    // for the next frame in the wrong place.
    if (out.size() - start - FRAME_HEADER_LEN != len) fatal("λάθος μήκος μηνύματος");
}

std::vector<std::uint8_t> encode_message(const Message& message) {
    std::vector<std::uint8_t> out;
    append_frame(out, message);
    return out;
}

// Expects the payload alone, without the 5 header bytes. Unknown types, payloads that are too
// short and payloads the kind refuses all give the same error, which names the type.
Result<Message> decode_message(std::uint8_t wire_type, std::span<const std::uint8_t> payload) {
    const Decoder decoder = DECODERS[wire_type];
    if (decoder == nullptr) return fail(bad_message_type_error(wire_type));
    return decoder(wire_type, payload);
}

Error bad_message_type_error(std::uint8_t wire_type) {
    return Error::invalid_data("κακό μήνυμα τύπου " + std::to_string(wire_type));
}

Error message_too_large_error() { return Error::invalid_data("πολύ μεγάλο μήνυμα"); }

std::uint32_t read_u32_le_at(std::span<const std::uint8_t> payload, std::size_t offset) {
    // Testing the offset first keeps the subtraction from wrapping below zero. With 10 bytes,
    // offset 6 is the last allowed; 7 leaves only 3. A bad offset is a programming error here,
    // hence fatal and not a Result.
    if (offset > payload.size() || payload.size() - offset < 4) fatal("ανάγνωση έξω από το μήνυμα");
    return load_u32_le(payload.data() + offset);
}

std::vector<MonitorEntry> decode_monitor_list(std::span<const std::uint8_t> entries) {
    // Whole entries only: 20 bytes hold two entries of 9, and the last 2 bytes are dropped. Fewer
    // than 9 bytes give an empty list.
    const std::size_t n = std::min(entries.size() / MONITOR_ENTRY_LEN, MONITOR_LIST_MAX);
    std::vector<MonitorEntry> out;
    out.reserve(n);
    WireReader r(entries.first(n * MONITOR_ENTRY_LEN));
    for (std::size_t i = 0; i < n; ++i) {
        MonitorEntry e;
        e.width = r.u32();
        e.height = r.u32();
        e.primary = r.u8() != 0;
        out.push_back(e);
    }
    return out;
}

// The span's fixed extent makes the caller supply exactly one header.
Result<FrameHeader> parse_frame_header(std::span<const std::uint8_t, FRAME_HEADER_LEN> header) {
    FrameHeader h;
    h.wire_type = header[0];
    h.payload_len = load_u32_le(header.data() + 1);
    // Decided from the header alone, so an oversized length is refused before its payload has to
    // be received or stored. A length equal to the limit still passes.
    if (h.payload_len > MAX_MESSAGE_LEN) return fail(message_too_large_error());
    return h;
}

}  // namespace vantrel
