// Desktop duplication of one output through DXGI, with d3d11.dll loaded at
// run time. Windows only; every error it forms is dropped by the capturer,
// which then stays on (or falls back to) GDI.
#pragma once

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>

#include "host/capture.h"

namespace vantrel {

// The D3D11 creator, looked up in d3d11.dll once per process; null when the
// library or the function is missing.
PFN_D3D11_CREATE_DEVICE load_d3d11();

// The IDXGIOutput1 face of an output.
Result<Microsoft::WRL::ComPtr<IDXGIOutput1>> query_output1(IDXGIOutput* output);

// All COM references of one duplication; released together, in the order
// staging texture, duplication, context, device.
class DxgiDuplication {
public:
    DxgiDuplication() = default;
    DxgiDuplication(const DxgiDuplication&) = delete;
    DxgiDuplication& operator=(const DxgiDuplication&) = delete;
    ~DxgiDuplication();

    std::int32_t width = 0;   // the output's mode size
    std::int32_t height = 0;
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
    Microsoft::WRL::ComPtr<IDXGIOutputDuplication> duplication;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;  // reused for every frame
};

// Duplicates the default adapter's output whose desktop rectangle starts at
// (origin_x, origin_y); fails unless its size is width x height.
Result<std::unique_ptr<DxgiDuplication>> open_desktop_duplication(std::int32_t origin_x, std::int32_t origin_y,
                                                                   std::int32_t width, std::int32_t height);

// Waits up to `wait_ms` for a new picture and copies it into `picture` (the
// DIB, stride = its width) with the top byte cleared.
Result<DxgiGrab> grab_duplication_frame(DxgiDuplication& dup, std::uint32_t wait_ms, const PixelView& picture);

}  // namespace vantrel
