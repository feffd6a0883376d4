// vantrel-idserver [--listen ADDRESS] [--port PORT]
// Runs the ID server until it is killed; prints the port it listens on.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "relay.h"
#include "transport/idlines.h"

namespace {

// Every connection costs two or three descriptors: the usual soft limit of
// 1024 would run out long before the relay's own caps are reached.
void raise_descriptor_limit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
    r.rlim_cur = r.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "0.0.0.0";
    long port = vantrel::DEFAULT_ID_SERVER_PORT;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--listen" || a == "-l") && i + 1 < argc) {
            address = argv[++i];
        } else if ((a == "--port" || a == "-p") && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "άκυρη θύρα\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "χρήση: vantrel-idserver [--listen ΔΙΕΥΘΥΝΣΗ] [--port ΘΥΡΑ]\n");
            return 2;
        }
    }
    raise_descriptor_limit();
    auto listener = vantrel::TcpListener::bind(address, static_cast<std::uint16_t>(port));
    if (!listener) {
        std::fprintf(stderr, "δεν είναι δυνατή η ακρόαση: %s\n", listener.error().text.c_str());
        return 1;
    }
    std::printf("σε ακρόαση στο %s:%u\n", address.c_str(), listener->local_port());
    std::fflush(stdout);
    vantrel::idserver::Relay relay;
    relay.run(*listener);
}
