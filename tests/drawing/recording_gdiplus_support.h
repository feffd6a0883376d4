// A GdiplusApi whose functions record their calls instead of drawing, so the
// primitives' geometry can be checked without GDI+.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/gfx.h"

namespace vantrel::testing {

struct GdipCall {
    std::string fn;
    std::vector<float> f;            // float arguments, in order
    std::vector<std::uint64_t> i;    // integer arguments (colours, modes) and object ids, in order
    std::vector<GpPointF> points;    // point arguments (line brushes, GdipDrawLines)
};

// Records every call made through api(); one recorder at a time.
class GdipRecorder {
public:
    GdipRecorder();
    ~GdipRecorder();
    GdipRecorder(const GdipRecorder&) = delete;
    GdipRecorder& operator=(const GdipRecorder&) = delete;

    const GdiplusApi& api() const { return api_; }
    GdiplusApi& api() { return api_; }
    // A canvas on a fake graphics handle (id 1) of this recorder.
    Canvas canvas(float scale) const;

    // Calls of one function, in order.
    std::vector<GdipCall> named(std::string_view fn) const;
    // Calls that draw or fill (not object creation, set-up or deletion).
    std::vector<GdipCall> drawing() const;
    void clear() { calls.clear(); }

    std::vector<GdipCall> calls;
    std::set<std::uint64_t> live;    // ids of pens, brushes and paths not yet deleted
    int bad_deletes = 0;             // deletions of unknown or already deleted objects
    bool fail_create_graphics = false;
    std::uint64_t next_id = 100;

private:
    GdiplusApi api_{};
};

// Object id of a recorded handle.
std::uint64_t id_of(const void* handle);

}  // namespace vantrel::testing
