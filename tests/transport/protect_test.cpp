/*
 * Seals bytes with dpapi_protect(data, true), opens them with dpapi_protect(data, false) and
 * compares, then feeds the opener altered, shortened and unsealed bytes, which must give an empty
 * optional. Sealing runs once per scope, chosen by a global flag that MachineScope holds; opening
 * runs with the flag cleared.
 */
#include <gtest/gtest.h>

#include <string>

#include "transport/protect.h"

namespace vantrel {
namespace {

std::vector<std::uint8_t> secret() {
    using namespace std::string_literals;
    // The s suffix takes the length from the literal; a plain const char* would stop at the zero
    // byte and lose "tail".
    const std::string s = "κωδικός: hunter2\0tail"s;  // a zero byte inside
    return {s.begin(), s.end()};
}

// The flag is global, so the destructor clears it even when a failed ASSERT leaves the test early.
struct MachineScope {
    MachineScope() { MACHINE_SCOPE_PROTECTION = true; }
    ~MachineScope() { MACHINE_SCOPE_PROTECTION = false; }
};

TEST(ProtectTest, RoundTripInUserAndMachineScope) {
    for (bool machine : {false, true}) {
        std::optional<MachineScope> scope;
        if (machine) scope.emplace();
        const auto plain = secret();
        auto sealed = dpapi_protect(plain, true);
        ASSERT_TRUE(sealed.has_value()) << machine;
        EXPECT_NE(*sealed, plain);
        scope.reset();  // unprotecting needs no scope
        auto opened = dpapi_protect(*sealed, false);
        ASSERT_TRUE(opened.has_value()) << machine;
        EXPECT_EQ(*opened, plain);
    }
}

TEST(ProtectTest, EmptyDataRoundTrips) {
    auto sealed = dpapi_protect({}, true);
    ASSERT_TRUE(sealed.has_value());
    auto opened = dpapi_protect(*sealed, false);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
}

TEST(ProtectTest, DamagedOrForeignDataGivesNothing) {
    auto sealed = dpapi_protect(secret(), true);
    ASSERT_TRUE(sealed.has_value());
    auto damaged = *sealed;
    damaged[damaged.size() - 1] ^= 0x01;
    EXPECT_FALSE(dpapi_protect(damaged, false).has_value());
    auto cut = *sealed;
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(dpapi_protect(cut, false).has_value());
    // Plain bytes that were not sealed are refused, not handed back as they are.
    EXPECT_FALSE(dpapi_protect(secret(), false).has_value());
    EXPECT_FALSE(dpapi_protect({}, false).has_value());
}

}  // namespace
}  // namespace vantrel
