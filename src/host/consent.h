// What the consent window says and how its countdown and decision behave,
// apart from the window itself (consent_win.cpp), so both are tested
// without a display.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "host/host.h"

namespace vantrel {

inline constexpr int CONSENT_SECONDS = 60;

// Control ids of the window: the dialog manager's cancel (1 is also sent
// for Enter without a default button), refuse, accept.
inline constexpr int CONSENT_ID_CANCEL = 1;
inline constexpr int CONSENT_ID_REFUSE = 2;
inline constexpr int CONSENT_ID_ACCEPT = 10;

// The lines of the window for one request.
struct ConsentTexts {
    std::string title_line;    // what is asked
    std::string name;          // the viewer's name, or its address when the name is blank
    std::string address_line;  // where the request comes from; empty: no line
    std::string first_line;    // what the viewer will be able to do
    std::string second_line;
};

// The texts by mode ("files", "chat", "call"; anything else is a screen
// session) and origin. The name and the address stay separate fields, so a
// name can neither imitate nor hide the line that says where it comes from.
ConsentTexts consent_texts(const ConsentRequest& request);

// "Απόρριψη (N)" with the seconds left.
std::string consent_refuse_caption(int countdown);

enum class ConsentDecision : std::uint8_t { Refused = 0, Accepted = 1, Undecided = 2 };

// What the window does on one timer tick.
struct ConsentTick {
    bool refuse = false;   // time is up: refuse and close
    bool repaint = false;  // the refuse button's count changed
    bool flash = false;    // flash the caption once
};

// The countdown and the decision of one open dialog. Thread-safe: the
// window's thread ticks and decides, any thread may read.
class ConsentCountdown {
public:
    // One second passed: the count goes down (never below 0); the tick that
    // starts below 2 refuses, so the window refuses on its 60th tick and
    // flashes when the new count is 55, 50, ..., 5.
    ConsentTick tick();
    // Records the first decision only; true when this call made it.
    bool decide(ConsentDecision d);
    int countdown() const;
    ConsentDecision decision() const;

private:
    mutable std::mutex mutex_;
    int countdown_ = CONSENT_SECONDS;
    ConsentDecision decision_ = ConsentDecision::Undecided;
};

// The decision a WM_COMMAND id stands for: accept for 10, refuse for 1 and
// 2, nothing (Undecided) for any other id.
ConsentDecision consent_command_decision(int id);

// Shows the consent window and waits for the person at the computer: true
// only when "Αποδοχή" was pressed; refusing, Escape, the close box, the end
// of the countdown and a window that cannot be made all give false.
// Windows only (natively it refuses at once). One dialog at a time.
bool ask_consent(const ConsentRequest& request);

// The ConsentPrompt that the roles with someone to ask put into HostState.
ConsentPrompt consent_prompt_closure();

}  // namespace vantrel
