#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "ground/syserr.h"

namespace vantrel {
namespace {

TEST(NetFailureTextPosix, CommonNetworkFailuresHaveGreekTexts) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {ECONNREFUSED, "η σύνδεση απορρίφθηκε"},
        {ETIMEDOUT, "έληξε ο χρόνος αναμονής"},
        {ENETUNREACH, "το δίκτυο δεν είναι προσβάσιμο"},
        {EHOSTUNREACH, "ο υπολογιστής δεν είναι προσβάσιμος"},
        {ECONNRESET, "η σύνδεση διακόπηκε από την άλλη πλευρά"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(system_error_text(static_cast<unsigned long>(c.code)), c.text) << c.code;
        const Error e = system_error(static_cast<unsigned long>(c.code));
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.os_code, c.code);  // the code stays for callers that look at it
    }
}

TEST(NetFailureTextPosix, ResolverFailuresHaveGreekTexts) {
    EXPECT_EQ(resolver_error_text(EAI_NONAME), "δεν βρέθηκε υπολογιστής με αυτό το όνομα");
    EXPECT_EQ(resolver_error_text(EAI_AGAIN), "η αναζήτηση του ονόματος απέτυχε προσωρινά");
    // A resolver code is no errno value: EAI_AGAIN (-3) is not ESRCH (3).
    EXPECT_FALSE(net_failure_of_system_code(static_cast<unsigned long>(EAI_AGAIN)));
    EXPECT_FALSE(net_failure_of_resolver_code(ECONNREFUSED));
}

TEST(NetFailureTextPosix, OtherCodesKeepTheSystemsText) {
    EXPECT_EQ(system_error_text(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(system_error_text(EADDRINUSE), std::strerror(EADDRINUSE));
    EXPECT_EQ(resolver_error_text(EAI_FAIL), ::gai_strerror(EAI_FAIL));
    EXPECT_EQ(resolver_error_text(EAI_SERVICE), ::gai_strerror(EAI_SERVICE));
}

}  // namespace
}  // namespace vantrel
