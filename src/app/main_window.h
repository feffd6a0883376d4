// The main window: one per user, either the front end of the service's
// agent or with a host of its own, with the ID, the access code, the status,
// the computers nearby and the ways to connect and call.
#pragma once

#include <optional>

#include "app/cmdline.h"
#include "ground/error.h"

namespace vantrel {

// Runs the main window until it is destroyed, then ends the process with
// exit code 0. Returns success at once when another window of the same
// program took the request over; an error when the identity cannot be
// loaded or the window cannot be created. Windows only: natively an error.
Status run_main_window(const std::optional<OpenRequest>& open, bool background);

// Shows the copy-code and new-code buttons exactly while maximum security is
// on, and repaints the window. On the window's thread; Windows only.
void update_code_buttons();

// The one-time question whether to switch full access on: the marker file
// is written first, so the question never comes again; Yes switches it on.
// From any thread of the window's process (the box is owned by the window).
void offer_full_access();

}  // namespace vantrel
