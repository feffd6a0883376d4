// The machine's program-data folder as the program itself finds it (the
// system's known folder, which no variable moves): the service data folder
// and the status log in it, emptied before and after a test that starts the
// agent. Only for tests that run alone in their Wine prefix.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "drawing/wide.h"
#include "ground/files.h"
#include "service/paths.h"
#include "service/status_log.h"

namespace vantrel::e2e {

class ServiceFolders {
public:
    ServiceFolders() { clear(); }
    ~ServiceFolders() { clear(); }
    ServiceFolders(const ServiceFolders&) = delete;
    ServiceFolders& operator=(const ServiceFolders&) = delete;

    std::string data() const { return service_data_dir(); }
    std::string data_file(const std::string& name) const { return join_path(data(), name); }
    std::string log() const { return status_log_path(); }

private:
    void clear() const {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(to_wide(data())), ec);
        std::filesystem::remove(std::filesystem::path(to_wide(log())), ec);
    }
};

}  // namespace vantrel::e2e
