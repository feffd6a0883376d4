// A Media Foundation transform of the tests' own: it records what the
// encoder or decoder asks of it and answers from a script, so the wrappers'
// paths (type negotiation, NOTACCEPTING, stream changes, errors) are driven
// where no real transform exists.
#pragma once

#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "host/mf_win.h"

namespace vantrel::testing {

// One scripted answer to ProcessOutput. With a failing hr the data and no_sample are ignored, but
// `then` still runs.
struct FakeOutput {
    HRESULT hr = S_OK;                 // S_OK: `data` is the output
    std::vector<std::uint8_t> data;
    // Read only when info.dwFlags has MFT_OUTPUT_STREAM_PROVIDES_SAMPLES; otherwise the caller's
    // own sample is filled.
    bool no_sample = false;            // a providing transform returns none
    std::function<void()> then;        // run after the answer (e.g. change the stream info)
};

// A flat copy of what SetValue was given, so a test can compare it after the caller's VARIANT is
// gone.
struct CodecValue {
    GUID key{};
    VARTYPE vt = VT_EMPTY;
    std::uint32_t value = 0;           // ulVal, or boolVal as 0xFFFF / 0
};

// Shared by the test, the transform and each FakeCodecApi, so the records can still be read after
// the COM objects are released. Only live_objects is atomic; the other fields have no lock, so a
// test must not touch them while another thread is calling the transform.
struct FakeScript {
    // Answers.
    MFT_OUTPUT_STREAM_INFO info{};
    // The type is recorded whichever result is set here, so a refused type still shows in the
    // records.
    HRESULT set_output_type_hr = S_OK;
    HRESULT set_input_type_hr = S_OK;
    HRESULT message_hr = S_OK;
    // One entry is used up by each ProcessInput call, so {MF_E_NOTACCEPTING, S_OK} refuses once
    // and then accepts.
    std::deque<HRESULT> input_answers;  // empty: S_OK
    std::deque<FakeOutput> outputs;     // empty: MF_E_TRANSFORM_NEED_MORE_INPUT
    // A null entry is handed out as a null type with S_OK, which lets a test offer a hole in the
    // list.
    std::vector<ComPtr<IMFMediaType>> available_outputs;  // GetOutputAvailableType, then NO_MORE_TYPES
    HRESULT available_hr = S_OK;        // a failure in place of the list
    bool has_codec_api = true;
    HRESULT codec_hr = S_OK;
    // Looked at only when the transform is constructed; changing it later has no effect on that
    // transform.
    bool has_attributes = true;

