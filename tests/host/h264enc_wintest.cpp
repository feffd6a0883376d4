/*
 * Runs the H.264 encoder over a scripted Media Foundation transform, so that negotiation, feeding,
 * draining and release can be checked call by call without a real codec. A test puts answers and
 * outputs on a shared script, builds the encoder over a fake that holds it, drives the encoder,
 * then reads back what the script recorded. Creating the encoder already talks to the transform,
 * so whatever must affect set-up has to be arranged first. The closing tests leave the fake and
 * use the sample helpers, the system's encoder factory and a whole session.
 */
#include "host/h264enc_win.h"

#include <gtest/gtest.h>

#include <codecapi.h>

#include "host/fake_transform_win.h"
#include "host/h264.h"
#include "host/session_hooks.h"
#include "host/session_support.h"
#include "host/yuv.h"

namespace vantrel {
namespace {

using testing::CodecValue;
using testing::FakeOutput;
using testing::FakeScript;
using testing::FakeTransform;

// Property keys compared with what the script records. The low-latency GUID serves twice: as a
// codec value and as an attribute on the transform.
constexpr GUID kGopSize = {0x95f31b26, 0x95a4, 0x41aa, {0x93, 0x03, 0x24, 0x6a, 0x7f, 0xc6, 0xee, 0xf1}};
constexpr GUID kMeanBitRate = {0xf7222374, 0x2144, 0x4815, {0xb5, 0x50, 0xa3, 0x7f, 0x8e, 0x12, 0xee, 0x52}};
constexpr GUID kForceKeyFrame = {0x398c1b98, 0x8353, 0x475a, {0x9e, 0xf2, 0x8f, 0x26, 0x5d, 0x26, 0x03, 0x45}};
constexpr GUID kLowLatency = {0x9c27891a, 0xed7a, 0x40e1, {0x88, 0xe8, 0xb2, 0x27, 0x27, 0xa0, 0x24, 0xee}};

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the platform functions.
        ASSERT_NE(load_mfplat(), nullptr);
        // Well under the 1 MiB floor checked further down, so with this default the floor decides
        // the buffer size and not the stream.
        script->info.cbSize = 4096;
    }

    // The fake keeps the same script the fixture holds, so a test can still change its answers
    // after the encoder exists.
    Result<std::unique_ptr<H264Encoder>> make(std::int32_t w = 64, std::int32_t h = 32, std::uint32_t bitrate = 2'000'000) {
        return create_h264_encoder_over(FakeTransform::make(script), w, h, bitrate);
    }

    static Frame frame(std::int32_t w, std::int32_t h, std::uint32_t colour) {
        Frame f;
        f.width = w;
        f.height = h;
        // The cast comes first so that the product is computed in size_t and not in 32-bit int.
        f.pixels.assign(static_cast<std::size_t>(w) * h, colour);
        return f;
    }

    // Google Test builds a new fixture for each test, so recordings never leak between tests.
    // Shared ownership lets the script be read after the encoder is gone.
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
};

// EXPECT and not ASSERT in these getters: ASSERT returns without a value and would not compile
// here. A missing attribute is recorded as a failure and the test continues.
UINT64 u64(IMFMediaType* t, const GUID& key) {
    UINT64 v = 0;
    EXPECT_TRUE(SUCCEEDED(t->GetUINT64(key, &v)));
    return v;
}
UINT32 u32(IMFMediaType* t, const GUID& key) {
    UINT32 v = 0;
    EXPECT_TRUE(SUCCEEDED(t->GetUINT32(key, &v)));
    return v;
}
GUID guid(IMFMediaType* t, const GUID& key) {
    GUID v{};
    EXPECT_TRUE(SUCCEEDED(t->GetGUID(key, &v)));
    return v;
}

