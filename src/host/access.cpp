/*
 * Stores, loads and checks the permanent password. Storing formats the text, seals it with
 * dpapi_protect and replaces the file atomically; loading runs the same steps backwards and gives
 * nothing as soon as one fails. Validation is separate: storing does not call it, so callers must
 * run it on a new password first.
 */
#include "host/access.h"

#include "ground/files.h"
#include "transport/protect.h"
#include "transport/settings.h"
#include "ground/text.h"

namespace vantrel {

namespace {

constexpr std::size_t kMinChars = 8;
constexpr std::size_t kMaxChars = 64;
const char* const kAccessFile = "access.bin";

}  // namespace

std::string format_access_text(const PermanentPassword& p) {
    return std::string("v1\n") + (p.no_prompt ? "1" : "0") + "\n" + p.password;
}

std::optional<PermanentPassword> parse_access_text(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    if (!text.starts_with("v1\n")) return std::nullopt;
    // Drops the three bytes of "v1\n" just matched.
    text.remove_prefix(3);
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    PermanentPassword p;
    // Any flag other than "1" leaves the consent question on.
    p.no_prompt = text.substr(0, lf) == "1";
    // Everything after the second line feed belongs to the password, further line feeds included.
    p.password = std::string(text.substr(lf + 1));
    if (count_chars(p.password) < kMinChars) return std::nullopt;
    return p;
}

std::optional<PermanentPassword> load_permanent_password() {
    auto bytes = read_file(join_path(data_dir(), kAccessFile));
    if (!bytes) return std::nullopt;
    // The flag picks the direction: false opens the sealed bytes, true seals them when storing.
    auto plain = dpapi_protect(*bytes, false);
    if (!plain) return std::nullopt;
    return parse_access_text(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

Status store_permanent_password(const PermanentPassword& p) {
    const std::string text = format_access_text(p);
    auto sealed = dpapi_protect({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true);
    if (!sealed) return fail(Error::other("δεν κρυπτογραφήθηκε ο κωδικός"));
    const std::string dir = data_dir();
    // The folder's and the file's own errors say what the user can mend.
    if (auto st = create_directories(dir); !st) return st;
    return write_file_atomic(join_path(dir, kAccessFile), *sealed);
}

void remove_permanent_password() { (void)remove_file(join_path(data_dir(), kAccessFile)); }

std::optional<std::string> validate_permanent_password(std::string_view password, std::string_view repetition) {
    // Counted in code points, not bytes, so eight Greek letters meet the minimum although they
    // take sixteen bytes.
    const std::size_t n = count_chars(password);
    if (n < kMinChars) return "Ο κωδικός θέλει τουλάχιστον 8 χαρακτήρες.";
    if (n > kMaxChars) return "Ο κωδικός είναι πολύ μεγάλος (έως 64 χαρακτήρες).";
    if (trim_white_space(password) != password) return "Ο κωδικός δεν μπορεί να αρχίζει ή να τελειώνει με κενό.";
    // The minimum length checked above ensures there is a first character to decode.
    std::size_t pos = 0;
    const char32_t first = next_code_point(password, pos);
    bool all_same = true;
    while (all_same && pos < password.size()) all_same = next_code_point(password, pos) == first;
    if (all_same) return "Διαλέξτε κωδικό που δεν είναι ο ίδιος χαρακτήρας ξανά και ξανά.";
    if (password != repetition) return "Οι δύο κωδικοί δεν είναι ίδιοι.";
    return std::nullopt;
}

}  // namespace vantrel
