#include "transport/identity.h"

#include <cstring>
#include <vector>

#include "transport/identity_fs.h"

namespace vantrel {
namespace {

constexpr std::string_view kIdentityFile = "identity.key";
constexpr std::string_view kIdentityTmpFile = "identity.key.tmp";
constexpr std::string_view kKnownHostsFile = "known_hosts.txt";
constexpr std::string_view kIdLabel = "KIVRA-ID-v1";

// Decodes one UTF-8 sequence at `i` (strict: no overlong forms, no
// surrogates, nothing above U+10FFFF). Returns the code point and advances
// `i`, or nullopt for invalid input.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() - i < len) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (!next_code_point(s, i)) return false;
    }
    return true;
}

// The Unicode White_Space set.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Splits valid UTF-8 at runs of white space, dropping empty fields.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t at = i;
        const auto cp = next_code_point(line, i);
        const bool space = cp && is_white_space(*cp);
        if (space) {
            if (start != std::string_view::npos) out.push_back(line.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) out.push_back(line.substr(start));
    return out;
}

std::string_view trim(std::string_view s) {
    const auto fields = fields_of(s);
    if (fields.empty()) return {};
    const char* begin = fields.front().data();
    const char* end = fields.back().data() + fields.back().size();
    return {begin, static_cast<std::size_t>(end - begin)};
}

// A decimal number of ASCII digits only, within 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Nine digits in three groups of three.
std::string display_id(DeviceId id) {
    std::string digits = std::to_string(id % 1000000000ULL);
    digits.insert(0, 9 - digits.size(), '0');
    return digits.substr(0, 3) + " " + digits.substr(3, 3) + " " + digits.substr(6, 3);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::filesystem::path in_dir(const std::filesystem::path& dir, std::string_view name) {
    return dir / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

Identity::~Identity() { secure_wipe(secret_); }

Identity identity_from_secret(std::span<const std::uint8_t, 32> secret) {
    Identity id;
    std::memcpy(id.secret_.data(), secret.data(), 32);
    id.public_key_ = x25519_public_key(id.secret_);
    id.device_id_ = device_id_from_key(id.public_key_);
    return id;
}

DeviceId device_id_from_key(std::span<const std::uint8_t, 32> public_key) {
    std::array<std::uint8_t, kIdLabel.size() + 32> joined{};
    std::memcpy(joined.data(), kIdLabel.data(), kIdLabel.size());
    std::memcpy(joined.data() + kIdLabel.size(), public_key.data(), 32);
    const Digest d = sha256(joined);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | d[static_cast<std::size_t>(i)];
    return v % 1000000000ULL;
}

std::string key_to_hex(std::span<const std::uint8_t, 32> key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < 32; ++i) {
        out[2 * i] = kDigits[key[i] >> 4];
        out[2 * i + 1] = kDigits[key[i] & 0x0F];
    }
    return out;
}

std::optional<Key32> key_from_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Key32 key{};
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            secure_wipe(key);
            return std::nullopt;
        }
        key[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return key;
}

Result<Identity> load_or_create_identity(const std::filesystem::path& data_dir) {
    const auto path = in_dir(data_dir, kIdentityFile);
    auto content = identity_fs::read_file(path);
    if (content) {
        std::optional<Key32> secret;
        if (valid_utf8(*content)) secret = key_from_hex(trim(*content));
        secure_wipe(std::span(reinterpret_cast<std::uint8_t*>(content->data()), content->size()));
        if (secret) {
            Identity id = identity_from_secret(*secret);
            secure_wipe(*secret);
            return id;
        }
        // A file that is there but holds no key is replaced below, as for a
        // missing one: that is how a damaged key file is recovered from.
    } else if (content.error().kind != ErrorKind::NotFound) {
        // Unreadable is not the same as missing: a new key would silently
        // give this computer another ID.
        return fail(std::move(content.error()));
    }

    Key32 secret{};
    random_bytes(secret);
    std::string hex = key_to_hex(secret);
    const auto wipe_all = [&] {
        secure_wipe(secret);
        secure_wipe(std::span(reinterpret_cast<std::uint8_t*>(hex.data()), hex.size()));
    };
    const auto tmp = in_dir(data_dir, kIdentityTmpFile);
    Status st = identity_fs::create_directories(data_dir);
    if (st) st = identity_fs::write_file_synced(tmp, hex);
    if (st) st = identity_fs::rename_replace(tmp, path);
    if (!st) {
        wipe_all();
        return fail(std::move(st.error()));
    }
    Identity id = identity_from_secret(secret);
    wipe_all();
    return id;
}

Status check_known_host(const std::filesystem::path& data_dir,
                        std::span<const std::uint8_t, 32> host_key) {
    const DeviceId id = device_id_from_key(host_key);
    const auto path = in_dir(data_dir, kKnownHostsFile);
    const std::string path_text = identity_fs::path_text(path);

    std::string content;
    if (auto read = identity_fs::read_file(path)) {
        content = std::move(*read);
    } else if (read.error().kind != ErrorKind::NotFound) {
        // Treating an unreadable store as empty would trust every host.
        return fail(read.error().kind,
                    "ο κατάλογος γνωστών υπολογιστών δεν διαβάζεται: " + read.error().text +
                        " — η σύνδεση σταμάτησε",
                    read.error().os_code);
    }
    if (!valid_utf8(content)) {
        return fail(ErrorKind::InvalidData,
                    "ο κατάλογος γνωστών υπολογιστών " + path_text +
                        " δεν είναι έγκυρο κείμενο UTF-8 — η σύνδεση σταμάτησε");
    }

    std::string_view rest = content;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const auto fields = fields_of(line);
        if (fields.empty()) continue;
        const auto number = parse_decimal(fields[0]);
        if (!number || *number != id) continue;
        if (fields.size() >= 2) {
            const auto known = key_from_hex(fields[1]);
            if (known && constant_time_equal(*known, host_key)) return {};
        }
        return fail(ErrorKind::Other,
                    "ΠΡΟΣΟΧΗ: ο υπολογιστής με ID " + display_id(id) +
                        " έχει διαφορετικό κλειδί από την προηγούμενη φορά.\nΜπορεί να έγινε "
                        "επανεγκατάσταση, αλλά μπορεί και κάποιος να προσποιείται ότι είναι "
                        "αυτός.\nΗ σύνδεση σταμάτησε. Αν είστε βέβαιοι, σβήστε τη γραμμή του από "
                        "το " +
                        path_text);
    }

    // First meeting: remember the key. A last line without its line end
    // gets one first, so the new entry does not run into it.
    std::string entry;
    if (!content.empty() && content.back() != '\n') entry += '\n';
    entry += std::to_string(id) + " " + key_to_hex(host_key) + "\n";
    if (identity_fs::create_directories(data_dir)) {
        (void)identity_fs::append_file(path, entry);
    }
    return {};
}

}  // namespace vantrel
