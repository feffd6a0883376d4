// Where the service keeps its program and its data. Computed from the
// environment each time (the service and the agent run as the system
// account, whose environment names the machine's folders).
#pragma once

#include <string>

namespace vantrel {

inline constexpr const char* SERVICE_NAME = "Vantrel";

// ProgramW6432 (else "C:\Program Files") joined with "Vantrel".
std::string service_dir();
// "VantrelService.exe" in service_dir().
std::string service_exe_path();
// ProgramData (else "C:\ProgramData") joined with "Vantrel".
std::string service_data_dir();

}  // namespace vantrel
