#include "service/data_folder.h"

#include <array>
#include <chrono>
#include <cstdint>

#include "transport/crypto.h"

namespace vantrel {

namespace {

constexpr int NUMBERED_ASIDE_NAMES = 100;
constexpr int UNIQUE_ASIDE_TRIES = 5;

}  // namespace

Status move_aside_to_free_name(const std::string& path, const RenameBeside& rename,
                               const std::function<std::string()>& unique_suffix) {
    auto attempt = [&](const std::string& to) -> Result<bool> { return rename(path + ".aside-" + to); };
    for (int n = 1; n <= NUMBERED_ASIDE_NAMES; ++n) {
        Result<bool> moved = attempt(std::to_string(n));
        if (!moved) return fail(moved.error());
        if (*moved) return {};
    }
    for (int n = 0; n < UNIQUE_ASIDE_TRIES; ++n) {
        Result<bool> moved = attempt(unique_suffix());
        if (!moved) return fail(moved.error());
        if (*moved) return {};
    }
    return fail(ErrorKind::AlreadyExists, "δεν βρέθηκε ελεύθερο όνομα για τον φάκελο " + path);
}

std::string unique_aside_suffix() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::array<std::uint8_t, 4> noise{};
    random_bytes(noise);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = std::to_string(ms) + "-";
    for (const std::uint8_t b : noise) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

Status prepare_service_data_folder(FolderSecurity& security, const std::string& path) {
    Result<FolderOwner> owner = security.owner(path);
    if (!owner) return fail(owner.error());
    switch (*owner) {
        case FolderOwner::Trusted: return security.restrict(path);
        case FolderOwner::Other:
            // The name must be free first, because creating over an existing folder fails.
            if (Status st = security.move_aside(path); !st) return st;
            return security.create_restricted(path);
        case FolderOwner::Missing: return security.create_restricted(path);
    }
    return {};
}

}  // namespace vantrel
