#include "netns_guard.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantrel::testing {

namespace {

// /proc/self/net/dev lists the interfaces of the reader's own network
// namespace (unlike /sys/class/net, which shows the namespace sysfs was
// mounted in). Wine reaches the same file through its Z: drive.
#ifdef _WIN32
constexpr const char* kNetDev = "Z:\\proc\\self\\net\\dev";
#else
constexpr const char* kNetDev = "/proc/self/net/dev";
#endif

}  // namespace

std::string why_not_private_network() {
#ifdef _WIN32
    // Under Wine the sockets belong to the wineserver; tools/in-netns starts
    // it inside the namespace and says so in this variable.
    const char* flag = std::getenv("VANTREL_IN_NETNS");
    if (flag == nullptr || std::string(flag) != "1") return "VANTREL_IN_NETNS=1 is not set (run under tools/in-netns)";
#endif
    std::ifstream in(kNetDev);
    if (!in) {
#ifdef _WIN32
        return {};  // no Z: drive: the variable above is all there is to go by
#else
        return std::string("cannot read ") + kNetDev;
#endif
    }
    std::string line;
    int interfaces = 0;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;  // the two header lines
        std::istringstream name_in(line.substr(0, colon));
        std::string name;
        name_in >> name;
        if (name != "lo") return "interface " + name + " is present: not a private test namespace";
        ++interfaces;
    }
    if (interfaces == 0) return std::string("no interface listed in ") + kNetDev;
    return {};
}

}  // namespace vantrel::testing
