// Fuzz target for the LAN announcement parser: any bytes a neighbour may
// broadcast. What parses must be well-formed and survive re-announcing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "transport/discovery.h"
#include "ground/text.h"

namespace {

using namespace vantrel;

bool name_clean(const std::string& name) {
    if (name.empty() || !is_valid_utf8(name) || count_chars(name) > DISCOVERY_NAME_MAX_CHARS) return false;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const char32_t c = next_code_point(name, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto a = parse_discovery_datagram(bytes);

    DiscoveredHosts hosts;
    const bool recorded = handle_discovery_datagram(bytes, "10.0.0.1", {"127.0.0.1"}, 0, hosts, DiscoveryTime{});
    if (recorded != a.has_value()) std::abort();
    if (!a) return 0;

    if (a->port == 0 || !name_clean(a->name)) std::abort();
    if (a->id && *a->id >= DEVICE_ID_LIMIT) std::abort();
    const auto entry = hosts.snapshot().at("10.0.0.1");
    if (entry.port != a->port || entry.name != a->name || entry.id != a->id) std::abort();

    // Announcing what was heard gives back the same announcement.
    const std::string again = encode_discovery_datagram(a->name, a->id.value_or(0), a->port);
    if (again.size() > 278) std::abort();
    auto b = parse_discovery_datagram(again);
    if (!b || b->port != a->port || b->name != a->name || b->id != a->id.value_or(0)) std::abort();
    return 0;
}
