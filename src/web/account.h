// The link of this computer to a web account: the bearer token kept
// protected in account.bin of the data folder, and the account record the
// web service reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ground/error.h"
#include "web/https.h"
#include "web/json.h"

namespace vantrel {

inline constexpr std::size_t ACCOUNT_TOKEN_BYTES = 48;
inline constexpr const char* ACCOUNT_FILE = "account.bin";

using HardwareAddress = std::array<std::uint8_t, 6>;

// Whether `text` can be a token: 48 bytes of visible ASCII, no blank. It
// goes into an Authorization header, so nothing else may pass.
bool is_account_token(std::string_view text);

// The token, or nothing when account.bin is missing, cannot be unprotected
// (another user, the other scope, damaged) or is not 48 bytes of UTF-8.
std::optional<std::string> load_account_token();
// Protects the token (machine scope in the service roles) and replaces
// account.bin whole, creating the data folder first.
Status store_account_token(std::string_view token);
// Removes account.bin; every error is ignored.
void delete_account_token();

struct AccountInfo {
    std::string name;
    std::string email;
    std::string computer_name;
    bool wol_peer = false;
};
// Status 401: this computer is no longer linked.
struct SignedOut {};
using AccountReply = std::variant<SignedOut, AccountInfo>;

// The record from a reply value; missing or mistyped keys give empty texts
// and false.
AccountInfo account_from_json(const JsonValue& v);

// "/api/app/me", then "?lan=" and the address when known, then "&mac=" and
// the hardware address when known and not all zero.
std::string account_query_path(const std::optional<std::string>& address, const std::optional<HardwareAddress>& mac);
// "00:1A:2B:3C:4D:5E".
std::string format_hardware_address(const HardwareAddress& mac);
// The hardware address of the adapter that carries `address` (a 6-byte one
// only; all-zero ones included); nothing natively.
std::optional<HardwareAddress> adapter_hardware_address(const std::string& address);
// The query path for this computer (its route address and adapter).
std::string account_query_path_for_this_computer();

// GET the record with the token: an error, SignedOut or the record.
Result<AccountReply> fetch_account(const HttpsTransport& transport, const std::string& token, const std::string& path);
Result<AccountReply> fetch_account(const std::string& token);

}  // namespace vantrel