// NV12 stores one chroma pair for each 2x2 block, so both sides must be even: 1367x769 is
// negotiated as 1368x770.
TEST_F(EncoderTest, NegotiatesBaselineH264FromNv12AtEvenSizes) {
    auto e = make(1367, 769, 3'000'000);
    ASSERT_TRUE(e) << e.error().text;
    ASSERT_EQ(script->output_types_set.size(), 1u);
    ASSERT_EQ(script->input_types_set.size(), 1u);
    IMFMediaType* out = script->output_types_set[0].Get();
    IMFMediaType* in = script->input_types_set[0].Get();
    for (IMFMediaType* t : {out, in}) {
        EXPECT_TRUE(guid(t, MF_MT_MAJOR_TYPE) == MFMediaType_Video);
        // Media Foundation packs a pair into one UINT64 with the first value in the high half:
        // width above height, and frame rate as 30 over 1.
        EXPECT_EQ(u64(t, MF_MT_FRAME_SIZE), (1368ull << 32) | 770);
        EXPECT_EQ(u64(t, MF_MT_FRAME_RATE), (30ull << 32) | 1);
        EXPECT_EQ(u32(t, MF_MT_INTERLACE_MODE), 2u);
        EXPECT_EQ(u64(t, MF_MT_PIXEL_ASPECT_RATIO), (1ull << 32) | 1);
    }
    EXPECT_TRUE(guid(out, MF_MT_SUBTYPE) == MFVideoFormat_H264);
    EXPECT_TRUE(guid(in, MF_MT_SUBTYPE) == MFVideoFormat_NV12);
    EXPECT_EQ(u32(out, MF_MT_AVG_BITRATE), 3'000'000u);
    EXPECT_EQ(u32(out, MF_MT_MPEG2_PROFILE), 66u);
    // Comparing whole vectors checks order and count together: streaming begins, then the stream
    // starts, and no other message is sent during set-up.
    EXPECT_EQ(script->messages,
              (std::vector<MFT_MESSAGE_TYPE>{MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_START_OF_STREAM}));
    UINT32 low = 0;
    ASSERT_TRUE(SUCCEEDED(script->attributes->GetUINT32(kLowLatency, &low)));
    EXPECT_EQ(low, 1u);

    ASSERT_EQ(script->codec_values.size(), 3u);
    EXPECT_TRUE(script->codec_values[0].key == kLowLatency);
    EXPECT_EQ(script->codec_values[0].vt, VT_BOOL);
    // VARIANT_TRUE is -1 in 16 bits, so a boolean "on" is recorded as 0xFFFF and not 1.
    EXPECT_EQ(script->codec_values[0].value, 0xFFFFu);
    EXPECT_TRUE(script->codec_values[1].key == kGopSize);
    EXPECT_EQ(script->codec_values[1].vt, VT_UI4);
    // At the negotiated 30 frames per second, 1800 frames are a full minute between regular key
    // frames.
    EXPECT_EQ(script->codec_values[1].value, 1800u);
    EXPECT_TRUE(script->codec_values[2].key == kMeanBitRate);
    EXPECT_EQ(script->codec_values[2].value, 3'000'000u);
    // The encoder remembers the caller's odd width; only the media types carry the rounded one.
    EXPECT_EQ((*e)->width, 1367);
}

TEST_F(EncoderTest, FeedsTheFramesNv12AndCollectsEveryPacket) {
    auto e = make(34, 18);
    ASSERT_TRUE(e);
    // The start codes differ in length, four bytes and three, and both packets must come back
    // unaltered.
    script->outputs = {FakeOutput{S_OK, {0, 0, 0, 1, 0x65, 1}}, FakeOutput{S_OK, {}}, FakeOutput{S_OK, {0, 0, 1, 0x41, 2}}};
    const Frame f = frame(34, 18, 0xFF0000);
    auto packets = encode_h264_frame(**e, f, 40);
    ASSERT_TRUE(packets) << packets.error().text;
    // The empty output is no packet.
    EXPECT_EQ(*packets, (std::vector<std::vector<std::uint8_t>>{{0, 0, 0, 1, 0x65, 1}, {0, 0, 1, 0x41, 2}}));
    ASSERT_EQ(script->inputs.size(), 1u);
    // The expected bytes come from the same converter applied to the same pixels. At 34x18 there
    // is nothing to round, so the input is 34 * 18 * 3 / 2 = 918 bytes.
    std::vector<std::uint8_t> nv12;
    convert_to_nv12(f.pixels, 34, 18, nv12);
    EXPECT_EQ(script->inputs[0], nv12);
    // Sample times count units of 100 ns, so 40 ms becomes 40 * 10,000.
    EXPECT_EQ(script->input_durations[0], 400'000);
    EXPECT_GE(script->input_times[0], 0);
    // Every output buffer holds at least 1 MiB, the stream's size and the frame.
    for (DWORD size : script->output_buffer_sizes) EXPECT_GE(size, 1u << 20);

    // The script has no outputs left, which is an ordinary result: the frame is accepted and the
    // packet list is empty, without an error.
    auto later = encode_h264_frame(**e, f, 33);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->empty());
    ASSERT_EQ(script->input_times.size(), 2u);
    EXPECT_GE(script->input_times[1], script->input_times[0]);
}

