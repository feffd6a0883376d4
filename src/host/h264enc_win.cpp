/*
 * Encodes screen frames to H.264 packets through a Media Foundation transform. Set-up applies the
 * codec settings, then the output type, the input type and the stream start messages, in that
 * order. Each frame is converted to NV12, stamped with the time since set-up and fed in, and
 * finished packets are drained until the transform asks for more input. A wrapper class offers
 * this to the streaming loop, adding key frame requests and key marks on the packets, and the
 * factory joins creation and wrapper.
 */
#include "host/h264enc_win.h"

#include <codecapi.h>
#include <wmcodecdsp.h>

#include <algorithm>

#include "host/h264.h"
#include "host/h264_factory.h"
#include "host/yuv.h"

namespace vantrel {

namespace {

// {95F31B26-95A4-41AA-9303-246A7FC6EEF1}, {F7222374-2144-4815-B550-A37F8E12EE52},
// {398C1B98-8353-475A-9EF2-8F265D260345}, {9C27891A-ED7A-40E1-88E8-B22727A024EE}.
constexpr GUID kGopSize = {0x95f31b26, 0x95a4, 0x41aa, {0x93, 0x03, 0x24, 0x6a, 0x7f, 0xc6, 0xee, 0xf1}};
constexpr GUID kMeanBitRate = {0xf7222374, 0x2144, 0x4815, {0xb5, 0x50, 0xa3, 0x7f, 0x8e, 0x12, 0xee, 0x52}};
constexpr GUID kForceKeyFrame = {0x398c1b98, 0x8353, 0x475a, {0x9e, 0xf2, 0x8f, 0x26, 0x5d, 0x26, 0x03, 0x45}};
constexpr GUID kLowLatencyMode = {0x9c27891a, 0xed7a, 0x40e1, {0x88, 0xe8, 0xb2, 0x27, 0x27, 0xa0, 0x24, 0xee}};

// At the declared 30 frames per second this is 60 seconds between regular key frames; a viewer
// that needs one sooner depends on force_key_frame.
constexpr UINT32 kGopFrames = 1800;
// Baseline has no B-frames, so a packet never has to wait for a later picture.
constexpr UINT32 kBaselineProfile = 66;
constexpr DWORD kMinimumOutput = 1 << 20;

// The result is dropped because encoders differ in the properties they support, and a refused one
// must not stop the stream.
void set_ui4(ICodecAPI* api, const GUID& key, UINT32 value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    (void)hresult_check(api->SetValue(&key, &v), "ICodecAPI::SetValue");
}

// Builds the two-part 64-bit attributes: pack_pair(30, 1) is 30 << 32 | 1, read as 30/1 frames per
// second. lo must fit in 32 bits or it would spill into hi.
std::uint64_t pack_pair(std::uint64_t hi, std::uint64_t lo) { return hi << 32 | lo; }

// The attributes both stream types share.
Status set_video_type(IMFMediaType* type, const GUID& subtype, std::uint64_t frame_size) {
    if (auto s = mf_set_guid(type, MF_MT_MAJOR_TYPE, MFMediaType_Video); !s) return s;
    if (auto s = mf_set_guid(type, MF_MT_SUBTYPE, subtype); !s) return s;
    if (auto s = mf_set_uint64(type, MF_MT_FRAME_SIZE, frame_size); !s) return s;
    // The rate is nominal; the samples carry real clock times, set in encode_h264_frame.
    if (auto s = mf_set_uint64(type, MF_MT_FRAME_RATE, pack_pair(30, 1)); !s) return s;
    if (auto s = mf_set_uint32(type, MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive); !s) return s;
    return mf_set_uint64(type, MF_MT_PIXEL_ASPECT_RATIO, pack_pair(1, 1));
}

class MfFrameEncoder final : public FrameEncoder {
public:
    // Takes ownership. The encoder must not be null, as the methods dereference it without a test.
    explicit MfFrameEncoder(std::unique_ptr<H264Encoder> e) : e_(std::move(e)) {}
    Result<std::vector<EncodedPacket>> encode(const Frame& frame, bool force_key, std::uint32_t interval_ms) override {
        // The request has to be made before the frame is fed, so that this very frame is the one
        // coded as a key frame.
        if (force_key) force_key_frame(*e_);
        auto packets = encode_h264_frame(*e_, frame, interval_ms);
        if (!packets) return fail(packets.error());
        std::vector<EncodedPacket> out;
        out.reserve(packets->size());
        for (auto& p : *packets) {
            // Read before the move on the next line, which takes the bytes out of p.
            const bool key = is_key_packet(p);
            out.push_back({std::move(p), key});
        }
        return out;
    }
    Status set_bitrate(std::uint32_t bits_per_second) override {
        set_encoder_bitrate(*e_, bits_per_second);
        return {};
    }

private:
    std::unique_ptr<H264Encoder> e_;
};

}  // namespace

H264Encoder::~H264Encoder() {
    transform.Reset();
    codec_api.Reset();
}

Result<std::unique_ptr<H264Encoder>> create_h264_encoder(std::int32_t width, std::int32_t height,
                                                         std::uint32_t bitrate) {
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (load_mfplat() == nullptr) return fail(ErrorKind::Unsupported, MF_UNAVAILABLE_TEXT);
    auto transform = create_mf_transform(CLSID_CMSH264EncoderMFT);
    if (!transform) return fail(transform.error());
    return create_h264_encoder_over(std::move(*transform), width, height, bitrate);
}

Result<std::unique_ptr<H264Encoder>> create_h264_encoder_over(ComPtr<IMFTransform> transform, std::int32_t width,
                                                              std::int32_t height, std::uint32_t bitrate) {
    auto e = std::make_unique<H264Encoder>();
    e->transform = std::move(transform);
    e->width = width;
    e->height = height;
    IMFTransform* t = e->transform.Get();

    mf_set_low_latency(t);
    // These settings come before the media types, because an encoder may accept some of them only
    // until its output type is set.
    if (SUCCEEDED(t->QueryInterface(IID_PPV_ARGS(&e->codec_api))) && e->codec_api) {
        VARIANT on;
        VariantInit(&on);
        on.vt = VT_BOOL;
        on.boolVal = VARIANT_TRUE;
        (void)hresult_check(e->codec_api->SetValue(&kLowLatencyMode, &on), "ICodecAPI::SetValue");
        set_ui4(e->codec_api.Get(), kGopSize, kGopFrames);
        set_ui4(e->codec_api.Get(), kMeanBitRate, bitrate);
    } else {
        // Leaves the pointer null, which is what set_encoder_bitrate and force_key_frame test
        // before they do anything.
        e->codec_api.Reset();
    }

    // A 1365 by 767 screen is coded as 1366 by 768, while e->width and e->height keep the true
    // size for the conversion.
    const std::uint64_t frame_size = pack_pair(static_cast<std::uint64_t>(round_up_even(width)),
                                               static_cast<std::uint64_t>(round_up_even(height)));
    {
        // The encoder needs its output type before its input type, the reverse of the decoder.
        auto out = mf_create_media_type();
        if (!out) return fail(out.error());
        IMFMediaType* type = out->Get();
        if (auto s = set_video_type(type, MFVideoFormat_H264, frame_size); !s) return fail(s.error());
        if (auto s = mf_set_uint32(type, MF_MT_AVG_BITRATE, bitrate); !s) return fail(s.error());
        if (auto s = mf_set_uint32(type, MF_MT_MPEG2_PROFILE, kBaselineProfile); !s) return fail(s.error());
        if (auto s = hresult_check(t->SetOutputType(0, type, 0), "encoder SetOutputType"); !s) return fail(s.error());
    }
    {
        auto in = mf_create_media_type();
        if (!in) return fail(in.error());
        if (auto s = set_video_type(in->Get(), MFVideoFormat_NV12, frame_size); !s) return fail(s.error());
        if (auto s = hresult_check(t->SetInputType(0, in->Get(), 0), "encoder SetInputType"); !s)
            return fail(s.error());
    }
    // Asked only now, since the buffer needs depend on the types just set.
    auto info = mf_output_stream_info(t);
    if (!info) return fail(info.error());
    e->output_info = *info;
    if (auto s = mf_process_message(t, MFT_MESSAGE_NOTIFY_BEGIN_STREAMING); !s) return fail(s.error());
    if (auto s = mf_process_message(t, MFT_MESSAGE_NOTIFY_START_OF_STREAM); !s) return fail(s.error());
    // Zero point of the sample times. It is set last, so the time spent on set-up does not count.
    e->started_at = std::chrono::steady_clock::now();
    return e;
}

void set_encoder_bitrate(H264Encoder& encoder, std::uint32_t bits_per_second) {
    if (encoder.codec_api) set_ui4(encoder.codec_api.Get(), kMeanBitRate, bits_per_second);
}

void force_key_frame(H264Encoder& encoder) {
    if (encoder.codec_api) set_ui4(encoder.codec_api.Get(), kForceKeyFrame, 1);
}

Status drain_encoder_output(H264Encoder& e, std::vector<std::vector<std::uint8_t>>& packets) {
    // The loop is left only when the transform wants input or on an error, so one call may collect
    // several packets or none.
    for (;;) {
        // The converted frame's size serves as a buffer estimate that grows with the picture. It
        // is capped at 0xFFFFFFFF before the cast, so a larger value cannot wrap round to a small
        // one.
        const DWORD minimum = std::max<DWORD>(
            {e.output_info.cbSize, static_cast<DWORD>(std::min<std::size_t>(e.nv12.size(), 0xFFFFFFFFu)), kMinimumOutput});
        auto r = mf_process_output(e.transform.Get(), e.output_info.dwFlags, e.output_info.cbSize, minimum, e.packet);
        if (!r) return fail(r.error());
        switch (*r) {
        case MfOutput::NeedMoreInput:
            return {};
        case MfOutput::StreamChange: {
            auto info = mf_output_stream_info(e.transform.Get());
            if (!info) return fail(info.error());
            e.output_info = *info;
            break;
        }
        case MfOutput::Data:
            // An empty output is skipped, so the list holds only packets with data.
            if (!e.packet.empty()) {
                packets.push_back(std::move(e.packet));
                // The storage has moved into the list; assigning a new vector gives the next round
                // a known empty one.
                e.packet = {};
            }
            break;
        }
    }
}

Result<std::vector<std::vector<std::uint8_t>>> encode_h264_frame(H264Encoder& e, const Frame& frame,
                                                                 std::uint32_t interval_ms) {
    // The size comes from the encoder, not from the frame, so the frame must have the size the
    // encoder was created for.
    convert_to_nv12(frame.pixels, e.width, e.height, e.nv12);
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                            e.started_at);
    // Both times are in 100 ns units: nanoseconds / 100 and milliseconds * 10000, so an interval
    // of 33 ms becomes 330,000. The interval is widened first to keep the product from overflowing
    // 32 bits.
    auto sample = mf_sample_from_bytes(e.nv12, since.count() / 100, static_cast<LONGLONG>(interval_ms) * 10000);
    if (!sample) return fail(sample.error());

