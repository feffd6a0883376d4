#include "service/paths.h"

#include "ground/env.h"
#include "ground/files.h"

namespace vantrel {

namespace {

// An empty value names no folder: falling back beats writing to the current
// folder.
bool names_folder(const std::optional<std::string>& value) { return value && !value->empty(); }

std::string under(const char* variable, const char* fallback) {
    const std::optional<std::string> base = get_env(variable);
    return join_path(names_folder(base) ? *base : std::string(fallback), "Vantrel");
}

}  // namespace

std::string service_dir() { return under("ProgramW6432", "C:\\Program Files"); }

std::string service_exe_path() { return join_path(service_dir(), "VantrelService.exe"); }

std::string service_data_dir() { return join_path(program_data_dir(), "Vantrel"); }

std::string choose_program_data(const std::optional<std::string>& known, const std::optional<std::string>& variable) {
    if (names_folder(known)) return *known;
    if (names_folder(variable)) return *variable;
    return "C:\\ProgramData";
}

std::string program_data_dir() { return choose_program_data(known_program_data_folder(), get_env("ProgramData")); }

}  // namespace vantrel