TEST_F(EncoderTest, NotAcceptingDrainsAndFeedsTheFrameAgain) {
    auto e = make();
    ASSERT_TRUE(e);
    script->input_answers = {MF_E_NOTACCEPTING, S_OK};
    // NEED_MORE_INPUT ends the drain that follows the refusal. The frame is then fed again, and
    // the second packet comes from the drain after that feed; both packets belong to the one call,
    // in order.
    script->outputs = {FakeOutput{S_OK, {0, 0, 1, 0x41, 1}}, FakeOutput{MF_E_TRANSFORM_NEED_MORE_INPUT, {}},
                       FakeOutput{S_OK, {0, 0, 1, 0x41, 2}}};
    auto packets = encode_h264_frame(**e, frame(64, 32, 0), 33);
    ASSERT_TRUE(packets) << packets.error().text;
    EXPECT_EQ(*packets, (std::vector<std::vector<std::uint8_t>>{{0, 0, 1, 0x41, 1}, {0, 0, 1, 0x41, 2}}));
    EXPECT_EQ(script->inputs.size(), 1u);  // the refused feed recorded nothing
}

TEST_F(EncoderTest, ARefusalAfterTheDrainIsAnError) {
    auto e = make();
    ASSERT_TRUE(e);
    // The frame is offered twice in one call. A second refusal ends it, and the error carries the
    // code of MF_E_NOTACCEPTING instead of looping.
    script->input_answers = {MF_E_NOTACCEPTING, MF_E_NOTACCEPTING};
    auto packets = encode_h264_frame(**e, frame(64, 32, 0), 33);
    ASSERT_FALSE(packets);
    EXPECT_EQ(packets.error().text, "encoder ProcessInput: 0xC00D36B5");
}

TEST_F(EncoderTest, StreamChangeRereadsTheStreamInformation) {
    auto e = make();
    ASSERT_TRUE(e);
    // Taken after set-up, so the check below counts just the reads caused by the stream change.
    const int reads = script->info_reads;
    // The callback raises the stream's size to 3 MiB along with the change answer, so an encoder
    // that kept its earlier information would offer too small a buffer next time.
    script->outputs = {FakeOutput{MF_E_TRANSFORM_STREAM_CHANGE, {}, false, [s = script] { s->info.cbSize = 3 << 20; }},
                       FakeOutput{S_OK, {0, 0, 1, 0x65}}};
    auto packets = encode_h264_frame(**e, frame(64, 32, 0), 33);
    ASSERT_TRUE(packets) << packets.error().text;
    EXPECT_EQ(packets->size(), 1u);
    EXPECT_EQ(script->info_reads, reads + 1);
    EXPECT_EQ((*e)->output_info.cbSize, 3u << 20);
    ASSERT_GE(script->output_buffer_sizes.size(), 2u);
    // Index 0 is the buffer offered when the change was reported; index 1 is the one made
    // afterwards, from the new size.
    EXPECT_GE(script->output_buffer_sizes[1], 3u << 20);
}

TEST_F(EncoderTest, AProvidingTransformIsGivenNoSample) {
    // Set before make(), because the encoder reads the stream information while it is created.
    script->info.dwFlags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    auto e = make();
    ASSERT_TRUE(e);
    script->outputs = {FakeOutput{S_OK, {0, 0, 1, 0x65, 7}}};
    auto packets = encode_h264_frame(**e, frame(64, 32, 0), 33);
    ASSERT_TRUE(packets) << packets.error().text;
    EXPECT_EQ(*packets, (std::vector<std::vector<std::uint8_t>>{{0, 0, 1, 0x65, 7}}));
    // A recorded size of 0 stands for a call that came without a sample.
    for (DWORD size : script->output_buffer_sizes) EXPECT_EQ(size, 0u);
    // The sample handed over is released: only the script's reference is left.
    ASSERT_TRUE(script->provided);
    // AddRef returns the new count: one for the script plus this one makes 2. A reference kept by
    // the encoder would make it 3.
    const ULONG refs = script->provided->AddRef();
    script->provided->Release();
    EXPECT_EQ(refs, 2u);

    // When the transform is the one to supply samples, an answer without one has nothing to read.
    // It becomes an error, unlike an empty sample, which is just skipped.
    FakeOutput none;
    none.no_sample = true;
    script->outputs = {none};
    auto missing = encode_h264_frame(**e, frame(64, 32, 0), 33);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "ProcessOutput: χωρίς δείγμα");
}

TEST_F(EncoderTest, KeyFramesAndBitrateGoThroughICodecApi) {
    auto e = make();
    ASSERT_TRUE(e);
    // Drops the three values recorded during set-up, so the indexes below start at the calls made
    // here.
    script->codec_values.clear();
    force_key_frame(**e);
    set_encoder_bitrate(**e, 1'500'000);
    ASSERT_EQ(script->codec_values.size(), 2u);
    EXPECT_TRUE(script->codec_values[0].key == kForceKeyFrame);
    EXPECT_EQ(script->codec_values[0].vt, VT_UI4);
    EXPECT_EQ(script->codec_values[0].value, 1u);
    EXPECT_TRUE(script->codec_values[1].key == kMeanBitRate);
    EXPECT_EQ(script->codec_values[1].value, 1'500'000u);
}

