// Native stand-in: there are no windows, so a call window cannot be made,
// which counts as declined; the information box goes to standard error.
#include "comms/callwin.h"
#include "ground/console.h"

namespace vantrel {

CallWindowResult show_call_window(CallWindowMode, const std::string&, const std::shared_ptr<CallState>&,
                                  std::uint32_t) {
    return CallWindowResult::Declined;
}

void call_info_box(const std::string& text) { write_stderr(text + "\n"); }

void call_error_box(const std::string& text) { write_stderr("Σφάλμα: " + text + "\n"); }

}  // namespace vantrel
