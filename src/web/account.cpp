#include "web/account.h"

#include <span>
#include <vector>

#include "ground/files.h"
#include "ground/text.h"
#include "transport/protect.h"
#include "transport/settings.h"

namespace vantrel {

namespace {

std::string account_file() { return join_path(data_dir(), ACCOUNT_FILE); }

}  // namespace

bool is_account_token(std::string_view text) {
    if (text.size() != ACCOUNT_TOKEN_BYTES) return false;
    for (const char c : text)
        if (c < '!' || c > '~') return false;
    return true;
}

std::optional<std::string> load_account_token() {
    auto data = read_file(account_file());
    if (!data) return std::nullopt;
    // The flag gives the direction: false unprotects, true in store_account_token protects.
    auto plain = dpapi_protect(*data, false);
    if (!plain) return std::nullopt;
    std::string token(plain->begin(), plain->end());
    // The size is checked only here; store_account_token accepts any length, but a token of
    // another size will not load again.
    if (token.size() != ACCOUNT_TOKEN_BYTES || !is_valid_utf8(token)) return std::nullopt;
    return token;
}

Status store_account_token(std::string_view token) {
    auto sealed = dpapi_protect(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()), true);
    if (!sealed) return fail(ErrorKind::Other, "δεν κρυπτογραφήθηκε το κλειδί");
    if (auto s = create_directories(data_dir()); !s) return s;
    // The sealed bytes are ready before the file is touched, so a failed protection leaves the
    // earlier token in place.
    return write_file_atomic(account_file(), *sealed);
}

void delete_account_token() { (void)remove_file(account_file()); }

AccountInfo account_from_json(const JsonValue& v) {
    return AccountInfo{v.member("name").text(), v.member("email").text(), v.member("computer").member("name").text(),
                       v.member("wol_peer").flag()};
}

std::string format_hardware_address(const HardwareAddress& mac) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i) out += ':';
        // High half first: 0x1A gives 1 and 10, written "1A".
        out += kHex[mac[i] >> 4];
        out += kHex[mac[i] & 15];
    }
    return out;
}

std::string account_query_path(const std::optional<std::string>& address, const std::optional<HardwareAddress>& mac) {
    std::string path = "/api/app/me";
    // Without an address the hardware address is dropped as well.
    if (!address) return path;
    path += "?lan=" + *address;
    if (mac && *mac != HardwareAddress{}) path += "&mac=" + format_hardware_address(*mac);
    return path;
}

std::string account_query_path_for_this_computer() {
    const auto address = local_ip_address();
    std::optional<HardwareAddress> mac;
    if (address) mac = adapter_hardware_address(*address);
    return account_query_path(address, mac);
}

Result<AccountReply> fetch_account(const HttpsTransport& transport, const std::string& token, const std::string& path) {
    auto r = web_json_request(transport, "GET", path, std::nullopt, token);
    if (!r) return fail(std::move(r.error()));
    // Handled before the value is read, since the reply to a refused token holds no account
    // record.
    if (r->status == 401) return AccountReply(SignedOut{});
    return AccountReply(account_from_json(r->value));
}

Result<AccountReply> fetch_account(const std::string& token) {
    return fetch_account(system_https(), token, account_query_path_for_this_computer());
}

}  // namespace vantrel