TEST_F(EncoderTest, RefusedSettingsAreDroppedAndEncodingGoesOn) {
    // Refusal is in force from the start, so the settings made during creation fail as well as the
    // two later calls, and neither creation nor encoding may depend on them.
    script->codec_hr = E_INVALIDARG;
    auto e = make();
    ASSERT_TRUE(e) << e.error().text;
    force_key_frame(**e);
    set_encoder_bitrate(**e, 1'000'000);
    script->outputs = {FakeOutput{S_OK, {0, 0, 1, 0x41}}};
    auto packets = encode_h264_frame(**e, frame(64, 32, 0), 33);
    ASSERT_TRUE(packets);
    EXPECT_EQ(packets->size(), 1u);
}

TEST_F(EncoderTest, WithoutICodecApiItStillEncodes) {
    // With neither interface present, codec_api stays null, and the two setters must return
    // quietly without recording a value.
    script->has_codec_api = false;
    script->has_attributes = false;
    auto e = make();
    ASSERT_TRUE(e) << e.error().text;
    EXPECT_FALSE((*e)->codec_api);
    force_key_frame(**e);
    set_encoder_bitrate(**e, 1'000'000);
    EXPECT_TRUE(script->codec_values.empty());
    script->outputs = {FakeOutput{S_OK, {0, 0, 1, 0x65}}};
    auto packets = encode_h264_frame(**e, frame(64, 32, 0), 33);
    ASSERT_TRUE(packets);
    EXPECT_EQ(packets->size(), 1u);
}

// Each case makes one step of set-up fail and expects the error to name that step with its HRESULT
// in hex.
TEST_F(EncoderTest, SetUpFailuresAreNamedAndReleaseTheTransform) {
    struct Case {
        const char* what;
        std::function<void(FakeScript&)> arrange;
        const char* text;
    };
    const Case cases[] = {
        {"output type", [](FakeScript& s) { s.set_output_type_hr = MF_E_INVALIDMEDIATYPE; },
         "encoder SetOutputType: 0xC00D36B4"},
        {"input type", [](FakeScript& s) { s.set_input_type_hr = E_FAIL; }, "encoder SetInputType: 0x80004005"},
        {"messages", [](FakeScript& s) { s.message_hr = E_UNEXPECTED; }, "ProcessMessage: 0x8000FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A script for each case keeps one case's answers and object count out of the next.
        auto s = std::make_shared<FakeScript>();
        c.arrange(*s);
        auto e = create_h264_encoder_over(FakeTransform::make(s), 64, 32, 1'000'000);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().text, c.text);
        // The result holds just an error by now, so a count above 0 would mean the failed path
        // kept a COM reference.
        EXPECT_EQ(s->live_objects.load(), 0);
    }
}

TEST_F(EncoderTest, TheEncoderReleasesTransformAndCodecApi) {
    {
        auto e = make();
        ASSERT_TRUE(e);
        // Two counted objects while the encoder lives: the transform and its codec interface.
        EXPECT_EQ(script->live_objects.load(), 2);
        script->outputs = {FakeOutput{E_FAIL, {}}};
        auto failed = encode_h264_frame(**e, frame(64, 32, 0), 33);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text, "ProcessOutput: 0x80004005");
    }
    // The encoder went away at the end of the block above, after a failed encode, and both
    // references must have gone with it.
    EXPECT_EQ(script->live_objects.load(), 0);
}

