// Little-endian byte reading and writing for wire formats.
// Byte order is done by explicit shifts so the code does not depend on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

inline std::uint16_t load_u16_le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32_le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_u64_le(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(load_u32_le(p)) |
           (static_cast<std::uint64_t>(load_u32_le(p + 4)) << 32);
}

inline void store_u32_le(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Appends to a growing buffer.
inline void append_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
inline void append_u16_le(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void append_u64_le(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void append_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A bounded reader over a byte span. A read past the end yields zero/empty and
// makes the reader fail for good, so a decoder may read a whole block and
// check ok() once at the end.
class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t u8() {
        const std::uint8_t* p = take(1);
        return p ? p[0] : 0;
    }
    std::uint16_t u16() {
        const std::uint8_t* p = take(2);
        return p ? load_u16_le(p) : 0;
    }
    std::uint32_t u32() {
        const std::uint8_t* p = take(4);
        return p ? load_u32_le(p) : 0;
    }
    std::uint64_t u64() {
        const std::uint8_t* p = take(8);
        return p ? load_u64_le(p) : 0;
    }
    // The next `n` bytes (empty on failure).
    std::span<const std::uint8_t> bytes(std::size_t n) {
        const std::uint8_t* p = take(n);
        return p ? std::span<const std::uint8_t>(p, n) : std::span<const std::uint8_t>();
    }
    // Everything not read yet; the reader is then at its end.
    std::span<const std::uint8_t> rest() { return bytes(remaining()); }

    std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    bool ok() const { return ok_; }
    // True when no read failed and every byte was read.
    bool at_end() const { return ok_ && pos_ == data_.size(); }

private:
    const std::uint8_t* take(std::size_t n) {
        if (!ok_ || n > data_.size() - pos_) {
            ok_ = false;
            return nullptr;
        }
        const std::uint8_t* p = data_.data() + pos_;
        pos_ += n;
        return p;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace vantrel
