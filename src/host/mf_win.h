// Media Foundation and COM calls of the H.264 encoder and decoder, each
// checked: a failing HRESULT becomes an error named after the call ("Label:
// 0x89ABCDEF", or "Label: null" for a missing object), and every COM
// reference made is released on every path.
#pragma once

#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstdint>
#include <span>
#include <vector>

#include "ground/error.h"
#include "host/hresult_text.h"

// mingw's strmif.h declares ICodecAPI without its interface ID; it is
// {901DB4C7-31CE-41A2-85DC-8FA0BF41B8DA}.
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(ICodecAPI, 0x901db4c7, 0x31ce, 0x41a2, 0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8, 0xda)
#endif

namespace vantrel {

using Microsoft::WRL::ComPtr;

inline constexpr const char* MF_UNAVAILABLE_TEXT = "το Media Foundation δεν είναι διαθέσιμο";

// The Media Foundation creators, loaded from mfplat.dll at run time.
struct MfFunctions {
    HRESULT(STDAPICALLTYPE* create_sample)(IMFSample**) = nullptr;
    HRESULT(STDAPICALLTYPE* create_media_type)(IMFMediaType**) = nullptr;
    HRESULT(STDAPICALLTYPE* create_memory_buffer)(DWORD, IMFMediaBuffer**) = nullptr;
};

// Loads mfplat.dll and starts Media Foundation once per process (never shut
// down); null when the library, a function or the start-up is missing.
const MfFunctions* load_mfplat();

// The error of a negative HRESULT; nothing otherwise.
Status hresult_check(HRESULT hr, const char* label);

// CoCreateInstance of an in-process transform.
Result<ComPtr<IMFTransform>> create_mf_transform(const CLSID& clsid);

// One creator of the table, e.g. mf_call_checked(f->create_sample, "MFCreateSample").
template <class T>
Result<ComPtr<T>> mf_call_checked(HRESULT(STDAPICALLTYPE* creator)(T**), const char* label);

Result<ComPtr<IMFMediaType>> mf_create_media_type();
Result<ComPtr<IMFMediaBuffer>> mf_create_memory_buffer(DWORD size);

Status mf_set_guid(IMFAttributes* attributes, REFGUID key, REFGUID value);
Status mf_set_uint32(IMFAttributes* attributes, REFGUID key, UINT32 value);
Status mf_set_uint64(IMFAttributes* attributes, REFGUID key, UINT64 value);

// MF_LOW_LATENCY = 1 on the transform's attribute store, when it has one;
// a failure changes nothing else and is dropped.
void mf_set_low_latency(IMFTransform* transform);

Result<MFT_OUTPUT_STREAM_INFO> mf_output_stream_info(IMFTransform* transform);
Status mf_process_message(IMFTransform* transform, MFT_MESSAGE_TYPE message);

// A sample holding a copy of `bytes` (a buffer of at least one byte), with
// its time and duration in 100-nanosecond units.
Result<ComPtr<IMFSample>> mf_sample_from_bytes(std::span<const std::uint8_t> bytes, LONGLONG time,
                                               LONGLONG duration);

enum class MfOutput : std::uint8_t { Data, NeedMoreInput, StreamChange };

// One ProcessOutput on stream 0. Unless the transform provides its samples
// (flags), it is given one of max(stream_size, minimum) bytes. On Data,
// `bytes` holds exactly the output's bytes.
Result<MfOutput> mf_process_output(IMFTransform* transform, DWORD stream_flags, DWORD stream_size, DWORD minimum,
                                   std::vector<std::uint8_t>& bytes);

template <class T>
Result<ComPtr<T>> mf_call_checked(HRESULT(STDAPICALLTYPE* creator)(T**), const char* label) {
    if (creator == nullptr) return fail(ErrorKind::Unsupported, MF_UNAVAILABLE_TEXT);
    ComPtr<T> made;
    if (auto s = hresult_check(creator(made.GetAddressOf()), label); !s) return fail(s.error());
    if (!made) return fail(null_result_error(label));
    return made;
}

}  // namespace vantrel
