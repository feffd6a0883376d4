// Where the service keeps its program and its data. Computed each time (the
// service and the agent run as the system account, whose view of the
// machine's folders is what counts).
#pragma once

#include <optional>
#include <string>

namespace vantrel {

inline constexpr const char* SERVICE_NAME = "Vantrel";

// ProgramW6432 (else "C:\Program Files") joined with "Vantrel".
std::string service_dir();
// "VantrelService.exe" in service_dir().
std::string service_exe_path();
// program_data_dir() joined with "Vantrel".
std::string service_data_dir();

// The machine's program-data folder, the same in every role: the system's
// known folder first, because the ProgramData variable differs between
// processes (a service may be given another value than its installer).
std::string program_data_dir();

// The choice behind program_data_dir(): the known folder, else the variable,
// else "C:\ProgramData"; an empty value counts as none.
std::string choose_program_data(const std::optional<std::string>& known, const std::optional<std::string>& variable);

// The system's known program-data folder; none where there is no such call
// or it fails.
std::optional<std::string> known_program_data_folder();

}  // namespace vantrel
