// The JSON of the web service: a small reader for reply bodies and a writer
// for request bodies, which are always flat objects of texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

// Deeper values than this fail to parse, so hostile nesting cannot exhaust
// the stack.
inline constexpr int JSON_MAX_DEPTH = 32;

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Members sorted by the bytes of their keys, keys unique.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

class JsonValue {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

    JsonValue() noexcept = default;
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept : kind_(other.kind_), u_(other.u_) { other.kind_ = Kind::Null; }
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue() {
        if (kind_ >= Kind::String) release();
    }

    static JsonValue boolean(bool b);
    static JsonValue number(double d);
    static JsonValue string(std::string s);
    static JsonValue array(JsonArray a);
    // `members` must already be sorted by key and free of repeats.
    static JsonValue object(JsonObject members);

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_object() const { return kind_ == Kind::Object; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_string() const { return kind_ == Kind::String; }

    // The member's value; the null value when the key is missing or this is
    // not an object.
    const JsonValue& member(std::string_view key) const;
    // The string's text; "" for any other kind.
    const std::string& text() const;
    // True only for the boolean true.
    bool flag() const;
    // The number truncated toward zero and saturated into 0..2^64-1 (NaN and
    // negatives give 0); 0 for any other kind.
    std::uint64_t unsigned_number() const;
    // Raw number; nullopt for any other kind.
    std::optional<double> number_value() const;
    // The array's elements; none for any other kind.
    std::span<const JsonValue> elements() const;
    // The object's members in key order; none for any other kind.
    std::span<const std::pair<std::string, JsonValue>> members() const;

private:
    friend struct JsonParser;
    void release() noexcept;

    // Sixteen bytes a value: scalars inline, texts and containers behind
    // one owned pointer, so a long array of numbers costs little more than
    // the numbers.
    Kind kind_ = Kind::Null;
    union Payload {
        bool b;
        double d;
        std::string* s;
        JsonArray* a;
        JsonObject* o;
    } u_{.d = 0};
};

// The bytes being read and how far the reader got.
struct JsonCursor {
    std::string_view input;
    std::size_t pos = 0;
};

// One value at `depth` (the top level is 0); leading blanks are skipped,
// bytes after the value are left for the caller. nullopt on any fault.
std::optional<JsonValue> json_parse_value(JsonCursor& c, int depth);
// A string literal at the cursor (which must be on its double quote).
std::optional<std::string> json_parse_string(JsonCursor& c);
// The four hexadecimal digits at the cursor.
std::optional<std::uint32_t> json_parse_hex4(JsonCursor& c);
// Consumes `b` when it is next; false (and no move) otherwise.
bool json_expect_byte(JsonCursor& c, char b);
// Moves past TAB, LF, CR and space.
void json_skip_blanks(JsonCursor& c);

// A whole body: one value with nothing but blanks after it, from valid
// UTF-8; the null value otherwise.
JsonValue json_parse_body(std::string_view body);

// `text` as a JSON string literal. Bytes that are not valid UTF-8 are
// written as U+FFFD so the result is always valid JSON.
std::string json_quote(std::string_view text);
// {"k":"v",...} in the order given, no blanks; "{}" for no pairs.
std::string json_object_from_pairs(std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace vantrel
