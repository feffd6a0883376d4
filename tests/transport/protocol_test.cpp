/*
 * Pins the wire format of the messages byte by byte and the way frames are read from and written
 * to a stream. A table pairs each message with its hand-written frame and its shortest payload,
 * and the encoding, decoding, minimum-length and stream tests all walk that table. Further tests
 * cover caps, optional trailing bytes, boolean rules and lenient text. The framing tests put
 * StreamSource and CollectSink in place of a connection; the counters in StreamSource show how
 * much the reader asked for before it failed. A frame is one type byte, a 4-byte little-endian
 * payload length, then the payload.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "transport/protocol.h"

namespace vantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "01 0a000000 ff" -> bytes; spaces are only for reading.
Bytes hex(const std::string& text) {
    // Spaces go first so that digits pair up across groups. A lone last digit would be dropped
    // silently, and std::stoi throws on a pair that does not start with a hex digit.
    std::string digits;
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    Bytes out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Takes a by value, so the caller's first operand stays as it was and a temporary can be extended
// in place.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Byte i is start + i, wrapped to 8 bits. counting32(0) equals NONCE_HEX and counting32(0xa0)
// equals PROOF_HEX, which lets the table give the same value as a struct and as hex.
std::array<std::uint8_t, 32> counting32(std::uint8_t start) {
    std::array<std::uint8_t, 32> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(start + i);
    return a;
}

const std::string NONCE_HEX = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string PROOF_HEX = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

// Payload of a whole frame.
Bytes payload_of(const Bytes& frame) { return Bytes(frame.begin() + 5, frame.end()); }

// Used as the failure message of assertions, where the result may hold either a message or an
// error.
std::string error_text(const Result<Message>& r) { return r ? std::string("(ok)") : r.error().text; }

// One row per kind, written from the byte layout: the message, its frame, and
// the shortest payload the reader must accept.
struct Row {
    const char* name;
    Message message;
    Bytes frame;
    // Counts payload bytes without the 5-byte header; 0 means that an empty payload is accepted.
    std::size_t min_len;
};

// Numbers are little-endian: Wheel -120 is 0xff88, written 88 ff. The length excludes the header:
// the Hello row has 4 magic + 2 version + 1 flags + 8 name bytes = 15, hence 0f000000.
// AuthChallenge and SessionInfo have two rows each because their last byte is left out when it is
// zero. A new kind needs a row here, or the coverage test fails.
std::vector<Row> layout_table() {
    return {
        {"Hello", Hello{6, 0xD7, "Άννα"},
         hex("01 0f000000 56454c4b 0600 d7 ce86cebdcebdceb1"), 6},
        {"AuthChallenge", AuthChallenge{counting32(0), 0x05},
         hex("02 21000000" + NONCE_HEX + "05"), 32},
        {"AuthChallenge without flags", AuthChallenge{counting32(0), 0},
         hex("02 20000000" + NONCE_HEX), 32},
        {"Auth", Auth{counting32(0xa0)}, hex("03 20000000" + PROOF_HEX), 32},
        {"SessionInfo", SessionInfo{true, 1920, 1080, 0xD6, 0x01},
         hex("04 0b000000 01 80070000 38040000 d6 01"), 10},
        {"SessionInfo refusal", SessionInfo{}, hex("04 0a000000 00 00000000 00000000 00"), 10},
        {"Rejected", Rejected{}, hex("05 00000000"), 0},
        {"ScreenSize", ScreenSize{1920, 1080}, hex("0a 08000000 80070000 38040000"), 8},
        {"Tile", Tile{1, 2, 0x0304, 0xffff, {9, 8, 7}},
         hex("0b 0b000000 0100 0200 0403 ffff 090807"), 8},
        {"FrameEnd", FrameEnd{}, hex("0c 00000000"), 0},
        {"VideoFrame", VideoFrame{true, {0, 0, 0, 1, 0x65}}, hex("0d 06000000 01 0000000165"), 1},
        {"PointerMove", PointerMove{0x1234, 0xffff}, hex("14 04000000 3412 ffff"), 4},
        {"MouseButton", MouseButton{BUTTON_MIDDLE, true}, hex("15 02000000 02 01"), 2},
        {"Wheel", Wheel{-120}, hex("16 02000000 88ff"), 2},
        {"Key", Key{0x0d, 0x011c, true, false}, hex("17 05000000 0d00 1c01 01"), 5},
        {"RefreshRequest", RefreshRequest{}, hex("18 00000000"), 0},
        {"ScreenRequest", ScreenRequest{}, hex("1d 00000000"), 0},
        {"Chat", Chat{"γειά"}, hex("1e 08000000 ceb3ceb5ceb9ceac"), 0},
        {"FileOffer", FileOffer{7, 0x0102030405060708ULL, "a.txt"},
         hex("1f 11000000 07000000 0807060504030201 612e747874"), 12},
        {"FileData", FileData{7, {1, 2}}, hex("20 06000000 07000000 0102"), 4},
        {"FileEnd", FileEnd{0xdeadbeef}, hex("21 04000000 efbeadde"), 4},
        {"FileCancel", FileCancel{1}, hex("22 04000000 01000000"), 4},
        {"Quality", Quality{QUALITY_FASTER_RESPONSE}, hex("19 01000000 02"), 1},
        {"SetResolution", SetResolution{1280, 720}, hex("1a 08000000 00050000 d0020000"), 8},
        {"ClipboardSharing", ClipboardSharing{true}, hex("1b 01000000 01"), 1},
        {"TypeText", TypeText{"abc"}, hex("1c 03000000 616263"), 0},
        {"Clipboard", Clipboard{"x\ny"}, hex("24 03000000 780a79"), 0},
        {"Notice", Notice{"ok"}, hex("25 02000000 6f6b"), 0},
        {"CallRequest", CallRequest{}, hex("28 00000000"), 0},
        {"CallAccepted", CallAccepted{}, hex("29 00000000"), 0},
        {"CallDeclined", CallDeclined{}, hex("2a 00000000"), 0},
        {"HangUp", HangUp{}, hex("2b 00000000"), 0},
        {"CallAudio", CallAudio{{1, 2, 3}}, hex("2c 03000000 010203"), 0},
        {"ShareSound", ShareSound{true}, hex("2d 01000000 01"), 1},
        {"SoundData", SoundData{{0xff, 0}}, hex("2e 02000000 ff00"), 0},
        {"MonitorList", MonitorList{1, {{1920, 1080, true}, {1280, 1024, false}}},
         hex("26 13000000 01 80070000 38040000 01 00050000 00040000 00"), 1},
        {"SelectMonitor", SelectMonitor{3}, hex("27 01000000 03"), 1},
        {"PointerHighlight", PointerHighlight{true}, hex("2f 01000000 01"), 1},
        {"FramesShown", FramesShown{0x01020304}, hex("30 04000000 04030201"), 4},
        {"KeepAlive", KeepAlive{}, hex("62 00000000"), 0},
        {"Bye", Bye{}, hex("63 00000000"), 0},
    };
}

// The set drops the second rows of AuthChallenge and SessionInfo, so its size equals the number of
// variant alternatives just when each one has a row.
TEST(ProtocolTest, TableCoversEveryKindInOrder) {
    std::set<std::size_t> kinds;
    for (const Row& row : layout_table()) kinds.insert(row.message.index());
    EXPECT_EQ(kinds.size(), std::variant_size_v<Message>);
    // The order of the alternatives is fixed: spot-check both ends and the middle.
    EXPECT_EQ(Message(Hello{}).index(), 0u);
    // These positions are those in the variant, not wire types: Chat has index 15 but wire type
    // 0x1e. Inserting an alternative in front of one of them shifts its index and fails here.
    EXPECT_EQ(Message(Chat{}).index(), 15u);
    EXPECT_EQ(Message(MonitorList{}).index(), 33u);
    EXPECT_EQ(Message(Bye{}).index(), 38u);
}

TEST(ProtocolTest, EncodesEveryKindToItsLayout) {
    for (const Row& row : layout_table()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encode_message(row.message), row.frame);
        // frame_len includes the 5 header bytes, so for Bye, which has no payload, it is 5.
        EXPECT_EQ(frame_len(row.message), row.frame.size());
        EXPECT_EQ(wire_type_of(row.message), row.frame[0]);
    }
}

TEST(ProtocolTest, DecodesEveryKindFromItsLayout) {
    for (const Row& row : layout_table()) {
        SCOPED_TRACE(row.name);
        // The decoder gets the type and the payload separately, as the stream reader would have
        // them after parsing the header.
        auto decoded = decode_message(row.frame[0], payload_of(row.frame));
        ASSERT_TRUE(decoded) << error_text(decoded);
        EXPECT_EQ(*decoded, row.message);
    }
}

// Both calls extend the same buffer, so several frames can be batched; the leading aa shows that
// earlier content is neither cleared nor overwritten.
TEST(ProtocolTest, AppendFrameAddsToExistingBytes) {
    Bytes out = {0xaa};
    append_frame(out, FileEnd{5});
    append_frame(out, Bye{});
    EXPECT_EQ(out, hex("aa 21 04000000 05000000 63 00000000"));
}

TEST(ProtocolTest, ShortPayloadIsBadMessageAndMinimumIsEnough) {
    for (const Row& row : layout_table()) {
        SCOPED_TRACE(row.name);
        const Bytes payload = payload_of(row.frame);
        // Guards the iterator arithmetic below: a row with min_len beyond its payload would form a
        // range past the end.
        ASSERT_GE(payload.size(), row.min_len);
        const Bytes at_min(payload.begin(), payload.begin() + static_cast<long>(row.min_len));
        // Success is enough here, since the value may differ from the row: Hello cut to 6 bytes
        // loses its flags and name.
        EXPECT_TRUE(decode_message(row.frame[0], at_min));
        // Kinds with no minimum have no shorter payload, and end() - 1 on an empty vector would be
        // undefined.
        if (row.min_len == 0) continue;
        const Bytes short_one(at_min.begin(), at_min.end() - 1);
        auto r = decode_message(row.frame[0], short_one);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
        // The text gives the type in decimal, so a short Key payload, type 0x17, reports 23.
        EXPECT_EQ(r.error().text, "κακό μήνυμα τύπου " + std::to_string(row.frame[0]));
    }
}

// Walks all 256 values of the type byte, so the gaps between the groups of types are tested as
// well as the types themselves.
TEST(ProtocolTest, WireTypesOfNoKindAreRefused) {
    const std::set<int> kinds = {1,  2,  3,  4,  5,  10, 11, 12, 13, 20, 21, 22, 23,
                                 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 36, 37,
                                 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 98, 99};
    // A number listed twice would collapse in the set and show up as a smaller count.
    ASSERT_EQ(kinds.size(), 39u);
    // The first four bytes are the magic that Hello checks; with zeros there, type 1 would be
    // refused although it exists. The 64 bytes in total exceed the largest minimum in the table,
    // 32.
    const Bytes payload = cat(bytes_of("VELK"), Bytes(60, 0));  // long enough for every kind
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int t = 0; t < 256; ++t) {
        auto r = decode_message(static_cast<std::uint8_t>(t), payload);
        if (kinds.count(t)) {
            ASSERT_TRUE(r) << t;
            EXPECT_EQ(wire_type_of(*r), t);
        } else {
            ASSERT_FALSE(r) << t;
            EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
            EXPECT_EQ(r.error().text, "κακό μήνυμα τύπου " + std::to_string(t));
        }
    }
    // Calls the error builder directly with values below, between and above the known types.
    EXPECT_EQ(bad_message_type_error(0).text, "κακό μήνυμα τύπου 0");
    EXPECT_EQ(bad_message_type_error(6).text, "κακό μήνυμα τύπου 6");
    EXPECT_EQ(bad_message_type_error(100).text, "κακό μήνυμα τύπου 100");
}

TEST(ProtocolTest, HelloFallsBackForOtherVersionsAndBareHeader) {
    struct Case {
        const char* what;
        Bytes payload;
        Hello expected;
    };
    // Flags and name count only when the version is 6: version 5 followed by d5 and "abc" still
    // gives HELLO_BASE and an empty name. The version itself is kept, so the receiver can tell
    // what the peer sent. A missing flags byte also reads as HELLO_BASE.
    const Case cases[] = {
        {"exactly 6 bytes", hex("56454c4b 0600"), Hello{6, HELLO_BASE, ""}},
        {"version 5 with a name", hex("56454c4b 0500 d5 616263"), Hello{5, HELLO_BASE, ""}},
        {"version 7 bare", hex("56454c4b 0700"), Hello{7, HELLO_BASE, ""}},
        {"flags without a name", hex("56454c4b 0600 d7"), Hello{6, 0xD7, ""}},
        {"call-mode name", cat(hex("56454c4b 0600 ad"), bytes_of("Νίκος\x01T:abc")),
         Hello{6, HELLO_FLAGS_CALL_COMMAND, "Νίκος\x01T:abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decode_message(Hello::WIRE_TYPE, c.payload);
        ASSERT_TRUE(r) << error_text(r);
        EXPECT_EQ(std::get<Hello>(*r), c.expected);
    }
    // Only the last magic byte differs, 58 in place of 4b. The refusal has the same text as an
    // unknown type, here with type 1.
    auto bad = decode_message(Hello::WIRE_TYPE, hex("56454c58 0600 d5"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "κακό μήνυμα τύπου 1");
}

TEST(ProtocolTest, HelloNameIsCutTo64BytesAndEndsInReplacementWhenSplit) {
    // 63 ASCII bytes, then "é" (2 bytes) across byte 64, then more: 100 bytes.
    const std::string name = std::string(63, 'a') + "é" + std::string(35, 'b');
    ASSERT_EQ(name.size(), 100u);
    const Bytes payload = cat(hex("56454c4b 0600 d5"), bytes_of(name));
    auto r = decode_message(Hello::WIRE_TYPE, payload);
    ASSERT_TRUE(r);
    // The cut comes before decoding, so the lone lead byte C3 turns into U+FFFD. That takes 3
    // bytes in UTF-8, which makes the decoded name 66 bytes long, more than the 64-byte cut.
    EXPECT_EQ(std::get<Hello>(*r).name, std::string(63, 'a') + "\xEF\xBF\xBD");

    // The writer cuts in bytes as well: 64 name bytes, the split lead byte kept.
    const Bytes frame = encode_message(Hello{6, 0xD5, name});
    ASSERT_EQ(frame.size(), 5u + 7 + 64);
    // The low length byte: 4 magic + 2 version + 1 flags + 64 name bytes = 71.
    EXPECT_EQ(frame[1], 71);
    EXPECT_EQ(frame.back(), 0xC3);

    // A name cut on a character boundary comes through unchanged.
    const std::string whole = std::string(62, 'a') + "é" + "zz";
    // 62 + 2 bytes fill the 64 exactly, so "é" survives and "zz" is dropped without a replacement
    // character.
    auto r2 = decode_message(Hello::WIRE_TYPE, cat(hex("56454c4b 0600 d5"), bytes_of(whole)));
    ASSERT_TRUE(r2);
    EXPECT_EQ(std::get<Hello>(*r2).name, std::string(62, 'a') + "é");
}

TEST(ProtocolTest, TextsAreDecodedLeniently) {
    // The stray ff becomes one U+FFFD, and the unfinished three-byte sequence e2 82 at the end
    // also becomes a single one, not two.
    auto r = decode_message(Chat::WIRE_TYPE, hex("61 ff 62 e282"));
    ASSERT_TRUE(r);
    // The literal is split before b because a hex escape takes every hex digit that follows, and b
    // is one.
    EXPECT_EQ(std::get<Chat>(*r).text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    // After 4 + 8 fixed bytes the name is c0 af, an overlong form that is not valid UTF-8; each of
    // its bytes gets its own replacement.
    auto f = decode_message(FileOffer::WIRE_TYPE, hex("01000000 0000000000000000 c0af"));
    ASSERT_TRUE(f);
    EXPECT_EQ(std::get<FileOffer>(*f).name, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ProtocolTest, CapsCutTextsAndByteStringsOnBothSides) {
    struct Case {
        const char* what;
        std::uint8_t wire_type;
        std::size_t prefix;  // fixed bytes before the capped field
        std::size_t cap;
    };
    // The caps count bytes of the field alone. For the FileOffer name the frame is 5 + 12 + 1024 =
    // 1041 bytes at the cap, however long the name that came in.
    const Case cases[] = {
        {"Chat", Chat::WIRE_TYPE, 0, 4000},
        {"TypeText", TypeText::WIRE_TYPE, 0, 4000},
        {"Notice", Notice::WIRE_TYPE, 0, 4000},
        {"FileOffer name", FileOffer::WIRE_TYPE, 12, 1024},
        {"Clipboard", Clipboard::WIRE_TYPE, 0, 0x100000},
        {"CallAudio", CallAudio::WIRE_TYPE, 0, 4096},
        {"SoundData", SoundData::WIRE_TYPE, 0, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly at the cap, one past it and far past it: too long is cut, not refused.
        for (std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
            const Bytes payload = cat(Bytes(c.prefix, 0), Bytes(c.cap + extra, 'x'));
            auto r = decode_message(c.wire_type, payload);
            ASSERT_TRUE(r);
            // Reading keeps exactly the cap; writing what was read gives the cap.
            const Bytes frame = encode_message(*r);
            EXPECT_EQ(frame.size(), 5 + c.prefix + c.cap);
            // The frame size alone would not show that the bytes kept belong to the field and not
            // to the zero prefix.
            EXPECT_TRUE(std::all_of(frame.begin() + 5 + static_cast<long>(c.prefix), frame.end(),
                                    [](std::uint8_t b) { return b == 'x'; }));
        }
    }
    // The writer cuts a longer value itself.
    EXPECT_EQ(encode_message(Chat{std::string(5000, 'c')}).size(), 5u + 4000);
    // Reading is checked apart from writing here, since in the loop above a cut by either side
    // would give the same frame size.
    auto chat = decode_message(Chat::WIRE_TYPE, Bytes(5000, 'c'));
    EXPECT_EQ(std::get<Chat>(*chat).text, std::string(4000, 'c'));
    auto clip = decode_message(Clipboard::WIRE_TYPE, Bytes(0x100000, 'q'));
    EXPECT_EQ(std::get<Clipboard>(*clip).text.size(), 0x100000u);
    EXPECT_EQ(encode_message(CallAudio{Bytes(5000, 1)}).size(), 5u + 4096);
    EXPECT_EQ(encode_message(SoundData{Bytes(70000, 1)}).size(), 5u + 0x10000);
}

TEST(ProtocolTest, UncappedDataKeepsTheWholeRest) {
    // 300000 bytes are well over the 65536 cap of SoundData, so putting such a cap on one of these
    // three kinds would fail the test.
    const Bytes big(300000, 0x5a);
    auto v = decode_message(VideoFrame::WIRE_TYPE, cat(hex("01"), big));
    ASSERT_TRUE(v);
    EXPECT_EQ(std::get<VideoFrame>(*v).data, big);
    // The fixed fields are zero and take 8 bytes in Tile and 4 in FileData; everything after them
    // is data.
    auto t = decode_message(Tile::WIRE_TYPE, cat(Bytes(8, 0), big));
    EXPECT_EQ(std::get<Tile>(*t).data, big);
    auto f = decode_message(FileData::WIRE_TYPE, cat(Bytes(4, 0), big));
    EXPECT_EQ(std::get<FileData>(*f).data, big);
}

TEST(ProtocolTest, OptionalTrailingBytes) {
    // The 32-byte form reads as flags 0, the same value for which the writer leaves the byte out,
    // so both forms survive a round trip.
    auto c32 = decode_message(AuthChallenge::WIRE_TYPE, hex(NONCE_HEX));
    EXPECT_EQ(std::get<AuthChallenge>(*c32).flags, 0);
    auto c33 = decode_message(AuthChallenge::WIRE_TYPE, hex(NONCE_HEX + "07"));
    EXPECT_EQ(std::get<AuthChallenge>(*c33).flags, 0x07);
    EXPECT_EQ(std::get<AuthChallenge>(*c33).nonce, counting32(0));
    // A host of this version always sets the base bit, so it always writes 33.
    EXPECT_EQ(encode_message(AuthChallenge{{}, CHALLENGE_BASE}).size(), 5u + 33);

    // Ten bytes end at the flags d1, so features reads as 0; an eleventh byte supplies it.
    auto s10 = decode_message(SessionInfo::WIRE_TYPE, hex("01 02000000 03000000 d1"));
    EXPECT_EQ(*s10, Message(SessionInfo{true, 2, 3, 0xD1, 0}));
    auto s11 = decode_message(SessionInfo::WIRE_TYPE, hex("01 02000000 03000000 d1 01"));
    EXPECT_EQ(std::get<SessionInfo>(*s11).features, FEATURE_FRAMES_SHOWN);
}

// Two rules are in use, and the value 2 tells them apart. SessionInfo, VideoFrame, MouseButton and
// ClipboardSharing take just 1 as true, so 2 is false; ShareSound, PointerHighlight and the
// primary mark of a monitor take any non-zero byte as true. Merging the two into one helper would
// change what some kinds accept.
TEST(ProtocolTest, BooleansReadAsTheirKindSays) {
    struct Case {
        const char* what;
        std::uint8_t wire_type;
        Bytes payload;
        bool expected;
        // A plain function pointer suffices because the lambdas capture nothing. std::get inside
        // them throws if the decoder returned another kind.
        bool (*field)(const Message&);
    };
    const Case cases[] = {
        {"SessionInfo accepted 2", SessionInfo::WIRE_TYPE, hex("02 00000000 00000000 00"), false,
         [](const Message& m) { return std::get<SessionInfo>(m).accepted; }},
        {"VideoFrame key 2", VideoFrame::WIRE_TYPE, hex("02"), false,
         [](const Message& m) { return std::get<VideoFrame>(m).key_frame; }},
        {"MouseButton down 2", MouseButton::WIRE_TYPE, hex("00 02"), false,
         [](const Message& m) { return std::get<MouseButton>(m).down; }},
        {"ClipboardSharing 2", ClipboardSharing::WIRE_TYPE, hex("02"), false,
         [](const Message& m) { return std::get<ClipboardSharing>(m).on; }},
        {"ShareSound 2", ShareSound::WIRE_TYPE, hex("02"), true,
         [](const Message& m) { return std::get<ShareSound>(m).on; }},
        {"ShareSound 0", ShareSound::WIRE_TYPE, hex("00"), false,
         [](const Message& m) { return std::get<ShareSound>(m).on; }},
        {"PointerHighlight ff", PointerHighlight::WIRE_TYPE, hex("ff"), true,
         [](const Message& m) { return std::get<PointerHighlight>(m).on; }},
        {"MonitorList primary 2", MonitorList::WIRE_TYPE, hex("00 01000000 01000000 02"), true,
         [](const Message& m) { return std::get<MonitorList>(m).monitors.at(0).primary; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decode_message(c.wire_type, c.payload);
        ASSERT_TRUE(r);
        EXPECT_EQ(c.field(*r), c.expected);
    }
}

TEST(ProtocolTest, KeyBits) {
    struct Case {
        std::uint8_t bits;
        bool extended;
        bool released;
    };
    // Bit 0 is extended and bit 1 is released. 0xfc sets the other six bits and must read as
    // neither.
    for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true},
                         Case{3, true, true}, Case{0xfc, false, false}}) {
        // The scan code bytes 4b e0 are little-endian and give 0xe04b.
        auto r = decode_message(Key::WIRE_TYPE, Bytes{0x25, 0, 0x4b, 0xe0, c.bits});
        ASSERT_TRUE(r);
        const Key& k = std::get<Key>(*r);
        EXPECT_EQ(k.virtual_key, 0x25);
        EXPECT_EQ(k.scan_code, 0xe04b);
        EXPECT_EQ(k.extended, c.extended) << int(c.bits);
        EXPECT_EQ(k.released, c.released) << int(c.bits);
    }
    // Both flags set write 1 | 2 = 3 in the last byte.
    EXPECT_EQ(encode_message(Key{1, 2, true, true}).back(), 3);
}

TEST(ProtocolTest, MonitorListLimits) {
    MonitorList twenty;
    // Each entry has its own size, so the checks below can tell which ones were kept.
    for (std::uint32_t i = 0; i < 20; ++i) twenty.monitors.push_back({1000 + i, 500 + i, i == 0});
    const Bytes frame = encode_message(twenty);
    // The writer stops at 16 entries of 9 bytes (width 4, height 4, primary 1) after the one byte
    // for current: 5 + 1 + 144 = 150.
    EXPECT_EQ(frame.size(), 5u + 1 + 16 * 9);
    auto back = decode_message(MonitorList::WIRE_TYPE, payload_of(frame));
    ASSERT_TRUE(back);
    const auto& got = std::get<MonitorList>(*back).monitors;
    ASSERT_EQ(got.size(), 16u);
    // Entry 15 is 1000 + 15 by 500 + 15, so the first sixteen are kept in order and the last four
    // dropped.
    EXPECT_EQ(got[15], (MonitorEntry{1015, 515, false}));

    // 1 + 9*3 + 5 bytes: three entries, the partial one ignored.
    Bytes payload = {2};
    for (int i = 0; i < 3; ++i) payload = cat(payload, hex("00040000 00030000 00"));
    payload = cat(payload, hex("ffffffff ff"));
    auto three = decode_message(MonitorList::WIRE_TYPE, payload);
    ASSERT_TRUE(three);
    EXPECT_EQ(std::get<MonitorList>(*three).current, 2);
    EXPECT_EQ(std::get<MonitorList>(*three).monitors,
              (std::vector<MonitorEntry>(3, MonitorEntry{1024, 768, false})));

    Bytes seventeen;
    for (int i = 0; i < 17; ++i) seventeen = cat(seventeen, hex("01000000 02000000 01"));
    // decode_monitor_list takes the entries without the leading current byte and applies the limit
    // of 16 itself, so the reader is bounded even if the sender is not.
    EXPECT_EQ(decode_monitor_list(seventeen).size(), 16u);
    // Eight bytes are one short of an entry, which gives an empty list and no error.
    EXPECT_TRUE(decode_monitor_list(Bytes(8, 1)).empty());
}

// Tolerance for longer payloads lets a kind gain trailing fields without older readers refusing
// it, also for kinds such as Bye that have no payload.
TEST(ProtocolTest, ExtraBytesAreIgnored) {
    auto s = decode_message(ScreenSize::WIRE_TYPE, hex("01000000 02000000 ffffffff"));
    EXPECT_EQ(*s, Message(ScreenSize{1, 2}));
    auto b = decode_message(Bye::WIRE_TYPE, hex("010203"));
    EXPECT_EQ(*b, Message(Bye{}));
    auto a = decode_message(Auth::WIRE_TYPE, hex(PROOF_HEX + "00"));
    EXPECT_EQ(*a, Message(Auth{counting32(0xa0)}));
}

TEST(ProtocolTest, ReadU32LeAt) {
    const Bytes p = hex("ff 78563412 00");
    EXPECT_EQ(read_u32_le_at(p, 1), 0x12345678u);
    // From offset 2 the bytes are 56 34 12 00, so the top byte is 0. This is the last offset at
    // which four bytes fit in p.
    EXPECT_EQ(read_u32_le_at(p, 2), 0x00123456u);
}

// ---- Framing over a stream.

// A stream of `prefix` followed by `zeros` zero bytes, then its end. It counts
// what is asked of it so tests can see how much the reader took and reserved.
struct StreamSource {
    Bytes prefix;
    // Zero bytes are made up on demand, so a test can deliver a 32 MiB payload without first
    // building it in memory.
    std::size_t zeros = 0;
    std::size_t pos = 0;
    std::size_t calls = 0;
    std::size_t largest_request = 0;

    std::size_t size() const { return prefix.size() + zeros; }

    // Bytes before the end are still delivered and counted in pos, and only then does the call
    // fail, so a failed read may leave buf partly filled. An empty buf succeeds even at the end,
    // yet still adds to calls.
    Status read_exact(std::span<std::uint8_t> buf) {
        ++calls;
        largest_request = std::max(largest_request, buf.size());
        for (std::uint8_t& b : buf) {
            if (pos >= size()) return fail(ErrorKind::UnexpectedEnd, "τέλος ροής");
            b = pos < prefix.size() ? prefix[pos] : 0;
            ++pos;
        }
        return {};
    }
};

struct CollectSink {
    Bytes written;
    // When set, write_all fails and stores nothing, which stands for a lost connection.
    bool broken = false;
    Status write_all(std::span<const std::uint8_t> bytes) {
        if (broken) return fail(ErrorKind::Reset, "σπασμένη σύνδεση");
        written.insert(written.end(), bytes.begin(), bytes.end());
        return {};
    }
};

TEST(ProtocolFramingTest, WriteThenReadEveryKind) {
    CollectSink sink;
    const std::vector<Row> rows = layout_table();
    // All frames are written before the first is read, so only the length fields separate them;
    // one wrong length would throw off each message after it.
    for (const Row& row : rows) ASSERT_TRUE(write_message_to(sink, row.message));
    StreamSource source{sink.written};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = read_message_from(source);
        ASSERT_TRUE(r) << error_text(r);
        EXPECT_EQ(*r, row.message);
    }
    // No byte is left over, so the failure of the next read comes from the end of the stream and
    // not from a partial frame.
    EXPECT_EQ(source.pos, source.size());
    auto end = read_message_from(source);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, ErrorKind::UnexpectedEnd);
}

TEST(ProtocolFramingTest, SinkErrorComesBackUnchanged) {
    CollectSink sink;
    sink.broken = true;
    auto s = write_message_to(sink, Bye{});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Reset);
    EXPECT_EQ(s.error().text, "σπασμένη σύνδεση");
}

TEST(ProtocolFramingTest, ZeroLengthReadsNothingMore) {
    StreamSource source{hex("63 00000000")};
    auto r = read_message_from(source);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Message(Bye{}));
    // The one call fetched the 5 header bytes. Even an empty payload request would have counted as
    // a second call.
    EXPECT_EQ(source.calls, 1u);
    // A kind with a minimum still refuses the empty payload.
    StreamSource empty_key{hex("17 00000000")};
    auto k = read_message_from(empty_key);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().text, "κακό μήνυμα τύπου 23");
}

TEST(ProtocolFramingTest, ExactlyMaxLengthIsRead) {
    // 00000002 is 0x02000000 in little-endian order, 33554432 bytes, the largest length allowed.
    // The payload is all zeros and produced by the source.
    StreamSource source{hex("20 00000002"), MAX_MESSAGE_LEN};
    auto r = read_message_from(source);
    ASSERT_TRUE(r) << error_text(r);
    // The first 4 payload bytes are the id, so the data is 4 shorter than the payload.
    EXPECT_EQ(std::get<FileData>(*r).data.size(), MAX_MESSAGE_LEN - 4);
    EXPECT_EQ(source.pos, source.size());
}

TEST(ProtocolFramingTest, OverMaxLengthIsRefusedBeforeThePayload) {
    StreamSource source{hex("20 01000002"), MAX_MESSAGE_LEN + 1};
    auto r = read_message_from(source);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(r.error().text, "πολύ μεγάλο μήνυμα");
    // The payload is there to be read, so stopping at 5 shows that the refusal rests on the header
    // alone.
    EXPECT_EQ(source.pos, 5u);
    EXPECT_EQ(source.largest_request, 5u);

    // The largest 32-bit length would be -1 if treated as signed and so slip under the limit. The
    // stream has no payload, so an attempt to read one would give the end-of-stream error instead.
    StreamSource huge{hex("20 ffffffff")};
    EXPECT_EQ(read_message_from(huge).error().text, "πολύ μεγάλο μήνυμα");
}

TEST(ProtocolFramingTest, CutStreamGivesTheSourceError) {
    // The first stream ends inside the header, after 3 of 5 bytes; the second inside the payload,
    // after 2 of 5. Both hand on the error of the source unchanged.
    for (const Bytes& stream : {hex("01 0f00"), hex("1e 05000000 6162")}) {
        StreamSource source{stream};
        auto r = read_message_from(source);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::UnexpectedEnd);
        EXPECT_EQ(r.error().text, "τέλος ροής");
    }
}

// A peer may announce 32 MiB and send nothing: memory must follow what
// arrives, not what is announced.
TEST(ProtocolFramingTest, AnnouncedLengthIsNotAllocatedBeforeTheBytesArrive) {
    StreamSource closed{hex("20 00000002")};
    auto r = read_message_from(closed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::UnexpectedEnd);
    // Covers the header request and the first payload request, so even the first step of a 32 MiB
    // payload is bounded by one chunk.
    EXPECT_LE(closed.largest_request, FRAME_READ_CHUNK);

    struct Case {
        std::size_t delivered;
        std::size_t max_capacity;
    };
    // With up to 1000 bytes delivered the buffer may hold one chunk. With 1 MiB delivered it may
    // hold 2 MiB plus a chunk, which leaves room for a vector that doubles as it grows but not for
    // the announced 32 MiB.
    for (const Case c : {Case{0, FRAME_READ_CHUNK}, Case{1000, FRAME_READ_CHUNK},
                         Case{1 << 20, (2 << 20) + FRAME_READ_CHUNK}}) {
        SCOPED_TRACE(c.delivered);
        StreamSource source{{}, c.delivered};
        Bytes buffer;
        auto s = read_frame_payload(source, MAX_MESSAGE_LEN, buffer);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, ErrorKind::UnexpectedEnd);
        // Capacity is checked and not size, because reserving early would take the memory while
        // size stayed small.
        EXPECT_LE(buffer.capacity(), c.max_capacity);
    }
}

TEST(ProtocolFramingTest, PayloadReadInChunksArrivesWhole) {
    Bytes body(300001);
    // The byte is i * 7 modulo 256, so neighbours differ (index 37 gives 259, stored as 3) and a
    // lost or shifted byte shows up in the comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    StreamSource source{body};
    Bytes out = {1, 2, 3};  // old contents are replaced
    ASSERT_TRUE(read_frame_payload(source, static_cast<std::uint32_t>(body.size()), out));
    EXPECT_EQ(out, body);
    // More than one request proves that the body really was joined from pieces.
    EXPECT_GT(source.calls, 1u);
}

TEST(ProtocolFramingTest, FrameHeader) {
    const Bytes h = hex("0b 39300000");
    // The span has a fixed extent of 5, so the vector must hold at least that many bytes.
    auto parsed = parse_frame_header(std::span<const std::uint8_t, 5>(h.data(), 5));
    ASSERT_TRUE(parsed);
    // 0b is 11, and 39 30 00 00 is 0x3039 = 12345.
    EXPECT_EQ(parsed->wire_type, 11);
    EXPECT_EQ(parsed->payload_len, 12345u);
}

}  // namespace
}  // namespace vantrel
