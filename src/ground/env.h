// The process environment, read and written live: some roles change
// variables while the program runs, so nothing here caches a value.
#pragma once

#include <optional>
#include <string>

#include "ground/error.h"

namespace vantrel {

// The variable's value as UTF-8, or nullopt when it is unset or is not valid
// Unicode. A variable set to the empty text gives "" (not nullopt).
std::optional<std::string> get_env(const std::string& name);

// Sets or removes a variable of this process (children started later
// inherit it).
Status set_env(const std::string& name, const std::string& value);
Status unset_env(const std::string& name);

}  // namespace vantrel