    std::vector<std::vector<std::uint8_t>> packets;
    HRESULT hr = e.transform->ProcessInput(0, sample->Get(), 0);
    // The input was refused because output is waiting. Packets drained here belong to earlier
    // input and go into the list first, which keeps the stream in order.
    if (hr == MF_E_NOTACCEPTING) {
        if (auto s = drain_encoder_output(e, packets); !s) return fail(s.error());
        hr = e.transform->ProcessInput(0, sample->Get(), 0);
    }
    if (auto s = hresult_check(hr, "encoder ProcessInput"); !s) return fail(s.error());
    // Gives up this function's reference before draining; a transform that still needs the sample
    // holds its own.
    sample->Reset();
    if (auto s = drain_encoder_output(e, packets); !s) return fail(s.error());
    return packets;
}

std::unique_ptr<FrameEncoder> frame_encoder_over(std::unique_ptr<H264Encoder> encoder) {
    return std::make_unique<MfFrameEncoder>(std::move(encoder));
}

EncoderFactory system_h264_encoder_factory() {
    // The lambda captures nothing, so each call makes an independent encoder for the size and
    // bitrate it is given.
    return [](std::int32_t w, std::int32_t h, std::uint32_t bitrate) -> Result<std::unique_ptr<FrameEncoder>> {
        auto e = create_h264_encoder(w, h, bitrate);
        if (!e) return fail(e.error());
        return frame_encoder_over(std::move(*e));
    };
}

}  // namespace vantrel
