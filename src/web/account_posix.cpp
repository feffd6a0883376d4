// Natively no adapter table is read: the query carries the address alone.
#include "web/account.h"

namespace vantrel {

std::optional<HardwareAddress> adapter_hardware_address(const std::string&) { return std::nullopt; }

}  // namespace vantrel
