#include "service/paths.h"

namespace vantrel {

// No known folders here: the variable decides.
std::optional<std::string> known_program_data_folder() { return std::nullopt; }

}  // namespace vantrel
