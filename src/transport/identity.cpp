#include "transport/identity.h"

#include <cstring>
#include <vector>

#include "ground/files.h"
#include "ground/text.h"

namespace vantrel {
namespace {

constexpr std::string_view kIdentityFile = "identity.key";
constexpr std::string_view kKnownHostsFile = "known_hosts.txt";
constexpr std::string_view kIdLabel = "KIVRA-ID-v1";

// Splits valid UTF-8 at runs of Unicode white space, dropping empty fields.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t at = i;
        const bool space = is_white_space(next_code_point(line, i));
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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The identity's own wording for a failed write or rename of its key file.
Error identity_file_error(const char* what, const std::string& path, const Error& e) {
    return Error::of(e.kind, std::string(what) + " " + path + " (σφάλμα συστήματος " + std::to_string(e.os_code) + ")",
                     e.os_code);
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
    return v % DEVICE_ID_LIMIT;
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

namespace {

// What reading the key file found.
struct KeyFileState {
    std::optional<Key32> secret;  // a valid key
    bool exists = false;          // a file is there (holding a key or not)
};

Result<KeyFileState> read_key_file(const std::string& path) {
    auto content = read_file_text(path);
    if (!content) {
        // Unreadable is not the same as missing: a new key would silently
        // give this computer another ID.
        if (content.error().kind != ErrorKind::NotFound) return fail(std::move(content.error()));
        return KeyFileState{};
    }
    KeyFileState state{std::nullopt, true};
    if (is_valid_utf8(*content)) state.secret = key_from_hex(trim_white_space(*content));
    secure_wipe(std::span(reinterpret_cast<std::uint8_t*>(content->data()), content->size()));
    return state;
}

// Whether the new key became the key file, or another writer's key was
// there first.
enum class Placed { Ours, Theirs };

// Writes a new secret to a temporary file of this call's own and puts it in
// place: over a damaged key file, or, where none existed, only while none
// exists, so that of two processes making the first key one wins and the
// other reads the winner's key.
Result<Placed> place_new_key(const std::string& data_dir, const std::string& path, const Key32& secret,
                             bool replace) {
    std::string hex = key_to_hex(secret);
    const std::string tmp = unique_temp_path(path);
    Status st = create_directories(data_dir);
    if (st) {
        st = write_file_synced(tmp, hex);
        if (!st) st = fail(identity_file_error("δεν ήταν δυνατή η εγγραφή του", tmp, st.error()));
    }
    secure_wipe(std::span(reinterpret_cast<std::uint8_t*>(hex.data()), hex.size()));
    Placed placed = Placed::Ours;
    if (st) {
        st = replace ? rename_replace(tmp, path) : rename_no_replace(tmp, path);
        if (!st && st.error().kind == ErrorKind::AlreadyExists) {
            placed = Placed::Theirs;
            st = {};
        } else if (!st) {
            st = fail(identity_file_error("δεν ήταν δυνατή η μετονομασία σε", path, st.error()));
        }
    }
    // Whatever is left holds a secret that will never be used.
    if (!st || placed == Placed::Theirs) (void)remove_file(tmp);
    if (!st) return fail(std::move(st.error()));
    return placed;
}

}  // namespace

Result<Identity> load_or_create_identity(const std::string& data_dir) {
    const std::string path = join_path(data_dir, std::string(kIdentityFile));
    // A second pass only follows a lost race for the first key file, whose
    // winner's key it then reads; losing again means the file keeps coming
    // and going under another program, which no retry would mend.
    for (int pass = 0; pass < 2; ++pass) {
        auto found = read_key_file(path);
        if (!found) return fail(std::move(found.error()));
        if (found->secret) {
            Identity id = identity_from_secret(*found->secret);
            secure_wipe(*found->secret);
            return id;
        }
        // A file that is there but holds no key is replaced, as for a
        // missing one: that is how a damaged key file is recovered from.
        Key32 secret{};
        random_bytes(secret);
        auto placed = place_new_key(data_dir, path, secret, found->exists);
        if (placed && *placed == Placed::Ours) {
            Identity id = identity_from_secret(secret);
            secure_wipe(secret);
            return id;
        }
        secure_wipe(secret);
        if (!placed) return fail(std::move(placed.error()));
    }
    return fail(ErrorKind::Other, "το κλειδί ταυτότητας " + path + " αλλάζει συνεχώς από άλλο πρόγραμμα");
}

Status check_known_host(const std::string& data_dir,
                        std::span<const std::uint8_t, 32> host_key) {
    const DeviceId id = device_id_from_key(host_key);
    const std::string path = join_path(data_dir, std::string(kKnownHostsFile));

    std::string content;
    if (auto read = read_file_text(path)) {
        content = std::move(*read);
    } else if (read.error().kind != ErrorKind::NotFound) {
        // Treating an unreadable store as empty would trust every host.
        return fail(read.error().kind,
                    "ο κατάλογος γνωστών υπολογιστών δεν διαβάζεται: " + read.error().text +
                        " — η σύνδεση σταμάτησε",
                    read.error().os_code);
    }
    if (!is_valid_utf8(content)) {
        return fail(ErrorKind::InvalidData,
                    "ο κατάλογος γνωστών υπολογιστών " + path +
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
                    "ΠΡΟΣΟΧΗ: ο υπολογιστής με ID " + format_device_id(id) +
                        " έχει διαφορετικό κλειδί από την προηγούμενη φορά.\nΜπορεί να έγινε "
                        "επανεγκατάσταση, αλλά μπορεί και κάποιος να προσποιείται ότι είναι "
                        "αυτός.\nΗ σύνδεση σταμάτησε. Αν είστε βέβαιοι, σβήστε τη γραμμή του από "
                        "το " +
                        path);
    }

    // First meeting: remember the key. A last line without its line end
    // gets one first, so the new entry does not run into it.
    std::string entry;
    if (!content.empty() && content.back() != '\n') entry += '\n';
    entry += device_id_decimal(id) + " " + key_to_hex(host_key) + "\n";
    if (create_directories(data_dir)) {
        (void)append_file(path, entry);
    }
    return {};
}

}  // namespace vantrel
