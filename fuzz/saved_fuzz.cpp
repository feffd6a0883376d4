// Fuzz target for the plaintext of saved.bin: whatever parses must write
// back to text that parses to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "viewer/saved.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = parse_saved_text(text);
    if (!entries) return 0;
    for (const auto& [id, password] : *entries)
        if (password.empty()) std::abort();
    // A password read from a line never holds LF; one ending in CR would
    // lose it on the way back, which is why such passwords are never stored.
    bool savable = true;
    for (const auto& [id, password] : *entries) savable = savable && savable_password(password);
    if (!savable) return 0;
    const auto again = parse_saved_text(saved_text(*entries));
    if (!again || *again != *entries) std::abort();
    return 0;
}
