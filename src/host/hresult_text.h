// Error values of failed COM calls: the call's label, ": 0x" and the HRESULT
// as eight upper-case hexadecimal digits, or the label and ": null" when a
// call succeeded but handed back no object.
#pragma once

#include <cstdint>
#include <string_view>

#include "ground/error.h"

namespace vantrel {

// "Label: 0x887A0026"; the HRESULT is kept as the error's os_code.
Error hresult_error(std::string_view label, std::int32_t hr);

// "Label: null".
Error null_result_error(std::string_view label);

}  // namespace vantrel
