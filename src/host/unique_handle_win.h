// One owner for a Win32 handle: closed exactly once, by the traits' close().
// Windows only.
#pragma once

#include <windows.h>

#include <utility>

namespace vantrel {

template <class Traits>
class UniqueHandle {
public:
    using handle_type = typename Traits::handle_type;

    UniqueHandle() = default;
    explicit UniqueHandle(handle_type h) : h_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, Traits::invalid())) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.h_, Traits::invalid()));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    handle_type get() const { return h_; }
    explicit operator bool() const { return h_ != Traits::invalid(); }

    // Closes the held handle (if any) and takes `h`.
    void reset(handle_type h = Traits::invalid()) {
        if (h_ != Traits::invalid()) Traits::close(h_);
        h_ = h;
    }
    // Gives the handle up without closing it.
    handle_type release() { return std::exchange(h_, Traits::invalid()); }

private:
    handle_type h_ = Traits::invalid();
};

// GetDC(NULL): given back with ReleaseDC.
struct ScreenDcTraits {
    using handle_type = HDC;
    static HDC invalid() { return nullptr; }
    static void close(HDC dc) { ReleaseDC(nullptr, dc); }
};
// CreateCompatibleDC.
struct MemoryDcTraits {
    using handle_type = HDC;
    static HDC invalid() { return nullptr; }
    static void close(HDC dc) { DeleteDC(dc); }
};
// Bitmaps, brushes and other GDI objects.
struct GdiObjectTraits {
    using handle_type = HGDIOBJ;
    static HGDIOBJ invalid() { return nullptr; }
    static void close(HGDIOBJ obj) { DeleteObject(obj); }
};
// OpenInputDesktop.
struct DesktopTraits {
    using handle_type = HDESK;
    static HDESK invalid() { return nullptr; }
    static void close(HDESK desk) { CloseDesktop(desk); }
};

using ScreenDc = UniqueHandle<ScreenDcTraits>;
using MemoryDc = UniqueHandle<MemoryDcTraits>;
using GdiObject = UniqueHandle<GdiObjectTraits>;
using DesktopHandle = UniqueHandle<DesktopTraits>;

}  // namespace vantrel
