// The device backend over the Windows audio session API: shared-mode,
// event-driven streams on the default endpoints, each opened, run and
// closed on a device thread of its own (COM is initialised there).
#include <windows.h>

#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "comms/audio.h"
#include "ground/console.h"
#include "host/hresult_text.h"

namespace vantrel {

namespace {

using Microsoft::WRL::ComPtr;
using namespace std::chrono_literals;

// Longest waits for a device event. They also bound how long a stop request goes unseen when the
// device no longer signals.
constexpr DWORD kMicrophoneStepMs = 20;
constexpr DWORD kSpeakerStepMs = 50;

// The texts of one direction's failures.
struct DeviceTexts {
    // A complete message; the other texts are prefixes to which the cause is added.
    const char* no_device;
    const char* config;
    const char* format;
    const char* build;
    const char* start;
    const char* later;
};
constexpr DeviceTexts kMicrophoneTexts{"Δεν βρέθηκε μικρόφωνο",  "Ρυθμίσεις μικροφώνου: ",
                                       "Μη υποστηριζόμενο format: ", "Άνοιγμα μικροφώνου: ",
                                       "Το μικρόφωνο δεν ξεκίνησε: ", "Σφάλμα μικροφώνου: "};
constexpr DeviceTexts kSpeakerTexts{"δεν βρέθηκαν ηχεία", "ηχεία: ", "ηχεία: μη υποστηριζόμενη μορφή ",
                                    "ηχεία: ",           "ηχεία: ", "ηχεία: "};

// Pairs CoInitializeEx with CoUninitialize, so it must be created and destroyed on the same
// thread. S_FALSE, for COM already initialised, is a success too and needs its own CoUninitialize;
// a failed call needs none.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

// An auto-reset event, unset at first: one finished wait clears it. If it cannot be created the
// handle is null, which open_stream checks before use.
class EventHandle {
public:
    EventHandle() : h_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~EventHandle() {
        if (h_) CloseHandle(h_);
    }
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// GetMixFormat allocates the structure with the COM task allocator, so it must be freed there and
// not with delete.
struct MixFormatDeleter {
    void operator()(WAVEFORMATEX* f) const { CoTaskMemFree(f); }
};

std::optional<SampleFormat> sample_format_of(const WAVEFORMATEX& f) {
    WORD tag = f.wFormatTag;
    // An extensible format keeps its real type in SubFormat. cbSize counts the bytes after the
    // basic structure, and at least 22 (40 - 18) must be there before the cast may read them.
    if (tag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
        const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
        if (IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else if (IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
            tag = WAVE_FORMAT_PCM;
    }
    // Type and width must both fit, because the stream loops cast the device buffer straight to
    // the sample type. Integer PCM of 24 or 32 bits is refused.
    if (tag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) return SampleFormat::F32;
    if (tag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16) return SampleFormat::I16;
    return std::nullopt;
}

// Shows the tag as the device gave it, so an extensible 24-bit format reads "0xFFFE, 24 bit".
std::string format_name(const WAVEFORMATEX& f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%04X, %u bit", static_cast<unsigned>(f.wFormatTag),
                  static_cast<unsigned>(f.wBitsPerSample));
    return buf;
}

// One open stream of a device thread. COM stays initialised until the
// interfaces are released: `com` is declared first so it goes last.
struct DeviceStream {
    ComScope com;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioRenderClient> render;
    ComPtr<IAudioCaptureClient> capture;
    EventHandle event;
    std::uint32_t rate = 0;
    std::uint16_t channels = 1;
    SampleFormat format = SampleFormat::F32;
    UINT32 buffer_frames = 0;

    // Runs before the members are destroyed, so the stream stops while its event and interfaces
    // still exist. The result is ignored, which also covers a client that never started.
    ~DeviceStream() {
        if (client) client->Stop();
    }
};

// Only the text gets the prefix; the kind and system code pass through, so a caller can still tell
// failures apart.
Error device_error(const char* prefix, const Error& e) { return Error::of(e.kind, prefix + e.text, e.os_code); }

// Opens the default endpoint of one direction and returns it already started. WASAPI fixes the
// order: Initialize comes before the event, the buffer size and the service, and an event-driven
// stream must have its event before Start. An early return releases whatever was opened so far.
Result<std::unique_ptr<DeviceStream>> open_stream(EDataFlow flow, const DeviceTexts& texts) {
    // Comes first because creating it initialises COM for this thread. Locals go in reverse order,
    // so on an early return the enumerator and device are released before COM is shut down.
    auto s = std::make_unique<DeviceStream>();
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator));
    if (FAILED(hr)) return fail(device_error(texts.build, hresult_error("CoCreateInstance(MMDeviceEnumerator)", hr)));
    ComPtr<IMMDevice> device;
    // Any failure to get the endpoint is told as a missing device, without the system's code.
    if (FAILED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, &device)) || !device)
        return fail(ErrorKind::NotFound, texts.no_device);
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(s->client.GetAddressOf()));
    if (FAILED(hr)) return fail(device_error(texts.build, hresult_error("IMMDevice::Activate", hr)));
    WAVEFORMATEX* raw = nullptr;
    hr = s->client->GetMixFormat(&raw);
    if (FAILED(hr) || !raw) return fail(device_error(texts.config, hresult_error("IAudioClient::GetMixFormat", hr)));
    std::unique_ptr<WAVEFORMATEX, MixFormatDeleter> mix(raw);
    const auto format = sample_format_of(*mix);
    if (!format) return fail(ErrorKind::Unsupported, texts.format + format_name(*mix));
    s->format = *format;
    s->rate = mix->nSamplesPerSec;
    // Zero channels count as one, since the sample counts below are multiplied by this number.
    s->channels = mix->nChannels == 0 ? 1 : mix->nChannels;
    if (!s->event.get()) return fail(ErrorKind::Other, std::string(texts.build) + "CreateEventW");
    // Shared mode takes the engine's own mix format without conversion, which is why that format
    // is checked above and not chosen. The first zero leaves the buffer length to the engine; the
    // second, the period, has to be zero in shared mode.
    hr = s->client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, mix.get(), nullptr);
    if (FAILED(hr)) return fail(device_error(texts.build, hresult_error("IAudioClient::Initialize", hr)));
    hr = s->client->SetEventHandle(s->event.get());
    if (FAILED(hr)) return fail(device_error(texts.build, hresult_error("IAudioClient::SetEventHandle", hr)));
    hr = s->client->GetBufferSize(&s->buffer_frames);
    if (FAILED(hr)) return fail(device_error(texts.build, hresult_error("IAudioClient::GetBufferSize", hr)));
    // Only the interface that fits the direction is fetched and the other stays null, so the
    // speaker loop must use render and the microphone loop capture.
    if (flow == eRender)
        hr = s->client->GetService(IID_PPV_ARGS(&s->render));
    else
        hr = s->client->GetService(IID_PPV_ARGS(&s->capture));
    if (FAILED(hr)) return fail(device_error(texts.build, hresult_error("IAudioClient::GetService", hr)));
    hr = s->client->Start();
    if (FAILED(hr)) return fail(device_error(texts.start, hresult_error("IAudioClient::Start", hr)));
    return s;
}

