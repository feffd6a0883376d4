// TEST STAND-IN ONLY: the native build has no DPAPI. This wraps the data in
// a marked envelope with a checksum so that callers' success and failure
// paths can be tested; it protects nothing and never ships.
#include <cstring>

#include "transport/protect.h"

namespace vantrel {
namespace {

constexpr char kMagic[] = "VANTREL-TEST-ONLY-NOT-PROTECTED";
constexpr std::size_t kMagicLen = sizeof kMagic - 1;

std::uint64_t fnv1a(std::span<const std::uint8_t> data, std::uint8_t scope) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&](std::uint8_t b) {
        h ^= b;
        h *= 0x100000001b3ULL;
    };
    mix(scope);
    for (auto b : data) mix(b);
    return h;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> dpapi_protect(std::span<const std::uint8_t> data, bool protect) {
    if (protect) {
        const std::uint8_t scope = MACHINE_SCOPE_PROTECTION.load() ? 1 : 0;
        std::vector<std::uint8_t> out(kMagic, kMagic + kMagicLen);
        out.push_back(scope);
        for (auto b : data) out.push_back(b ^ 0x5A);
        const std::uint64_t h = fnv1a(data, scope);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
        return out;
    }
    if (data.size() < kMagicLen + 1 + 8 || std::memcmp(data.data(), kMagic, kMagicLen) != 0) return std::nullopt;
    const std::uint8_t scope = data[kMagicLen];
    if (scope > 1) return std::nullopt;
    std::vector<std::uint8_t> plain;
    for (std::size_t i = kMagicLen + 1; i < data.size() - 8; ++i) plain.push_back(data[i] ^ 0x5A);
    std::uint64_t h = 0;
    for (int i = 0; i < 8; ++i) h |= static_cast<std::uint64_t>(data[data.size() - 8 + i]) << (8 * i);
    if (h != fnv1a(plain, scope)) return std::nullopt;
    return plain;
}

}  // namespace vantrel
