/*
 * Wraps the Media Foundation calls needed to feed a transform and read its output. The creating
 * functions come from one table that load_mfplat looks up in mfplat.dll at run time, so a missing
 * library shows up as an Unsupported error. mf_sample_from_bytes copies input into a timed sample,
 * and mf_process_output fetches one output and copies it into the caller's vector. Failed calls
 * come back as errors that carry the call's name.
 */
#include "host/mf_win.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

// {9C27891A-ED7A-40E1-88E8-B22727A024EE}: the transform attribute asking for
// low-latency processing.
constexpr GUID kLowLatency = {0x9c27891a, 0xed7a, 0x40e1, {0x88, 0xe8, 0xb2, 0x27, 0x27, 0xa0, 0x24, 0xee}};

// Gives null when the module has no such export, so results are tested before use. F must match
// the real signature, calling convention included, because the cast checks nothing.
template <class F>
F proc(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

const MfFunctions* load_mfplat() {
    // Loaded and started once; later callers wait for the first and share its answer.
    static const MfFunctions* const table = []() -> const MfFunctions* {
        HMODULE module = LoadLibraryW(L"mfplat.dll");
        if (module == nullptr) return nullptr;
        auto startup = proc<HRESULT(STDAPICALLTYPE*)(ULONG, DWORD)>(module, "MFStartup");
        // A failure here is kept as well: the static table stays null and later calls do not try
        // again. The module is never unloaded, since the table's pointers lead into it.
        if (startup == nullptr || FAILED(startup(0x20070, 0))) return nullptr;
        auto* f = new MfFunctions;
        f->create_sample = proc<decltype(f->create_sample)>(module, "MFCreateSample");
        f->create_media_type = proc<decltype(f->create_media_type)>(module, "MFCreateMediaType");
        f->create_memory_buffer = proc<decltype(f->create_memory_buffer)>(module, "MFCreateMemoryBuffer");
        // The table is handed out complete or not at all, so a non-null table means that all three
        // functions can be called.
        if (!f->create_sample || !f->create_media_type || !f->create_memory_buffer) {
            delete f;
            return nullptr;
        }
        return f;
    }();
    return table;
}

// Success codes other than S_OK, such as S_FALSE, pass as success too.
Status hresult_check(HRESULT hr, const char* label) {
    if (FAILED(hr)) return fail(hresult_error(label, hr));
    return {};
}

Result<ComPtr<IMFTransform>> create_mf_transform(const CLSID& clsid) {
    ComPtr<IMFTransform> transform;
    // COM must already be initialised for the calling thread; otherwise this call fails and its
    // HRESULT ends up in the error.
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&transform));
    if (FAILED(hr)) return fail(hresult_error("CoCreateInstance", hr));
    if (!transform) return fail(null_result_error("CoCreateInstance"));
    return transform;
}

Result<ComPtr<IMFMediaType>> mf_create_media_type() {
    const MfFunctions* f = load_mfplat();
    if (f == nullptr) return fail(ErrorKind::Unsupported, MF_UNAVAILABLE_TEXT);
    return mf_call_checked(f->create_media_type, "MFCreateMediaType");
}

Result<ComPtr<IMFMediaBuffer>> mf_create_memory_buffer(DWORD size) {
    const MfFunctions* f = load_mfplat();
    if (f == nullptr || f->create_memory_buffer == nullptr) return fail(ErrorKind::Unsupported, MF_UNAVAILABLE_TEXT);
    ComPtr<IMFMediaBuffer> buffer;
    if (auto s = hresult_check(f->create_memory_buffer(size, &buffer), "MFCreateMemoryBuffer"); !s)
        return fail(s.error());
    if (!buffer) return fail(null_result_error("MFCreateMemoryBuffer"));
    return buffer;
}

Status mf_set_guid(IMFAttributes* attributes, REFGUID key, REFGUID value) {
    return hresult_check(attributes->SetGUID(key, value), "SetGUID");
}

Status mf_set_uint32(IMFAttributes* attributes, REFGUID key, UINT32 value) {
    return hresult_check(attributes->SetUINT32(key, value), "SetUINT32");
}

Status mf_set_uint64(IMFAttributes* attributes, REFGUID key, UINT64 value) {
    return hresult_check(attributes->SetUINT64(key, value), "SetUINT64");
}

// Best effort: a transform that has no attributes or rejects the value is simply used as it is, so
// nothing is reported.
void mf_set_low_latency(IMFTransform* transform) {
    ComPtr<IMFAttributes> attributes;
    if (FAILED(transform->GetAttributes(&attributes)) || !attributes) return;
    (void)mf_set_uint32(attributes.Get(), kLowLatency, 1);
}

Result<MFT_OUTPUT_STREAM_INFO> mf_output_stream_info(IMFTransform* transform) {
    MFT_OUTPUT_STREAM_INFO info{};
    if (auto s = hresult_check(transform->GetOutputStreamInfo(0, &info), "GetOutputStreamInfo"); !s)
        return fail(s.error());
    return info;
}

Status mf_process_message(IMFTransform* transform, MFT_MESSAGE_TYPE message) {
    return hresult_check(transform->ProcessMessage(message, 0), "ProcessMessage");
}

