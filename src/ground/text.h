// Text helpers shared by every subsystem: UTF-8 inside the program, UTF-16
// only where Windows wants it, and input from outside decoded leniently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ground/error.h"

namespace vantrel {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// Decodes one code point of `bytes` starting at `pos` and moves `pos` past
// it. An invalid or incomplete sequence yields U+FFFD and `pos` moves past
// its maximal subpart only (the Unicode "best practice" that Python's
// errors='replace' and WHATWG follow). Precondition: pos < bytes.size().
char32_t next_code_point(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 form of `c`; surrogates and values above U+10FFFF are
// written as U+FFFD so the result is always valid UTF-8.
void append_utf8(std::string& out, char32_t c);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF, nothing truncated).
bool is_valid_utf8(std::string_view bytes);

// Turns arbitrary bytes into valid UTF-8: every invalid or incomplete
// sequence becomes one U+FFFD per maximal subpart, exactly as
// bytes.decode('utf-8', errors='replace') does in Python.
std::string decode_utf8_lenient(std::string_view bytes);
inline std::string decode_utf8_lenient(std::span<const std::uint8_t> bytes) {
    return decode_utf8_lenient(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Number of Unicode characters (code points) in `text`; an invalid sequence
// counts as the U+FFFD characters lenient decoding would make of it.
std::size_t count_chars(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not
// split a character (for texts cut to a byte limit of a format).
std::string_view cut_utf8_bytes(std::string_view text, std::size_t max_bytes);

// The Unicode White_Space property: U+0009-000D, 0020, 0085, 00A0, 1680,
// 2000-200A, 2028, 2029, 202F, 205F, 3000.
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters. An invalid
// byte is not white space, so it stops the trimming.
std::string_view trim_white_space(std::string_view text);

// Two lowercase hexadecimal digits a byte, high nibble first.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// UTF-8 to UTF-16. Invalid input sequences become U+FFFD (as in lenient
// decoding), so valid UTF-8 converts exactly.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate is an error of kind InvalidData
// (text from Windows, e.g. a command line or a file name, need not be valid).
Result<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-16 to UTF-8 with every unpaired surrogate written as U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

}  // namespace vantrel
