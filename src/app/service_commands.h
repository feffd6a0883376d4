// The commands that install, remove and run the Windows service.
#pragma once

#include "app/cmdline.h"
#include "ground/error.h"

namespace vantrel {

// Installs or updates the service and copies the user's settings into the
// service data folder. A failure is shown in a message box and ends the
// process with exit code 3; success returns.
Status run_service_install(const cmd::ServiceInstall& command);

// Stops and removes the service and both of its folders (the program
// folder a few seconds later). A failure: message box, exit code 3.
Status run_service_uninstall();

// The service process: blocks in the service control dispatcher while the
// service runs. Started by hand it fails with the system's error.
Status run_service_process();

}  // namespace vantrel