Result<ComPtr<IMFSample>> mf_sample_from_bytes(std::span<const std::uint8_t> bytes, LONGLONG time,
                                               LONGLONG duration) {
    const MfFunctions* f = load_mfplat();
    if (f == nullptr) return fail(ErrorKind::Unsupported, MF_UNAVAILABLE_TEXT);
    // Media Foundation counts buffer bytes in a DWORD. Without this test the cast below would cut
    // the size, and 0x100000001 bytes would become 1.
    if (bytes.size() > 0xFFFFFFFFu) return fail(ErrorKind::InvalidData, "μικρό buffer");
    auto sample = mf_call_checked(f->create_sample, "MFCreateSample");
    if (!sample) return fail(sample.error());
    const auto n = static_cast<DWORD>(bytes.size());
    // Empty input still gets a one-byte buffer; its length is set to 0 further down.
    auto buffer = mf_create_memory_buffer(std::max<DWORD>(n, 1));
    if (!buffer) return fail(buffer.error());

    BYTE* data = nullptr;
    DWORD max_length = 0;
    if (auto s = hresult_check((*buffer)->Lock(&data, &max_length, nullptr), "Lock"); !s) return fail(s.error());
    // Lock has succeeded by now, so this early return has to unlock first.
    if (max_length < n || data == nullptr) {
        (*buffer)->Unlock();
        return fail(ErrorKind::Other, "μικρό buffer");
    }
    if (n != 0) std::memcpy(data, bytes.data(), n);
    (*buffer)->Unlock();
    // A new buffer has a current length of 0, and writing through the pointer does not change
    // that. Without this call the transform would see an empty sample.
    if (auto s = hresult_check((*buffer)->SetCurrentLength(n), "SetCurrentLength"); !s) return fail(s.error());
    if (auto s = hresult_check((*sample)->AddBuffer(buffer->Get()), "AddBuffer"); !s) return fail(s.error());
    if (auto s = hresult_check((*sample)->SetSampleTime(time), "SetSampleTime"); !s) return fail(s.error());
    if (auto s = hresult_check((*sample)->SetSampleDuration(duration), "SetSampleDuration"); !s)
        return fail(s.error());
    return std::move(*sample);
}

// Either the transform supplies the output sample or one is allocated here, depending on
// stream_flags. `bytes` is replaced only when the result is Data; with StreamChange, NeedMoreInput
// or an error it keeps its old content.
Result<MfOutput> mf_process_output(IMFTransform* transform, DWORD stream_flags, DWORD stream_size, DWORD minimum,
                                   std::vector<std::uint8_t>& bytes) {
    const bool provides = (stream_flags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
    ComPtr<IMFSample> given;
    if (!provides) {
        const MfFunctions* f = load_mfplat();
        if (f == nullptr) return fail(ErrorKind::Unsupported, MF_UNAVAILABLE_TEXT);
        auto sample = mf_call_checked(f->create_sample, "MFCreateSample");
        if (!sample) return fail(sample.error());
        // The larger value counts: a stream_size of 0 with a minimum of 4096 allocates 4096 bytes.
        auto buffer = mf_create_memory_buffer(std::max(stream_size, minimum));
        if (!buffer) return fail(buffer.error());
        if (auto s = hresult_check((*sample)->AddBuffer(buffer->Get()), "AddBuffer"); !s) return fail(s.error());
        given = std::move(*sample);
    }

    MFT_OUTPUT_DATA_BUFFER out{};
    out.dwStreamID = 0;
    // Null when the transform provides its own samples, as ProcessOutput expects in that case.
    out.pSample = given.Get();
    DWORD status = 0;
    const HRESULT hr = transform->ProcessOutput(0, 1, &out, &status);
    // The caller owns any event collection that ProcessOutput hands back, so it is released before
    // the result is looked at, on failure too.
    if (out.pEvents != nullptr) out.pEvents->Release();
    // A transform that provides its samples hands over a reference of its own;
    // one that was given ours may still have swapped it.
    ComPtr<IMFSample> returned;
    if (out.pSample != nullptr) {
        if (out.pSample == given.Get())
            returned = given;
        else
            *returned.ReleaseAndGetAddressOf() = out.pSample;  // mingw's Attach would add a reference
    }
    // Both codes are failure HRESULTs but belong to normal operation, so they must be tested
    // before FAILED. They come after the sample is taken over, so that its reference is released
    // on these paths as well.
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) return MfOutput::StreamChange;
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return MfOutput::NeedMoreInput;
    if (FAILED(hr)) return fail(hresult_error("ProcessOutput", hr));
    if (!returned) return fail(ErrorKind::Other, "ProcessOutput: χωρίς δείγμα");

    // A sample may hold several buffers; this gives a single one with all the data in order.
    ComPtr<IMFMediaBuffer> buffer;
    if (auto s = hresult_check(returned->ConvertToContiguousBuffer(&buffer), "ConvertToContiguousBuffer"); !s)
        return fail(s.error());
    if (!buffer) return fail(ErrorKind::Other, "buffer: null");
    BYTE* data = nullptr;
    DWORD length = 0;
    if (auto s = hresult_check(buffer->Lock(&data, nullptr, &length), "Lock"); !s) return fail(s.error());
    // Makes the range below empty when there is no pointer to read from.
    if (data == nullptr) length = 0;
    // The copy has to be finished before Unlock, because the pointer is valid only while the
    // buffer is locked.
    bytes.assign(data, data + length);
    buffer->Unlock();
    return MfOutput::Data;
}

}  // namespace vantrel
