/*
 * Feeds recorded x264 streams and scripted answers to the H.264 decoder and checks the pictures or
 * errors that come out. DecoderTest sends packets through create_h264_decoder and compares each
 * picture with its source by mean difference, since lossy output does not match exactly.
 * FakeDecoderTest puts a FakeTransform under create_h264_decoder_over, so a FakeScript decides
 * what the calls answer and keeps what was asked. The offered types must be in the script before
 * the decoder is created, and the outputs before the call that reads them.
 */
#include "host/h264dec_win.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "ground/files.h"
#include "host/fake_transform_win.h"
#include "host/h264.h"
#include "host/yuv.h"
#include "support/h264_streams.h"

namespace vantrel {
namespace {

using testing::FakeOutput;
using testing::FakeScript;
using testing::FakeTransform;

using Stream = testing::H264Stream;

// A function that returns a value can't use ASSERT, so a failure here is only noted and the stream
// is returned as it is. Tests therefore assert on the packets before they index them.
Stream load_stream(const std::string& name) {
    const std::string dir = VANTREL_H264_STREAMS;
    EXPECT_FALSE(dir.empty()) << "x264 was missing when the tests were built";
    Stream s = testing::load_h264_stream(dir, name);
    EXPECT_FALSE(s.packets.empty()) << "no stream " << name << " in " << dir;
    return s;
}

std::vector<std::uint32_t> expected_rgb(const Stream& s, std::size_t index, std::uint32_t w, std::uint32_t h) {
    return testing::h264_source_rgb(s, index, w, h);
}

// Mean absolute difference per channel. Lossy coding at a low quantiser
// stays near 3 (the colour conversion doubles chroma errors); rows read at
// a wrong stride, a picture off by one frame or a wrong crop give 7 and more.
constexpr double kTolerance = 4.5;

double mean_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    return testing::mean_rgb_difference(a, b);
}

class DecoderTest : public ::testing::Test {
protected:
    // The result is dropped on purpose: on a thread where COM is already initialised the call
    // returns S_FALSE or RPC_E_CHANGED_MODE, and the test can go on.
    void SetUp() override { (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

    // Decodes packets [from, to) of `s`, checking each picture against its
    // source in order; returns how many pictures came out.
    int decode_and_compare(H264Decoder& d, const Stream& s, std::size_t from, std::size_t to, std::uint32_t w,
                           std::uint32_t h, std::size_t first_picture) {
        std::vector<std::uint32_t> out(std::size_t{w} * h);
        // Counts pictures, not packets. A decoder may hold pictures back, so what comes out after
        // packet 5 can be picture 4; comparing by packet number would then fail on a correct
        // picture.
        std::size_t next = first_picture;
        for (std::size_t i = from; i < to; ++i) {
            auto r = decode_video_frame(d, s.packets[i], out, w, h);
            EXPECT_TRUE(r) << "packet " << i << ": " << (r ? "" : r.error().text);
            // An error has already been noted, and false means that this packet gave no picture
            // yet. In both cases `out` holds nothing new to compare.
            if (!r || !*r) continue;
            EXPECT_LT(next, s.pictures.size());
            // EXPECT_LT lets the test continue, so this break keeps a surplus picture from
            // indexing past the sources.
            if (next >= s.pictures.size()) break;
            const double diff = mean_difference(out, expected_rgb(s, next, w, h));
            EXPECT_LT(diff, kTolerance) << "picture " << next;
            ++next;
        }
        return static_cast<int>(next - first_picture);
    }
};

TEST_F(DecoderTest, DecodesX264BaselineToTheSourcePictures) {
    const Stream s = load_stream("small");
    ASSERT_EQ(s.pictures.size(), 30u);
    ASSERT_EQ(s.packets.size(), 30u);
    auto d = create_h264_decoder(320, 240);
    ASSERT_TRUE(d) << d.error().text;
    const int pictures = decode_and_compare(**d, s, 0, s.packets.size(), 320, 240, 0);
    // Nothing drains the decoder after the last packet, so up to two of the 30 pictures may still
    // be inside it.
    EXPECT_GE(pictures, 28);
}

TEST_F(DecoderTest, ReadsRowsAtTheDecodersStride) {
    const Stream s = load_stream("wide");
    ASSERT_EQ(s.packets.size(), 4u);
    auto d = create_h264_decoder(1366, 768);
    ASSERT_TRUE(d) << d.error().text;
    // 1366 is not a multiple of 16, and the next one is 86 * 16 = 1376. Reading such rows at 1366
    // would start each row 10 bytes earlier than the one before and slant the picture.
    EXPECT_GE(decode_and_compare(**d, s, 0, s.packets.size(), 1366, 768, 0), 3);
    // Wine's decoder pads rows to 1376 bytes; the pictures above are only
    // right when rows are read at that stride.
    EXPECT_GE((*d)->stride, 1366u);
    EXPECT_EQ((*d)->picture_height, 768u);
    std::printf("1366 by 768: stride %zu\n", (*d)->stride);
}

TEST_F(DecoderTest, AnOddScreenIsTheEvenStreamCropped) {
    const Stream s = load_stream("odd");
    // 4:2:0 chroma covers two pixels each way, so the stream is coded at an even width, 1368 for
    // 1367. The comparison below uses the odd size, so the extra column and row must be cut off.
    ASSERT_EQ(s.coded_width, 1368u);
    auto d = create_h264_decoder(1367, 769);
    ASSERT_TRUE(d) << d.error().text;
    EXPECT_GE(decode_and_compare(**d, s, 0, s.packets.size(), 1367, 769, 0), 3);
}

TEST_F(DecoderTest, AfterADamagedPacketTheNextKeyFrameShowsRightAgain) {
    const Stream s = load_stream("small");
    ASSERT_EQ(s.packets.size(), 30u);
    // The recovery below starts at packet 20, so it depends on that packet being decodable without
    // the ones before it. Packets 14 to 19 are never sent.
    ASSERT_TRUE(is_key_packet(s.packets[20]));
    auto d = create_h264_decoder(320, 240);
    ASSERT_TRUE(d) << d.error().text;
    ASSERT_GE(decode_and_compare(**d, s, 0, 12, 320, 240, 0), 10);

    // Garbage after a start code, then a slice cut short: whatever the
    // decoder makes of them, the viewer's recovery (a new decoder when one
    // fails, frames skipped up to the key frame) must show the key frame on.
    std::mt19937 rng(5);
    // The byte 0x41 announces a non-IDR slice (type 1), so the noise behind it is taken for
    // picture data. The generator's fixed seed gives the same noise in each run.
    std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 0x41};
    for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<std::uint8_t>(rng()));
    std::vector<std::uint8_t> cut(s.packets[13].begin(), s.packets[13].begin() + s.packets[13].size() / 3);
    std::vector<std::uint32_t> out(320 * 240);
    bool failed = false;
    // Both go to the same decoder even when the first one fails, and a failure is only remembered,
    // since a decoder may either reject damage or swallow it.
    for (const auto* p : {&garbage, &cut}) {
        auto r = decode_video_frame(**d, *p, out, 320, 240);
        if (!r) failed = true;
    }
    if (failed) {
        auto fresh = create_h264_decoder(320, 240);
        // Checked before the move, because the old decoder is replaced by what `fresh` holds.
        ASSERT_TRUE(fresh) << fresh.error().text;
        *d = std::move(*fresh);
    }
    // Each picture from the key frame on is one of the source's from 20 on,
    // and the last one shown is the stream's last (or the one before it,
    // when the decoder holds one back after the damage).
    std::vector<std::size_t> matched;
    for (std::size_t i = 20; i < 30; ++i) {
        auto r = decode_video_frame(**d, s.packets[i], out, 320, 240);
        ASSERT_TRUE(r) << "packet " << i << ": " << r.error().text;
        if (!*r) continue;
        // Damage can change how many pictures the decoder holds back, so the picture is not
        // assumed to be number i. The source with the smallest difference is taken as the one
        // shown.
        std::size_t best = 0;
        double best_diff = 1e9;
        for (std::size_t k = 0; k < s.pictures.size(); ++k) {
            const double diff = mean_difference(out, expected_rgb(s, k, 320, 240));
            if (diff < best_diff) best_diff = diff, best = k;
        }
        std::printf("packet %zu: picture %zu (%.2f)\n", i, best, best_diff);
        matched.push_back(best);
        // The picture that comes out with packet 20 may be one held back from before the key
        // frame, so it is recorded but not judged.
        if (i > 20) {
            EXPECT_GE(best, 20u) << "packet " << i;
            EXPECT_LT(best_diff, kTolerance) << "packet " << i;
        }
    }
    // Ten packets go in, and up to two may pass without a picture.
    ASSERT_GE(matched.size(), 8u);
    EXPECT_GE(matched.back(), 28u);
}

TEST_F(DecoderTest, APictureOfTheWrongSizeIsRefused) {
    const Stream s = load_stream("small");
    ASSERT_FALSE(s.packets.empty());
    // A decoder told 640 by 480 that gets a 320 by 240 stream.
    auto d = create_h264_decoder(640, 480);
    // Creation succeeds because the real size is not known until the stream is decoded; the
    // mismatch can only show in a later call.
    ASSERT_TRUE(d) << d.error().text;
    std::vector<std::uint32_t> out(640 * 480);
    bool refused = false;
    // The decoder may take several packets before its first picture, so the refusal is allowed to
    // come with any of the first five.
    for (std::size_t i = 0; i < 5 && !refused; ++i) {
        auto r = decode_video_frame(**d, s.packets[i], out, 640, 480);
        if (!r) {
            EXPECT_EQ(r.error().text, UNEXPECTED_PICTURE_SIZE_TEXT);
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
}

// The fake transform's paths the real decoder does not take on request.
class FakeDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Comes before the first call to type(), which needs Media Foundation to create its media
        // types. A failed ASSERT in SetUp also keeps the test body from running.
        ASSERT_NE(load_mfplat(), nullptr);
        // The I420 type stands first so that a decoder taking whatever is offered first would be
        // caught. The NV12 stride of 10 differs from the width of 8, so the two can't be confused.
        script->available_outputs = {type(MFVideoFormat_I420, 8, 4, 8), type(MFVideoFormat_NV12, 8, 4, 10)};
    }

    static ComPtr<IMFMediaType> type(const GUID& subtype, UINT32 w, UINT32 h, INT32 stride) {
        ComPtr<IMFMediaType> t;
        MFCreateMediaType(&t);
        t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        t->SetGUID(MF_MT_SUBTYPE, subtype);
        // The frame size is one 64-bit value with the width in the upper half: 8 by 4 is
        // 0x0000000800000004.
        t->SetUINT64(MF_MT_FRAME_SIZE, UINT64{w} << 32 | h);
        // A stride of 0 leaves the attribute unset. A negative one is stored as its unsigned bit
        // pattern, -8 as 0xFFFFFFF8, so the reader has to take it as signed again.
        if (stride != 0) t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
        return t;
    }

    // An NV12 picture of flat grey level `y` in rows of `stride`.
    static std::vector<std::uint8_t> flat(std::size_t stride, std::size_t rows, std::uint8_t y) {
        // NV12 has a full luma plane and then half as many rows of chroma: stride 10 and 4 rows
        // give 40 + 20 = 60 bytes. Chroma at 128 is neutral, so only `y` sets the colour.
        std::vector<std::uint8_t> b(stride * rows * 3 / 2, 128);
        std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(stride * rows), y);
        return b;
    }

    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
};

