// The permanent password: lets a viewer in without the changing access code
// and, when marked so, without the consent question. Kept protected in
// `access.bin` in the data folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"

namespace vantrel {

struct PermanentPassword {
    std::string password;
    bool no_prompt = false;  // connect without asking

    bool operator==(const PermanentPassword&) const = default;
};

// The plain text inside the protection: "v1\n{digit}\n{password}".
std::string format_access_text(const PermanentPassword& p);
// Parses that text; anything damaged or foreign gives nothing.
std::optional<PermanentPassword> parse_access_text(std::string_view text);

// Reads access.bin of the data folder; any failure gives nothing.
std::optional<PermanentPassword> load_permanent_password();
// Protects and writes access.bin, creating the data folder when missing.
Status store_permanent_password(const PermanentPassword& p);
// Deletes access.bin, ignoring every error.
void remove_permanent_password();

// The text of the first rule a new password breaks, or nothing.
std::optional<std::string> validate_permanent_password(std::string_view password, std::string_view repetition);

}  // namespace vantrel