// A stream failure after a good start is only reported: the call goes on.
void report_later_error(bool& failed, const DeviceTexts& texts, const char* call, HRESULT hr) {
    // Only the first failure is written. The flag then keeps the loops from touching the device
    // again, while the thread goes on waiting for stop.
    if (failed) return;
    failed = true;
    write_stderr(texts.later + hresult_error(call, hr).text + "\n");
}

class WasapiDevices final : public AudioDevices {
public:
    void run_speakers(const std::atomic<bool>& stop, const std::function<void(Result<SpeakerReady>)>& report) override;
    void run_microphone(const std::atomic<bool>& stop, const std::function<void(Status)>& report,
                        const VoiceSink& sink) override;
};

void WasapiDevices::run_speakers(const std::atomic<bool>& stop,
                                 const std::function<void(Result<SpeakerReady>)>& report) {
    // The stream is opened, used and destroyed within this call, so COM starts and ends on the
    // same thread.
    auto stream = open_stream(eRender, kSpeakerTexts);
    if (!stream) {
        report(fail(stream.error()));
        return;
    }
    DeviceStream& s = **stream;
    // Made at the device's rate and shared with the receiver of the report, which fills it while
    // this loop drains it.
    auto queue = std::make_shared<PlaybackQueue>(s.rate);
    report(SpeakerReady{s.rate, queue});
    bool failed = false;
    while (!stop.load()) {
        // The result is not needed: after an event or a timeout alike, the padding below tells how
        // much room there is.
        WaitForSingleObject(s.event.get(), kSpeakerStepMs);
        // After a failure the loop only waits, so that it still ends through stop. The continue
        // also tests stop again before the device is used.
        if (failed || stop.load()) continue;
        UINT32 padding = 0;
        HRESULT hr = s.client->GetCurrentPadding(&padding);
        if (FAILED(hr)) {
            report_later_error(failed, kSpeakerTexts, "IAudioClient::GetCurrentPadding", hr);
            continue;
        }
        // Padding is what the device has not played yet. With a buffer of 1056 frames and 480
        // waiting, 576 can be written, which is 1152 samples in stereo.
        const UINT32 frames = s.buffer_frames > padding ? s.buffer_frames - padding : 0;
        if (frames == 0) continue;
        BYTE* data = nullptr;
        hr = s.render->GetBuffer(frames, &data);
        if (FAILED(hr)) {
            report_later_error(failed, kSpeakerTexts, "IAudioRenderClient::GetBuffer", hr);
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(frames) * s.channels;
        // The queue fills the whole buffer, with zero-valued samples once it runs empty, so no old
        // device memory is played.
        switch (s.format) {
            case SampleFormat::F32: queue->render(std::span(reinterpret_cast<float*>(data), n), s.channels); break;
            case SampleFormat::I16: queue->render(std::span(reinterpret_cast<std::int16_t*>(data), n), s.channels); break;
            case SampleFormat::U16: queue->render(std::span(reinterpret_cast<std::uint16_t*>(data), n), s.channels); break;
        }
        // Hands back as many frames as were asked for; 0 says that the data is real sound and not
        // marked silent.
        s.render->ReleaseBuffer(frames, 0);
    }
}

void WasapiDevices::run_microphone(const std::atomic<bool>& stop, const std::function<void(Status)>& report,
                                   const VoiceSink& sink) {
    auto stream = open_stream(eCapture, kMicrophoneTexts);
    if (!stream) {
        report(fail(stream.error()));
        return;
    }
    DeviceStream& s = **stream;
    // Lives as long as the stream, because the resampler's state and the unfinished voice frame
    // carry over from packet to packet.
    CaptureConverter converter(s.rate, s.channels);
    std::vector<std::uint8_t> silence;  // stands in for a buffer marked silent; reused
    // Comes before the loop, so the waiting start can return while capture runs on.
    report({});
    bool failed = false;
    const std::size_t sample_bytes = s.format == SampleFormat::F32 ? 4 : 2;
    while (!stop.load()) {
        WaitForSingleObject(s.event.get(), kMicrophoneStepMs);
        // Takes every waiting packet, since one event may stand for several. The breaks lead back
        // to the outer wait.
        while (!failed && !stop.load()) {
            UINT32 packet = 0;
            HRESULT hr = s.capture->GetNextPacketSize(&packet);
            if (FAILED(hr)) {
                report_later_error(failed, kMicrophoneTexts, "IAudioCaptureClient::GetNextPacketSize", hr);
                break;
            }
            if (packet == 0) break;
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            hr = s.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
            if (FAILED(hr)) {
                report_later_error(failed, kMicrophoneTexts, "IAudioCaptureClient::GetBuffer", hr);
                break;
            }
            const std::size_t n = static_cast<std::size_t>(frames) * s.channels;
            const void* samples = data;
            // The flag says that the buffer's contents do not count. Silence of the same length
            // goes through the converter instead of being skipped, so voice frames keep their
            // pace.
            if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
                silence.assign(n * sample_bytes, 0);
                // Unsigned silence is 0x8000, not 0. Samples are little-endian, so the high byte
                // is the odd one; plain zeros would convert to -1.0.
                if (s.format == SampleFormat::U16)
                    for (std::size_t i = 1; i < silence.size(); i += 2) silence[i] = 0x80;
                samples = silence.data();
            }
            switch (s.format) {
                case SampleFormat::F32: converter.push(std::span(static_cast<const float*>(samples), n), sink); break;
                case SampleFormat::I16: converter.push(std::span(static_cast<const std::int16_t*>(samples), n), sink); break;
                case SampleFormat::U16: converter.push(std::span(static_cast<const std::uint16_t*>(samples), n), sink); break;
            }
            // Comes after the push, because the converter reads straight from the device's buffer.
            // The sink runs before this too, so a slow sink holds that buffer longer.
            s.capture->ReleaseBuffer(frames);
        }
    }
}

}  // namespace

// The object has no state of its own: each run call opens its stream on the thread that calls it.
std::shared_ptr<AudioDevices> system_audio_devices() { return std::make_shared<WasapiDevices>(); }

}  // namespace vantrel
