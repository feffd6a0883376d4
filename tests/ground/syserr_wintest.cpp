#include <gtest/gtest.h>

#include "ground/syserr.h"

namespace vantrel {
namespace {

TEST(SystemErrorTextWin, FallsBackToTheNumberWithoutAMessage) {
    const unsigned long code = 0x2000FFFFul;  // the customer bit: no system message
    EXPECT_EQ(system_message(code), "");
    EXPECT_EQ(system_error_text(code), "σφάλμα 536936447");
}

// Wine's messages for these are English; Windows' come in its own language.
TEST(NetFailureTextWin, CommonNetworkFailuresHaveGreekTexts) {
    struct Case {
        unsigned long code;
        const char* text;
    };
    const Case cases[] = {
        {11001, "δεν βρέθηκε υπολογιστής με αυτό το όνομα"},  // WSAHOST_NOT_FOUND
        {11004, "δεν βρέθηκε υπολογιστής με αυτό το όνομα"},  // WSANO_DATA
        {11002, "η αναζήτηση του ονόματος απέτυχε προσωρινά"},  // WSATRY_AGAIN
        {10061, "η σύνδεση απορρίφθηκε"},                     // WSAECONNREFUSED
        {10060, "έληξε ο χρόνος αναμονής"},                   // WSAETIMEDOUT
        {10051, "το δίκτυο δεν είναι προσβάσιμο"},            // WSAENETUNREACH
        {10065, "ο υπολογιστής δεν είναι προσβάσιμος"},       // WSAEHOSTUNREACH
        {10054, "η σύνδεση διακόπηκε από την άλλη πλευρά"},   // WSAECONNRESET
    };
    for (const Case& c : cases) {
        EXPECT_EQ(system_error_text(c.code), c.text) << c.code;
        EXPECT_EQ(resolver_error_text(static_cast<int>(c.code)), c.text) << c.code;
        const Error e = system_error(c.code);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.os_code, static_cast<int>(c.code));  // the VPN hint reads the code
    }
}

TEST(NetFailureTextWin, OtherCodesKeepTheSystemsText) {
    for (const unsigned long code : {2ul, 5ul, 10048ul /* WSAEADDRINUSE */, 10013ul /* WSAEACCES */}) {
        const std::string message = system_message(code);
        EXPECT_EQ(system_error_text(code), message.empty() ? "σφάλμα " + std::to_string(code) : message) << code;
    }
}

}  // namespace
}  // namespace vantrel
