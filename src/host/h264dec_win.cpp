/*
 * Turns H.264 packets into RGB pixels through a Media Foundation transform. Creation sets the
 * coded input type, then picks an NV12 output type, then announces the start of the stream. Each
 * packet is fed in as one sample, after which the transform is emptied and its pictures are
 * converted into the same buffer, so the last one stays. The row stride and height used for that
 * conversion are read when the output type is chosen, at creation and again after a stream change.
 */
#include "host/h264dec_win.h"

#include <wmcodecdsp.h>

#include <algorithm>

#include "host/yuv.h"

namespace vantrel {

namespace {

// {9C27891A-ED7A-40E1-88E8-B22727A024EE}
constexpr GUID kLowLatencyMode = {0x9c27891a, 0xed7a, 0x40e1, {0x88, 0xe8, 0xb2, 0x27, 0x27, 0xa0, 0x24, 0xee}};

// Media Foundation counts time in units of 100 ns: 10,000,000 / 30 gives 333,333.
constexpr LONGLONG kFrameTime = 333'333;  // 1/30 s
constexpr DWORD kMinimumOutput = 1 << 20;
constexpr int kOutputRounds = 16;

}  // namespace

Result<std::unique_ptr<H264Decoder>> create_h264_decoder(std::uint32_t width, std::uint32_t height) {
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (load_mfplat() == nullptr) return fail(ErrorKind::Unsupported, MF_UNAVAILABLE_TEXT);
    auto transform = create_mf_transform(CLSID_CMSH264DecoderMFT);
    if (!transform) return fail(transform.error());
    return create_h264_decoder_over(std::move(*transform), width, height);
}

Result<std::unique_ptr<H264Decoder>> create_h264_decoder_over(ComPtr<IMFTransform> transform, std::uint32_t width,
                                                              std::uint32_t height) {
    auto d = std::make_unique<H264Decoder>();
    d->transform = std::move(transform);
    IMFTransform* t = d->transform.Get();
    mf_set_low_latency(t);
    {
        ComPtr<ICodecAPI> api;
        // ICodecAPI is optional. Without it, or when it refuses the value, the set-up simply goes
        // on.
        if (SUCCEEDED(t->QueryInterface(IID_PPV_ARGS(&api))) && api) {
            VARIANT on;
            VariantInit(&on);
            on.vt = VT_BOOL;
            on.boolVal = VARIANT_TRUE;
            (void)hresult_check(api->SetValue(&kLowLatencyMode, &on), "ICodecAPI::SetValue");
        }
    }
    {
        auto in = mf_create_media_type();
        if (!in) return fail(in.error());
        IMFMediaType* type = in->Get();
        // The attribute holds the width in its high 32 bits and the height in the low ones. Both
        // are made even because NV12 keeps one chroma pair for each 2 by 2 block: 1366 by 767
        // becomes 1366 by 768.
        const std::uint64_t size = static_cast<std::uint64_t>(round_up_even(width)) << 32 |
                                   static_cast<std::uint64_t>(round_up_even(height));
        if (auto s = mf_set_guid(type, MF_MT_MAJOR_TYPE, MFMediaType_Video); !s) return fail(s.error());
        if (auto s = mf_set_guid(type, MF_MT_SUBTYPE, MFVideoFormat_H264); !s) return fail(s.error());
        if (auto s = mf_set_uint64(type, MF_MT_FRAME_SIZE, size); !s) return fail(s.error());
        if (auto s = mf_set_uint32(type, MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive); !s)
            return fail(s.error());
        // The decoder offers its output types only once it knows the input, so this has to come
        // before select_nv12_output.
        if (auto s = hresult_check(t->SetInputType(0, type, 0), "decoder SetInputType"); !s) return fail(s.error());
    }
    if (auto s = select_nv12_output(*d); !s) return fail(s.error());
    if (auto s = mf_process_message(t, MFT_MESSAGE_NOTIFY_BEGIN_STREAMING); !s) return fail(s.error());
    if (auto s = mf_process_message(t, MFT_MESSAGE_NOTIFY_START_OF_STREAM); !s) return fail(s.error());
    d->next_time = 0;
    return d;
}

Status select_nv12_output(H264Decoder& d) {
    IMFTransform* t = d.transform.Get();
    for (DWORD index = 0; index < 64; ++index) {
        ComPtr<IMFMediaType> type;
        const HRESULT hr = t->GetOutputAvailableType(0, index, &type);
        if (hr == MF_E_NO_MORE_TYPES) break;
        if (FAILED(hr)) return fail(hresult_error("GetOutputAvailableType", hr));
        if (!type) continue;
        GUID subtype{};
        if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_NV12) continue;

        if (auto s = hresult_check(t->SetOutputType(0, type.Get(), 0), "decoder SetOutputType"); !s) return s;
        UINT64 size = 0;
        if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) size = 0;
        const auto width = static_cast<std::size_t>(size >> 32);
        UINT32 stride = 0;
        // The stride is stored as a signed value in an unsigned attribute.
        const bool have_stride = SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) &&
                                 static_cast<std::int32_t>(stride) >= 1;
        // A missing, zero or negative (bottom-up) stride falls back to the width, as NV12 luma
        // takes one byte per pixel.
        d.stride = have_stride ? stride : width;
        d.picture_height = static_cast<std::size_t>(size & 0xFFFFFFFFu);
        // Buffer size and flags can differ between output types, so they are read again after each
        // choice.
        auto info = mf_output_stream_info(t);
        if (!info) return fail(info.error());
        d.output_info = *info;
        return {};
    }
    return fail(ErrorKind::Unsupported, NO_NV12_TEXT);
}

