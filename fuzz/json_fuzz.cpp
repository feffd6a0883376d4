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

bool same(const JsonValue& a, const JsonValue& b) {
    if (a.kind() != b.kind() || a.text() != b.text() || a.flag() != b.flag()) return false;
    const auto na = a.number_value(), nb = b.number_value();
    if (na.has_value() != nb.has_value() || (na && !(*na == *nb || (*na != *na && *nb != *nb)))) return false;
    const auto ea = a.elements(), eb = b.elements();
    if (ea.size() != eb.size()) return false;
    for (std::size_t i = 0; i < ea.size(); ++i)
        if (!same(ea[i], eb[i])) return false;
    const auto ma = a.members(), mb = b.members();
    if (ma.size() != mb.size()) return false;
    for (std::size_t i = 0; i < ma.size(); ++i)
        if (ma[i].first != mb[i].first || !same(ma[i].second, mb[i].second)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const JsonValue body = vantrel::json_parse_body(in);
    check(body, 0);

    vantrel::JsonCursor c{in, 0};
    auto v = vantrel::json_parse_value(c, 0);
    if (v) {
        if (c.pos > in.size()) std::abort();
        check(*v, 0);
    }
    // The whole-body reader checks UTF-8 once for all the input: it must
    // agree with the value reader, which checks each string, and with an
    // independent check of the whole input.
    vantrel::json_skip_blanks(c);
    const bool whole = v && c.pos == in.size() && vantrel::is_valid_utf8(in);
    if (whole ? !same(body, *v) : !body.is_null()) std::abort();
    // A copy reads the same.
    const JsonValue copy = body;
    if (!same(copy, body)) std::abort();

    const std::string quoted = vantrel::json_quote(in);
    vantrel::JsonCursor q{quoted, 0};
    const auto back = vantrel::json_parse_string(q);
    if (!back || *back != vantrel::decode_utf8_lenient(in) || q.pos != quoted.size()) std::abort();
    return 0;
}
