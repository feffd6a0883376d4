#include "ground/syserr.h"

namespace vantrel {

std::string_view net_failure_text(NetFailure f) {
    switch (f) {
        case NetFailure::NameNotFound: return "δεν βρέθηκε υπολογιστής με αυτό το όνομα";
        case NetFailure::TryAgain: return "η αναζήτηση του ονόματος απέτυχε προσωρινά";
        case NetFailure::Refused: return "η σύνδεση απορρίφθηκε";
        case NetFailure::TimedOut: return "έληξε ο χρόνος αναμονής";
        case NetFailure::NetUnreachable: return "το δίκτυο δεν είναι προσβάσιμο";
        case NetFailure::HostUnreachable: return "ο υπολογιστής δεν είναι προσβάσιμος";
        case NetFailure::Reset: return "η σύνδεση διακόπηκε από την άλλη πλευρά";
    }
    return "σφάλμα δικτύου";
}

std::string system_error_text(unsigned long code) {
    if (const std::optional<NetFailure> f = net_failure_of_system_code(code)) return std::string(net_failure_text(*f));
    std::string text = system_message(code);
    if (text.empty()) text = "σφάλμα " + std::to_string(code);
    return text;
}

Error system_error(unsigned long code) {
    return Error::of(ErrorKind::Other, system_error_text(code), static_cast<int>(code));
}

}  // namespace vantrel
