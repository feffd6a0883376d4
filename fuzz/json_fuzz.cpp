// The JSON reader on arbitrary reply bodies, and json_quote read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ground/text.h"
#include "web/json.h"

namespace {

using vantrel::JsonValue;

// Walks the value tree from depth 0, one deeper per nesting level. Keys must rise strictly, which
// rules out duplicates as well as disorder.
void check(const JsonValue& v, int depth) {
    if (depth > vantrel::JSON_MAX_DEPTH) std::abort();
    if (v.is_string() && !vantrel::is_valid_utf8(v.text())) std::abort();
    const auto members = v.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!vantrel::is_valid_utf8(members[i].first)) std::abort();
        if (i && !(members[i - 1].first < members[i].first)) std::abort();
        // Addresses are compared, not contents: the lookup has to return this very element, so an
        // equal value stored elsewhere would abort.
        if (&v.member(members[i].first) != &members[i].second) std::abort();
        check(members[i].second, depth + 1);
    }
    for (const auto& e : v.elements()) check(e, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    check(vantrel::json_parse_body(in), 0);

    // A lone value may end before the input does, so the cursor only has to stay within it.
    vantrel::JsonCursor c{in, 0};
    if (auto v = vantrel::json_parse_value(c, 0)) {
        if (c.pos > in.size()) std::abort();
        check(*v, 0);
    }

    // The input may be invalid UTF-8, so the text read back is compared with its lenient decoding.
    const std::string quoted = vantrel::json_quote(in);
    vantrel::JsonCursor q{quoted, 0};
    const auto back = vantrel::json_parse_string(q);
    if (!back || *back != vantrel::decode_utf8_lenient(in) || q.pos != quoted.size()) std::abort();
    return 0;
}