TEST_F(EncoderTest, TheStreamingLoopsEncoderMarksKeyPacketsAndForcesKeyFrames) {
    auto e = make();
    ASSERT_TRUE(e);
    // The wrapper takes the encoder over; `e` is not used again.
    auto encoder = frame_encoder_over(std::move(*e));
    script->codec_values.clear();
    // The low five bits of the byte after a start code give the NAL type. The first packet opens
    // with 0x67, type 7, and its key slice 0x65, type 5, comes second, so the search must go past
    // the first unit. 0x41 is type 1, not a key slice.
    script->outputs = {FakeOutput{S_OK, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88}}, FakeOutput{S_OK, {0, 0, 1, 0x41, 0x9A}}};
    auto packets = encoder->encode(frame(64, 32, 0), true, 50);
    ASSERT_TRUE(packets) << packets.error().text;
    ASSERT_EQ(packets->size(), 2u);
    EXPECT_TRUE((*packets)[0].key_frame);
    EXPECT_FALSE((*packets)[1].key_frame);
    EXPECT_EQ((*packets)[1].data, (std::vector<std::uint8_t>{0, 0, 1, 0x41, 0x9A}));
    ASSERT_EQ(script->codec_values.size(), 1u);
    EXPECT_TRUE(script->codec_values[0].key == kForceKeyFrame);
    EXPECT_EQ(script->input_durations.back(), 500'000);

    auto plain = encoder->encode(frame(64, 32, 0), false, 33);
    ASSERT_TRUE(plain);
    EXPECT_EQ(script->codec_values.size(), 1u);  // no key frame asked for

    script->codec_hr = E_FAIL;
    EXPECT_TRUE(encoder->set_bitrate(900'000));  // refused by the transform, not an error
    // The script records a value even when it refuses it, which shows that the request did reach
    // the transform.
    ASSERT_EQ(script->codec_values.size(), 2u);
    EXPECT_TRUE(script->codec_values[1].key == kMeanBitRate);
    EXPECT_EQ(script->codec_values[1].value, 900'000u);
}

TEST(MfWrapperTest, AnEmptySampleHasAOneByteBufferOfLengthZero) {
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto sample = mf_sample_from_bytes({}, 5, 7);
    ASSERT_TRUE(sample) << sample.error().text;
    ComPtr<IMFMediaBuffer> b;
    ASSERT_TRUE(SUCCEEDED((*sample)->GetBufferByIndex(0, &b)));
    // Starting `len` at 99 means the 0 below must have been written by the call.
    DWORD max = 0, len = 99;
    b->GetMaxLength(&max);
    b->GetCurrentLength(&len);
    EXPECT_GE(max, 1u);
    EXPECT_EQ(len, 0u);
    LONGLONG t = 0, d = 0;
    (*sample)->GetSampleTime(&t);
    (*sample)->GetSampleDuration(&d);
    EXPECT_EQ(t, 5);
    EXPECT_EQ(d, 7);
}

TEST(MfWrapperTest, HresultCheck) {
    // The cast is needed because the constant exceeds a signed 32-bit value. Its top bit marks
    // failure; S_FALSE is 1, a success code, and so passes below.
    auto bad = hresult_check(static_cast<HRESULT>(0x887A0026), "AcquireNextFrame");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "AcquireNextFrame: 0x887A0026");
    EXPECT_TRUE(hresult_check(S_OK, "x"));
    EXPECT_TRUE(hresult_check(S_FALSE, "x"));
}

// Wine has no H.264 encoder: the real one cannot be made, and a session the
// viewer offers H.264 to streams tiles.
TEST(SystemEncoderTest, WithoutAnEncoderTheFactoryFails) {
    auto e = create_h264_encoder(1280, 720, 2'666'666);
    if (e) GTEST_SKIP() << "this system has an H.264 encoder";
    // Just the prefix is compared, since the HRESULT that follows depends on the system.
    EXPECT_EQ(e.error().text.rfind("CoCreateInstance: 0x", 0), 0u) << e.error().text;
    EncoderFactory factory = system_session_hooks().create_h264_encoder;
    ASSERT_TRUE(factory);
    EXPECT_FALSE(factory(1280, 720, 2'666'666));
}

TEST(SystemEncoderTest, ASessionOfferedH264StreamsTilesWithoutAnEncoder) {
    using namespace host_testing;
    if (create_h264_encoder(1920, 1080, 6'000'000)) GTEST_SKIP() << "this system has an H.264 encoder";
    HarnessOptions o;
    o.codec_wants_h264 = true;
    // Brings in the system's own encoder factory, so the session meets the same failure as the
    // test above.
    o.system_encoder = true;
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_SCREEN | HELLO_H264, "Anna", kAccessCode);
    ASSERT_TRUE(a.reply);
    const auto* info = std::get_if<SessionInfo>(&*a.reply);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->accepted);
    // Both sides want H.264, yet the reply already says tiles: the choice must be settled before
    // the viewer is told.
    EXPECT_EQ(info->flags & SESSION_CODEC_MASK, SESSION_CODEC_TILES);
    EXPECT_TRUE(v.bye_and_wait());
    // Read after bye_and_wait(), when the session has finished.
    EXPECT_FALSE(h.stream_had_encoder.load());
    EXPECT_EQ(h.status.all().at(0), "⚠ Ο υπολογιστής ελέγχεται από «Anna» (127.0.0.1) (πλακίδια, λήψη GDI)");
}

}  // namespace
}  // namespace vantrel