Result<bool> decode_to_rgb(H264Decoder& d, std::vector<std::uint32_t>& out, std::uint32_t width,
                           std::uint32_t height) {
    bool wrote = false;
    for (int round = 0; round < kOutputRounds; ++round) {
        // NV12 is a full luma plane plus half as much chroma. A stride of 1920 with 1088 rows
        // gives 3,133,440 bytes, more than the 1 MiB floor. It is worked out in every round
        // because a stream change may alter the layout.
        const std::size_t layout_bytes = d.stride * d.picture_height * 3 / 2;
        const DWORD minimum = std::max<DWORD>(
            {d.output_info.cbSize, kMinimumOutput, static_cast<DWORD>(std::min<std::size_t>(layout_bytes, 0xFFFFFFFFu))});
        auto r = mf_process_output(d.transform.Get(), d.output_info.dwFlags, d.output_info.cbSize, minimum, d.packet);
        if (!r) return fail(r.error());
        // This is the normal end: the transform is empty and waits for the next packet.
        if (*r == MfOutput::NeedMoreInput) break;
        if (*r == MfOutput::StreamChange) {
            // The transform gives no pictures in the new format until an output type is set again.
            // The change uses up one of the 16 rounds.
            if (auto s = select_nv12_output(d); !s) return fail(s.error());
            continue;
        }
        // The layout is checked for each picture before anything is written, so a failure here
        // leaves out as the previous round left it.
        auto layout = nv12_layout_for(d.packet.size(), {d.stride, d.picture_height}, width, height, out.size());
        if (!layout) return fail(layout.error());
        nv12_to_rgb(d.packet, *layout, out.data(), width, height);
        wrote = true;
    }
    return wrote;
}

Result<bool> decode_video_frame(H264Decoder& d, std::span<const std::uint8_t> packet,
                                std::vector<std::uint32_t>& out, std::uint32_t width, std::uint32_t height) {
    auto sample = mf_sample_from_bytes(packet, d.next_time, kFrameTime);
    if (!sample) return fail(sample.error());
    // Time moves on even when the transform then rejects the sample, so stamps keep growing: 0,
    // 333,333, 666,666.
    d.next_time += kFrameTime;

    bool wrote = false;
    HRESULT hr = d.transform->ProcessInput(0, sample->Get(), 0);
    // The transform took nothing because it still holds finished output. Emptying it makes room,
    // and the same sample is offered once more; a second refusal is an error.
    if (hr == MF_E_NOTACCEPTING) {
        auto first = decode_to_rgb(d, out, width, height);
        if (!first) return fail(first.error());
        wrote = *first;
        hr = d.transform->ProcessInput(0, sample->Get(), 0);
    }
    if (auto s = hresult_check(hr, "decoder ProcessInput"); !s) return fail(s.error());
    auto second = decode_to_rgb(d, out, width, height);
    if (!second) return fail(second.error());
    // The first drain may have written a picture even if the second found none, so either one
    // counts.
    return wrote || *second;
}

}  // namespace vantrel
