// vantrel-idserver [--listen ADDRESS] [--port PORT]
// Runs the ID server until it is killed; prints the port it listens on.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "relay.h"
#include "transport/idlines.h"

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
                std::fprintf(stderr, "invalid port\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: vantrel-idserver [--listen ADDRESS] [--port PORT]\n");
            return 2;
        }
    }
    auto listener = vantrel::TcpListener::bind(address, static_cast<std::uint16_t>(port));
    if (!listener) {
        std::fprintf(stderr, "cannot listen: %s\n", listener.error().text.c_str());
        return 1;
    }
    std::printf("listening on %s:%u\n", address.c_str(), listener->local_port());
    std::fflush(stdout);
    vantrel::idserver::Relay relay;
    relay.run(*listener);
}
