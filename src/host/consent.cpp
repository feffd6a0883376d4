/*
 * Chooses the wording of the consent window from the request, and keeps its countdown and its
 * answer. ConsentCountdown guards both values with one mutex; tick only reports that time is up,
 * and the caller must then record the refusal through decide.
 */
#include "host/consent.h"

namespace vantrel {

ConsentTexts consent_texts(const ConsentRequest& request) {
    ConsentTexts t;
    if (request.mode == "files") {
        t.title_line = "Ζητά να ανταλλάξετε αρχεία";
        t.first_line = "Θα στέλνει και θα λαμβάνει αρχεία";
        t.second_line = "Δεν θα βλέπει ούτε θα χειρίζεται την οθόνη σας";
    } else if (request.mode == "chat") {
        t.title_line = "Ζητά να σας στείλει μηνύματα";
        t.first_line = "Θα σας γράφει στο chat";
        t.second_line = "Δεν θα βλέπει ούτε θα χειρίζεται την οθόνη σας";
    } else if (request.mode == "call") {
        t.title_line = "Ζητά να σας καλέσει";
        t.first_line = "Μετά την αποδοχή θα χτυπήσει η κλήση";
        t.second_line = "Δεν θα βλέπει ούτε θα χειρίζεται την οθόνη σας";
    } else {
        // Any unknown mode gets the texts that announce the widest access.
        t.title_line = "Ζητά να συνδεθεί σε αυτόν τον υπολογιστή";
        t.first_line = "Θα βλέπει την οθόνη σας";
        t.second_line = "Θα χειρίζεται ποντίκι και πληκτρολόγιο";
    }
    if (request.name.empty()) {
        // Nothing but the address is known: it stands as the name.
        t.name = request.address;
        return t;
    }
    t.name = request.name;
    // An empty address matches neither branch and leaves address_line empty.
    if (request.address == RELAYED_PEER_ADDRESS)
        t.address_line = "Μέσω internet, από τον server του Vantrel";
    else if (!request.address.empty())
        t.address_line = "Από το τοπικό σας δίκτυο · " + request.address;
    return t;
}

std::string consent_refuse_caption(int countdown) { return "Απόρριψη (" + std::to_string(countdown) + ")"; }

ConsentTick ConsentCountdown::tick() {
    std::lock_guard lock(mutex_);
    ConsentTick t;
    // The count before this tick decides: ticks 1 to 59 lower it from 60 to 1 and repaint, and
    // tick 60 finds 1 and refuses.
    const int before = countdown_;
    if (countdown_ > 0) --countdown_;
    if (before < 2) {
        t.refuse = true;
        return t;
    }
    t.repaint = true;
    // The count is at least 1 here, so 0 never flashes.
    t.flash = countdown_ % 5 == 0;
    return t;
}

bool ConsentCountdown::decide(ConsentDecision d) {
    if (d == ConsentDecision::Undecided) return false;
    std::lock_guard lock(mutex_);
    // The first answer stands, so a click and a timeout close together cannot overwrite each
    // other.
    if (decision_ != ConsentDecision::Undecided) return false;
    decision_ = d;
    return true;
}

int ConsentCountdown::countdown() const {
    std::lock_guard lock(mutex_);
    return countdown_;
}

ConsentDecision ConsentCountdown::decision() const {
    std::lock_guard lock(mutex_);
    return decision_;
}

ConsentDecision consent_command_decision(int id) {
    switch (id) {
        case CONSENT_ID_ACCEPT: return ConsentDecision::Accepted;
        // Both ids refuse, so only the accept id can lead to Accepted.
        case CONSENT_ID_CANCEL:
        case CONSENT_ID_REFUSE: return ConsentDecision::Refused;
        default: return ConsentDecision::Undecided;
    }
}

ConsentPrompt consent_prompt_closure() {
    return [](const ConsentRequest& request) { return ask_consent(request); };
}

}  // namespace vantrel
