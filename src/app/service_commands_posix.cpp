/*
 * Answers each of the three service commands with the same Unsupported failure, since the service
 * exists only on Windows.
 */
#include "app/service_commands.h"

namespace vantrel {

namespace {

Status windows_only() { return fail(ErrorKind::Unsupported, "η υπηρεσία υπάρχει μόνο στα Windows"); }

}  // namespace

Status run_service_install(const cmd::ServiceInstall&) { return windows_only(); }
Status run_service_uninstall() { return windows_only(); }
Status run_service_process() { return windows_only(); }

}  // namespace vantrel
