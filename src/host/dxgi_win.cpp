/*
 * Opens a desktop duplication for one monitor and copies its pictures into a caller's pixel
 * buffer. The opening step makes a D3D11 device, walks from it to its adapter and to the output at
 * the wanted desktop origin, then allocates a CPU-readable texture of the mode size. A grab
 * acquires a frame, copies it on the GPU into that texture, gives the frame back and only then
 * maps the texture to read it. Both steps share one DxgiDuplication, so a grab needs a successful
 * open first.
 */
#include "host/dxgi_win.h"

#include "host/hresult_text.h"

namespace vantrel {

using Microsoft::WRL::ComPtr;

PFN_D3D11_CREATE_DEVICE load_d3d11() {
    // Loaded once and kept for the process's life; later callers wait for
    // the first and share its answer.
    static const PFN_D3D11_CREATE_DEVICE create = [] {
        HMODULE module = LoadLibraryW(L"d3d11.dll");
        // A failure is final too: the static is initialised once, so a null answer is given to
        // every later caller without another try.
        if (module == nullptr) return PFN_D3D11_CREATE_DEVICE{};
        FARPROC proc = GetProcAddress(module, "D3D11CreateDevice");
        return reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(reinterpret_cast<void*>(proc));
    }();
    return create;
}

Result<ComPtr<IDXGIOutput1>> query_output1(IDXGIOutput* output) {
    ComPtr<IDXGIOutput1> output1;
    HRESULT hr = output->QueryInterface(IID_PPV_ARGS(&output1));
    if (FAILED(hr)) return fail(hresult_error("QueryInterface", hr));
    // Success with an empty pointer becomes an error, so callers may dereference the result once
    // they have checked it.
    if (!output1) return fail(null_result_error("QueryInterface"));
    return output1;
}

DxgiDuplication::~DxgiDuplication() {
    // Objects made from the device go before the device itself. The explicit resets hold this
    // order even if the fields are declared differently.
    staging.Reset();
    duplication.Reset();
    context.Reset();
    device.Reset();
}

namespace {

// The default adapter's output attached to the desktop at (x, y).
Result<ComPtr<IDXGIOutput>> find_output(IDXGIAdapter* adapter, std::int32_t x, std::int32_t y) {
    // Output indices have no gaps, so DXGI_ERROR_NOT_FOUND marks the end of the list; the bound of
    // 16 ends the walk in any case.
    for (UINT i = 0; i < 16; ++i) {
        ComPtr<IDXGIOutput> output;
        HRESULT hr = adapter->EnumOutputs(i, &output);
        if (hr == DXGI_ERROR_NOT_FOUND) break;
        if (FAILED(hr)) return fail(hresult_error("EnumOutputs", hr));
        if (!output) continue;
        DXGI_OUTPUT_DESC desc{};
        hr = output->GetDesc(&desc);
        if (FAILED(hr)) return fail(hresult_error("IDXGIOutput::GetDesc", hr));
        // Only the top-left corner is matched here; the size is compared after the duplication is
        // open. A monitor to the right of a 1920 wide primary one, tops aligned, is found with x =
        // 1920 and y = 0.
        if (desc.AttachedToDesktop && desc.DesktopCoordinates.left == x && desc.DesktopCoordinates.top == y) {
            // DXGI delivers the picture of a rotated output unrotated, so a plain row copy would
            // show it turned. The search ends with an error instead of going on to the next
            // output.
            if (desc.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED && desc.Rotation != DXGI_MODE_ROTATION_IDENTITY) {
                return fail(ErrorKind::Other, "περιστραμμένη οθόνη");
            }
            return output;
        }
    }
    // A monitor driven by a second graphics card also ends here, since one adapter's outputs are
    // walked.
    return fail(ErrorKind::Other, "η οθόνη δεν είναι σε αυτή την κάρτα γραφικών");
}

}  // namespace

Result<std::unique_ptr<DxgiDuplication>> open_desktop_duplication(std::int32_t origin_x, std::int32_t origin_y,
                                                                   std::int32_t width, std::int32_t height) {
    // Whatever COM state the thread already has is fine for D3D11.
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    PFN_D3D11_CREATE_DEVICE create_device = load_d3d11();
    if (create_device == nullptr) return fail(ErrorKind::NotFound, "δεν υπάρχει d3d11.dll");

    // Each early return below destroys dup, which releases whatever had been made up to that
    // point.
    auto dup = std::make_unique<DxgiDuplication>();
    D3D_FEATURE_LEVEL level{};
    // A null adapter with the hardware driver type selects the default adapter. The null feature
    // level list accepts the runtime's own defaults.
    HRESULT hr = create_device(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                               &dup->device, &level, &dup->context);
    if (FAILED(hr)) return fail(hresult_error("D3D11CreateDevice", hr));
    if (!dup->device) return fail(ErrorKind::Other, "D3D11: χωρίς συσκευή");
    if (!dup->context) return fail(ErrorKind::Other, "D3D11: χωρίς context");

    {
        // The DXGI walk objects live only for the set-up.
        ComPtr<IDXGIDevice> dxgi_device;
        hr = dup->device.As(&dxgi_device);
        if (FAILED(hr)) return fail(hresult_error("QueryInterface", hr));
        if (!dxgi_device) return fail(null_result_error("QueryInterface"));

        // The adapter is taken from the device and not enumerated afresh, because DuplicateOutput
        // needs a device that belongs to the adapter owning the output.
        ComPtr<IDXGIAdapter> adapter;
        hr = dxgi_device->GetAdapter(&adapter);
        if (FAILED(hr)) return fail(hresult_error("IDXGIDevice::GetAdapter", hr));
        if (!adapter) return fail(ErrorKind::Other, "χωρίς adapter");

        Result<ComPtr<IDXGIOutput>> output = find_output(adapter.Get(), origin_x, origin_y);
        if (!output) return fail(std::move(output.error()));
        Result<ComPtr<IDXGIOutput1>> output1 = query_output1(output->Get());
        if (!output1) return fail(std::move(output1.error()));

        hr = (*output1)->DuplicateOutput(dup->device.Get(), &dup->duplication);
        if (FAILED(hr)) return fail(hresult_error("DuplicateOutput", hr));
        if (!dup->duplication) return fail(null_result_error("DuplicateOutput"));
    }

    DXGI_OUTDUPL_DESC desc{};
    dup->duplication->GetDesc(&desc);
    if (desc.ModeDesc.Width == 0 || desc.ModeDesc.Height == 0) {
        return fail(ErrorKind::Other, "μηδενικό μέγεθος οθόνης");
    }
    dup->width = static_cast<std::int32_t>(desc.ModeDesc.Width);
    dup->height = static_cast<std::int32_t>(desc.ModeDesc.Height);

    // CopyResource neither scales nor converts, so this texture must match the duplicated picture:
    // the mode's size, one mip level, one sample, and the 32-bit BGRA format in which
    // DuplicateOutput delivers the desktop.
    D3D11_TEXTURE2D_DESC tex{};
    tex.Width = desc.ModeDesc.Width;
    tex.Height = desc.ModeDesc.Height;
    tex.MipLevels = 1;
    tex.ArraySize = 1;
    tex.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    tex.SampleDesc.Count = 1;
    tex.SampleDesc.Quality = 0;
    // Staging usage with read access is what allows Map to hand the CPU a pointer. Such a texture
    // cannot be bound to the pipeline, hence the zero bind flags.
    tex.Usage = D3D11_USAGE_STAGING;
    tex.BindFlags = 0;
    tex.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    tex.MiscFlags = 0;
    hr = dup->device->CreateTexture2D(&tex, nullptr, &dup->staging);
    if (FAILED(hr)) return fail(hresult_error("CreateTexture2D", hr));
    if (!dup->staging) return fail(null_result_error("CreateTexture2D"));

    // A mode that differs from the GDI size (scaling, a mode change under
    // way) would not fit the picture: stay on GDI and try again later.
    if (dup->width != width || dup->height != height) {
        return fail(ErrorKind::Other, "DuplicateOutput: άλλο μέγεθος από την οθόνη");
    }
    return dup;
}

namespace {

// Copies the acquired desktop picture into the staging texture; the frame
// itself is released by the caller.
Status copy_acquired(DxgiDuplication& dup, IDXGIResource* resource) {
    if (resource == nullptr) return fail(null_result_error("AcquireNextFrame"));
    ComPtr<ID3D11Texture2D> texture;
    HRESULT hr = resource->QueryInterface(IID_PPV_ARGS(&texture));
    if (FAILED(hr)) return fail(hresult_error("QueryInterface", hr));
    if (!texture) return fail(null_result_error("QueryInterface"));
    // This only queues a GPU copy. The later Map for reading waits until it has finished, so the
    // caller may release the frame at once.
    dup.context->CopyResource(dup.staging.Get(), texture.Get());
    return {};
}

}  // namespace

Result<DxgiGrab> grab_duplication_frame(DxgiDuplication& dup, std::uint32_t wait_ms, const PixelView& picture) {
    // Pending GDI drawing into the DIB must land before the CPU writes it.
    GdiFlush();
    // The products are formed in 64 bits so that large sides cannot overflow. Testing before the
    // acquire means this error leaves no frame to give back.
    if (std::int64_t{picture.width} * picture.height < std::int64_t{dup.width} * dup.height) {
        return fail(ErrorKind::Other, "μικρό buffer");
    }

    DXGI_OUTDUPL_FRAME_INFO info{};
    ComPtr<IDXGIResource> resource;
    HRESULT hr = dup.duplication->AcquireNextFrame(wait_ms, &info, &resource);
    // Nothing was acquired on a timeout, so there is no frame to release and the picture keeps its
    // old content.
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) return DxgiGrab::NoNewFrame;
    // Access is lost on events such as a mode change or a desktop switch. This duplication object
    // is then finished and a new one has to be opened.
    if (hr == DXGI_ERROR_ACCESS_LOST) return fail(ErrorKind::Other, "η λήψη DXGI χάθηκε", hr);
    if (FAILED(hr)) return fail(hresult_error("AcquireNextFrame", hr));

    // The status is kept until the frame is released: a frame still held after a failed copy would
    // make the next AcquireNextFrame fail.
    Status copied = copy_acquired(dup, resource.Get());
    resource.Reset();
    dup.duplication->ReleaseFrame();
    if (!copied) return fail(std::move(copied.error()));

    D3D11_MAPPED_SUBRESOURCE mapped{};
    hr = dup.context->Map(dup.staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) return fail(hresult_error("Map", hr));
    // RowPitch counts bytes and may include padding. At 4 bytes per pixel, a width of 1920 needs a
    // pitch of at least 7680.
    if (mapped.RowPitch / 4 < static_cast<UINT>(dup.width) || mapped.pData == nullptr) {
        dup.context->Unmap(dup.staging.Get(), 0);
        return fail(ErrorKind::Other, "Map: άκυρα δεδομένα");
    }
    // The source step is given in bytes and the target step in pixels, so padded GPU rows land in
    // the picture without their padding.
    copy_pixels_clear_top(mapped.pData, mapped.RowPitch, dup.width, dup.height, picture.pixels,
                          static_cast<std::size_t>(picture.width));
    dup.context->Unmap(dup.staging.Get(), 0);
    return DxgiGrab::Copied;
}

}  // namespace vantrel
