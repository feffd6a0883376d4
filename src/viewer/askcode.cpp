/*
 * Builds the Greek texts of the password prompt for a CodeKind and turns a typed entry into a
 * code, with no window calls, so that ask_code can take the texts once and on_connect can test
 * each entry.
 */
#include "viewer/askcode.h"

#include "ground/text.h"

namespace vantrel {

PromptTexts prompt_texts(CodeKind kind, const std::string& label) {
    PromptTexts t;
    t.title = "Vantrel — σύνδεση στο " + label;
    t.cue = "π.χ. 482 913 506";
    switch (kind) {
        case CodeKind::Access:
            t.heading = "Χρειάζεται κωδικός πρόσβασης";
            t.description = "Ο υπολογιστής " + label +
                            " έχει ενεργή τη «Μέγιστη ασφάλεια». Γράψτε τον κωδικό πρόσβασης που βλέπει ο άλλος "
                            "στο παράθυρο Vantrel (ή τον μόνιμο κωδικό, αν τον ξέρετε).";
            t.field_label = "Κωδικός πρόσβασης";
            break;
        // Only this kind sets masked and ask_button; the others keep the defaults, a readable
        // entry without the button, and the cue set above the switch.
        case CodeKind::Permanent:
            t.heading = "Ξέρετε τον μόνιμο κωδικό;";
            t.description = "Ο υπολογιστής " + label +
                            " έχει μόνιμο κωδικό. Αν τον ξέρετε, γράψτε τον. Αλλιώς πατήστε «Ζήτα αποδοχή» και "
                            "ο χρήστης του θα πατήσει «Αποδοχή».";
            t.field_label = "Μόνιμος κωδικός";
            t.cue = "Ο μόνιμος κωδικός του";
            t.masked = true;
            t.ask_button = true;
            break;
        case CodeKind::Legacy:
            t.heading = "Χρειάζεται κωδικός";
            t.description = "Ο υπολογιστής " + label +
                            " έχει παλιότερη έκδοση του Vantrel (ενημερώνεται μόνη της). Μέχρι τότε ζητά τον "
                            "κωδικό που βλέπει ο άλλος στο παράθυρό του.";
            t.field_label = "Κωδικός";
            break;
    }
    return t;
}

// Blank input gives nullopt, so a caller cannot mistake it for an empty password. The result is a
// string of its own, since trimmed is only a view.
std::optional<std::string> prompt_entry(std::string_view typed) {
    const std::string_view trimmed = trim_white_space(typed);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace vantrel