    // Records.
    std::vector<ComPtr<IMFMediaType>> output_types_set, input_types_set;
    std::vector<MFT_MESSAGE_TYPE> messages;
    // Only accepted samples are kept. Entry i here belongs to entry i of input_times and
    // input_durations.
    std::vector<std::vector<std::uint8_t>> inputs;
    std::vector<LONGLONG> input_times, input_durations;
    // Gets an entry for each ProcessOutput call with one buffer, also for those answered with
    // NEED_MORE_INPUT.
    std::vector<DWORD> output_buffer_sizes;  // 0: no sample was given
    std::vector<CodecValue> codec_values;
    int info_reads = 0;
    ComPtr<IMFAttributes> attributes;
    ComPtr<IMFSample> provided;        // the last sample a providing transform handed out
    // Back at 0 once every reference has been given up, so a test can show that a failed creation
    // leaks nothing.
    std::atomic<int> live_objects{0};  // transform and ICodecAPI not yet released
};

// A separate object with its own count: holding ICodecAPI keeps the script alive but not the
// transform that handed it out.
class FakeCodecApi final : public ICodecAPI {
public:
    explicit FakeCodecApi(std::shared_ptr<FakeScript> s) : s_(std::move(s)) { ++s_->live_objects; }
    ~FakeCodecApi() { --s_->live_objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ICodecAPI)) {
            *out = static_cast<ICodecAPI*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because refs_ no longer exists after `delete this`.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE IsSupported(const GUID*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsModifiable(const GUID*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    // The value is recorded before the scripted result is returned, so a setting refused through
    // codec_hr can still be seen in codec_values.
    HRESULT STDMETHODCALLTYPE SetValue(const GUID* key, VARIANT* v) override {
        CodecValue c;
        c.key = *key;
        c.vt = v->vt;
        // VARIANT_TRUE is -1 in 16 bits. Going through uint16_t records it as 0xFFFF, where a
        // direct conversion would sign-extend it to 0xFFFFFFFF.
        c.value = v->vt == VT_BOOL ? static_cast<std::uint16_t>(v->boolVal) : v->ulVal;
        s_->codec_values.push_back(c);
        return s_->codec_hr;
    }
    HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllDefaults() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

private:
    std::shared_ptr<FakeScript> s_;
    std::atomic<ULONG> refs_{1};
};

// Keeps nothing but its reference count; answers and records live in the script. A test can
// therefore change the script between calls, or from a `then`, and the next call sees it.
class FakeTransform final : public IMFTransform {
public:
    explicit FakeTransform(std::shared_ptr<FakeScript> s) : s_(std::move(s)) {
        ++s_->live_objects;
        // Attributes the test has already put in the script are kept. The 4 is only the initial
        // room; the store grows when more are set.
        if (s_->has_attributes && !s_->attributes) MFCreateAttributes(&s_->attributes, 4);
    }
    ~FakeTransform() { --s_->live_objects; }

    // A new transform with one reference, owned by the pointer returned.
    static ComPtr<IMFTransform> make(std::shared_ptr<FakeScript> s) {
        // A new object starts with a count of 1. Writing the raw pointer into the ComPtr takes
        // over that reference without adding another, so releasing the result destroys the
        // transform.
        ComPtr<IMFTransform> t;
        *t.ReleaseAndGetAddressOf() = new FakeTransform(std::move(s));  // mingw's Attach adds a reference
        return t;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFTransform)) {
            *out = static_cast<IMFTransform*>(this);
            AddRef();
            return S_OK;
        }
        // The new object's first reference goes to the caller, so there is no AddRef here. Each
        // query makes another FakeCodecApi, and each adds to live_objects until it is released.
        if (riid == __uuidof(ICodecAPI) && s_->has_codec_api) {
            *out = static_cast<ICodecAPI*>(new FakeCodecApi(s_));
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
        if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
        // Counted so that a test can tell whether the caller read the stream info again, for
        // example after a stream change.
        ++s_->info_reads;
        *info = s_->info;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override {
        if (!s_->attributes) return E_NOTIMPL;
        *out = s_->attributes.Get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** out) override {
        *out = nullptr;
        // The failure is returned for every index, so the list is not even started.
        if (FAILED(s_->available_hr)) return s_->available_hr;
        if (index >= s_->available_outputs.size()) return MF_E_NO_MORE_TYPES;
        *out = s_->available_outputs[index].Get();
        // The caller gets a reference of its own, and the script keeps the type for the next
        // listing.
        if (*out) (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType* type, DWORD) override {
        // Storing the pointer adds a reference, so the type stays readable after the caller drops
        // it. The pointer itself is kept, not a copy, which lets a test check that the very object
        // offered was chosen.
        s_->input_types_set.emplace_back(type);
        return s_->set_input_type_hr;
    }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
        s_->output_types_set.emplace_back(type);
        return s_->set_output_type_hr;
    }
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE m, ULONG_PTR) override {
        s_->messages.push_back(m);
        return s_->message_hr;
    }
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample* sample, DWORD) override {
        // A refused sample leaves no trace beyond the used-up answer. A packet that is sent again
        // after NOTACCEPTING therefore appears once in the records.
        HRESULT hr = S_OK;
        if (!s_->input_answers.empty()) {
            hr = s_->input_answers.front();
            s_->input_answers.pop_front();
        }
        if (SUCCEEDED(hr)) {
            ComPtr<IMFMediaBuffer> b;
            // A sample may hold several buffers; joining them lets the bytes be copied in one
            // piece. They are copied while locked, so the record does not depend on the caller's
            // buffer.
            sample->ConvertToContiguousBuffer(&b);
            BYTE* data = nullptr;
            DWORD len = 0;
            b->Lock(&data, nullptr, &len);
            s_->inputs.emplace_back(data, data + len);
            b->Unlock();
            // A sample without a time or duration is recorded as 0, because the failing getters do
            // not stop the call.
            LONGLONG t = 0, d = 0;
            sample->GetSampleTime(&t);
            sample->GetSampleDuration(&d);
            s_->input_times.push_back(t);
            s_->input_durations.push_back(d);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* out, DWORD* status) override {
        *status = 0;
        if (count != 1) return E_INVALIDARG;
        DWORD given = 0;
        if (out->pSample != nullptr) {
            ComPtr<IMFMediaBuffer> b;
            out->pSample->GetBufferByIndex(0, &b);
            if (b) b->GetMaxLength(&given);
        }
        // Noted before the script is consulted, so the size of the caller's buffer is known even
        // when the answer is an error.
        s_->output_buffer_sizes.push_back(given);
        if (s_->outputs.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        // The answer is taken off the queue before it is played, so its `then` is free to refill
        // or replace the outputs. It is used up even when delivery fails.
        FakeOutput o = std::move(s_->outputs.front());
        s_->outputs.pop_front();
        HRESULT hr = o.hr;
        // Delivery comes before `then`, so it still follows the old stream info; what `then`
        // changes holds from the next call. A delivery error replaces the scripted success.
        if (SUCCEEDED(hr)) hr = deliver(out, o);
        if (o.then) o.then();
        return hr;
    }

private:
    HRESULT deliver(MFT_OUTPUT_DATA_BUFFER* out, const FakeOutput& o) {
        const bool provides = (s_->info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
        if (provides) {
            // Success with pSample left as it was, for the case of a transform that promises
            // samples and gives none.
            if (o.no_sample) return S_OK;
            IMFSample* sample = nullptr;
            MFCreateSample(&sample);
            ComPtr<IMFMediaBuffer> b;
            // At least one byte is allocated even for empty data; fill then sets the current
            // length to 0.
            MFCreateMemoryBuffer(static_cast<DWORD>(std::max<std::size_t>(o.data.size(), 1)), &b);
            fill(b.Get(), o.data);
            sample->AddBuffer(b.Get());
            out->pSample = sample;  // the caller's reference
            // Adds a second reference, so the sample lives on in the script after the caller has
            // released its own.
            s_->provided = sample;
            return S_OK;
        }
        if (out->pSample == nullptr) return E_POINTER;
        ComPtr<IMFMediaBuffer> b;
        out->pSample->GetBufferByIndex(0, &b);
        DWORD max = 0;
        b->GetMaxLength(&max);
        // Checked before copying, since fill does not look at the capacity: 48 bytes of data for a
        // 40-byte buffer end here and nothing is written.
        if (max < o.data.size()) return MF_E_BUFFERTOOSMALL;
        fill(b.Get(), o.data);
        return S_OK;
    }
    // The buffer must have room for all of `data`. A new buffer has a current length of 0, so
    // without SetCurrentLength a reader would find it empty.
    static void fill(IMFMediaBuffer* b, const std::vector<std::uint8_t>& data) {
        BYTE* p = nullptr;
        b->Lock(&p, nullptr, nullptr);
        // The data pointer of an empty vector may be null, which memcpy does not allow even for a
        // length of 0.
        if (!data.empty()) std::memcpy(p, data.data(), data.size());
        b->Unlock();
        b->SetCurrentLength(static_cast<DWORD>(data.size()));
    }

    std::shared_ptr<FakeScript> s_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace vantrel::testing