TEST_F(FakeDecoderTest, ChoosesTheFirstNv12TypeAndItsStride) {
    // The odd size 7 by 3 is asked for on purpose: the input type must carry it rounded up to the
    // even 8 by 4.
    auto d = create_h264_decoder_over(FakeTransform::make(script), 7, 3);
    ASSERT_TRUE(d) << d.error().text;
    ASSERT_EQ(script->input_types_set.size(), 1u);
    UINT64 size = 0;
    script->input_types_set[0]->GetUINT64(MF_MT_FRAME_SIZE, &size);
    EXPECT_EQ(size, (8ull << 32) | 4);
    ASSERT_EQ(script->output_types_set.size(), 1u);
    // Compares pointers: the decoder must set the type object it was offered, not one it built
    // itself.
    EXPECT_EQ(script->output_types_set[0].Get(), script->available_outputs[1].Get());
    EXPECT_EQ((*d)->stride, 10u);
    EXPECT_EQ((*d)->picture_height, 4u);
    EXPECT_EQ(script->messages,
              (std::vector<MFT_MESSAGE_TYPE>{MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_START_OF_STREAM}));
}

TEST_F(FakeDecoderTest, OutputTypeRules) {
    struct Case {
        const char* what;
        std::vector<ComPtr<IMFMediaType>> offered;
        HRESULT available_hr;
        const char* error;  // null: chosen
        std::size_t stride;
    };
    // The positive strides differ from the width of 8 where they should be used. Where the stride
    // is absent or negative, the width must take its place.
    const Case cases[] = {
        {"no stride: the width", {type(MFVideoFormat_NV12, 8, 4, 0)}, S_OK, nullptr, 8},
        {"negative stride: the width", {type(MFVideoFormat_NV12, 8, 4, -8)}, S_OK, nullptr, 8},
        {"a missing type is skipped", {nullptr, type(MFVideoFormat_NV12, 8, 4, 12)}, S_OK, nullptr, 12},
        {"no NV12", {type(MFVideoFormat_I420, 8, 4, 8)}, S_OK, NO_NV12_TEXT, 0},
        {"nothing", {}, S_OK, NO_NV12_TEXT, 0},
        {"failed listing", {}, E_FAIL, "GetOutputAvailableType: 0x80004005", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A script for each case keeps the fixture's offered types and the records of earlier
        // cases out of the result.
        auto s = std::make_shared<FakeScript>();
        s->available_outputs = c.offered;
        s->available_hr = c.available_hr;
        auto d = create_h264_decoder_over(FakeTransform::make(s), 8, 4);
        if (c.error) {
            ASSERT_FALSE(d);
            EXPECT_EQ(d.error().text, c.error);
            // A creation that fails must have released the transform it was given.
            EXPECT_EQ(s->live_objects.load(), 0);
        } else {
            ASSERT_TRUE(d) << d.error().text;
            EXPECT_EQ((*d)->stride, c.stride);
        }
    }
}

TEST_F(FakeDecoderTest, AStreamChangeRenegotiatesInTheSameCall) {
    auto d = create_h264_decoder_over(FakeTransform::make(script), 8, 4);
    ASSERT_TRUE(d);
    auto s = script;
    // The first answer reports the change and its `then` swaps the offered type for one with
    // stride 16. The decoder has to choose again and ask once more to reach the second answer,
    // whose 16 * 4 * 3 / 2 = 96 bytes are only right at the new stride.
    script->outputs = {FakeOutput{MF_E_TRANSFORM_STREAM_CHANGE, {}, false,
                                  [s] { s->available_outputs = {type(MFVideoFormat_NV12, 8, 4, 16)}; }},
                       FakeOutput{S_OK, flat(16, 4, 235)}};
    std::vector<std::uint32_t> out(32);
    auto r = decode_video_frame(**d, std::vector<std::uint8_t>{0, 0, 1, 0x65}, out, 8, 4);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(*r);
    EXPECT_EQ((*d)->stride, 16u);
    // Luma 235 is the top of the video range, (235 - 16) * 255 / 219 = 255, so each pixel must be
    // full white.
    EXPECT_EQ(out, std::vector<std::uint32_t>(32, 0x00FFFFFF));
    // One type was set at creation and one after the change.
    EXPECT_EQ(script->output_types_set.size(), 2u);
}

TEST_F(FakeDecoderTest, AShortOutputDerivesItsLayoutFromTheLength) {
    auto d = create_h264_decoder_over(FakeTransform::make(script), 8, 4);
    ASSERT_TRUE(d);
    // Reported rows of 10, delivered rows of 8.
    script->outputs = {FakeOutput{S_OK, flat(8, 4, 16)}};
    // Filled with 1 so that the black expected below, luma 16, can't be mistaken for a buffer
    // nobody wrote. The 48 bytes delivered are 8 * 4 * 3 / 2; the reported stride of 10 would need
    // 60.
    std::vector<std::uint32_t> out(32, 1);
    auto r = decode_to_rgb(**d, out, 8, 4);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(*r);
    EXPECT_EQ(out, std::vector<std::uint32_t>(32, 0));
}

TEST_F(FakeDecoderTest, SamplesAreTimedAThirtiethApartAndNotAcceptingDrainsFirst) {
    auto d = create_h264_decoder_over(FakeTransform::make(script), 8, 4);
    ASSERT_TRUE(d);
    // The first call uses the first S_OK and finds no picture. The second is refused, drains the
    // white picture, and then sends the same packet again, which takes the last S_OK.
    script->input_answers = {S_OK, MF_E_NOTACCEPTING, S_OK};
    script->outputs = {FakeOutput{MF_E_TRANSFORM_NEED_MORE_INPUT, {}}, FakeOutput{S_OK, flat(10, 4, 235)}};
    std::vector<std::uint32_t> out(32);
    const std::vector<std::uint8_t> packet = {0, 0, 1, 0x41};
    auto first = decode_video_frame(**d, packet, out, 8, 4);
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    auto second = decode_video_frame(**d, packet, out, 8, 4);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_TRUE(*second);  // written by the drain before the second feed
    // Times are in units of 100 ns, so 333,333 is a thirtieth of a second. The refused try must
    // not move the clock: the packet sent again still carries 333,333 and not 666,666.
    EXPECT_EQ(script->input_times, (std::vector<LONGLONG>{0, 333'333}));
    EXPECT_EQ(script->input_durations, (std::vector<LONGLONG>{333'333, 333'333}));
}

TEST_F(FakeDecoderTest, OutputRoundsAreCapped) {
    auto d = create_h264_decoder_over(FakeTransform::make(script), 8, 4);
    ASSERT_TRUE(d);
    for (int i = 0; i < 40; ++i) script->outputs.push_back(FakeOutput{S_OK, flat(10, 4, 100)});
    std::vector<std::uint32_t> out(32);
    auto r = decode_to_rgb(**d, out, 8, 4);
    ASSERT_TRUE(r);
    // 40 answers were queued and 24 are left, so one call stops after 16 rounds. Reaching the cap
    // counts as success, and a transform that never runs dry can't hold the caller for ever.
    EXPECT_EQ(script->outputs.size(), 24u);
}

TEST_F(FakeDecoderTest, ErrorsAreNamedAfterTheCall) {
    auto d = create_h264_decoder_over(FakeTransform::make(script), 8, 4);
    ASSERT_TRUE(d);
    script->input_answers = {E_FAIL};
    std::vector<std::uint32_t> out(32);
    auto r = decode_video_frame(**d, std::vector<std::uint8_t>{1}, out, 8, 4);
    ASSERT_FALSE(r);
    // 0x80004005 is E_FAIL. The text names the call that failed, so a log line tells feeding from
    // reading.
    EXPECT_EQ(r.error().text, "decoder ProcessInput: 0x80004005");
    // The same decoder is used again after the failed input, and this time the error must carry
    // the output call's name.
    script->outputs = {FakeOutput{MF_E_INVALIDREQUEST, {}}};
    auto o = decode_to_rgb(**d, out, 8, 4);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().text, "ProcessOutput: 0xC00D36B2");
}

}  // namespace
}  // namespace vantrel
