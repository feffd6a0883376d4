// What a call window of another process shows, told by its buttons: the
// ringing one has the answer button, the calling one only the hang-up
// button, the one of a call in progress the mute button too.
#pragma once

#include <windows.h>

#include "comms/callwin.h"

namespace vantrel::e2e {

inline bool ringing_window(HWND w) { return GetDlgItem(w, CALL_CMD_ANSWER) != nullptr; }
inline bool in_call_window(HWND w) { return GetDlgItem(w, CALL_CMD_MUTE) != nullptr; }
inline bool calling_window(HWND w) { return GetDlgItem(w, CALL_CMD_HANG_UP) != nullptr && !in_call_window(w); }

}  // namespace vantrel::e2e
