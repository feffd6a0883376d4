// Which release is the newest, whether it is newer than this program, and
// its download with the integrity checks. Writing and starting the file
// belong to the callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/error.h"
#include "web/https.h"
#include "web/json.h"

namespace vantrel {

inline constexpr std::size_t RELEASE_MIN_SIZE = 1024;

struct ReleaseInfo {
    std::string version;  // not empty
    std::string title;    // may be empty
    std::string path;     // "/" or an absolute path not starting with "//"
    std::string sha256;   // 64 bytes (its digits are judged at the download)
    std::uint64_t size = 0;  // above 0
};

// The release a reply value describes, or nothing when a rule fails.
std::optional<ReleaseInfo> release_from_json(const JsonValue& v);
// GET /api/app/version: a transport or status error, nothing (no usable
// description), or the release.
Result<std::optional<ReleaseInfo>> fetch_release_info(const HttpsTransport& transport);
Result<std::optional<ReleaseInfo>> fetch_release_info();

// The checks on a downloaded body, first failure wins: status, length,
// Windows program header, SHA-256. The body itself when all pass.
Result<std::string> check_release_download(const ReleaseInfo& info, HttpResponse response);
// GET the release's path (64 MiB cap) and check it.
Result<std::string> download_release(const HttpsTransport& transport, const ReleaseInfo& info);
Result<std::string> download_release(const ReleaseInfo& info);

// The next number of a version text: the leading ASCII digits of the part
// before the next "." (the part and its dot are consumed); nothing when the
// part has no leading digit or the number passes 64 bits.
std::optional<std::uint64_t> version_part_iter(std::string_view& rest);
// The numbers of a version text after trimming blanks and every leading
// "v" or "V"; stops at the first part that yields none.
std::vector<std::uint64_t> parse_version(std::string_view text);
// True when `candidate` is greater than `reference`, the shorter padded with
// zeros; false when either has no numbers.
bool version_is_newer(std::string_view candidate, std::string_view reference);

}  // namespace vantrel
