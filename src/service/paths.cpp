#include "service/paths.h"

#include <optional>

#include "ground/env.h"
#include "ground/files.h"

namespace vantrel {

namespace {

std::string under(const char* variable, const char* fallback) {
    // An empty value names no folder: falling back beats writing to the
    // current folder.
    const std::optional<std::string> base = get_env(variable);
    return join_path(base && !base->empty() ? *base : std::string(fallback), "Vantrel");
}

}  // namespace

std::string service_dir() { return under("ProgramW6432", "C:\\Program Files"); }

std::string service_exe_path() { return join_path(service_dir(), "VantrelService.exe"); }

std::string service_data_dir() { return under("ProgramData", "C:\\ProgramData"); }

}  // namespace vantrel
