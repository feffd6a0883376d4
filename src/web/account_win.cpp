/*
 * Finds the hardware address of the network adapter that holds a given IP address, by walking the
 * system's adapter table.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "web/account.h"

namespace vantrel {

namespace {
constexpr ULONG kMaxAdapterTable = 4u * 1024 * 1024;
}

std::optional<HardwareAddress> adapter_hardware_address(const std::string& address) {
    ULONG size = 0;
    // The first call has no buffer and only reports the size needed.
    GetAdaptersInfo(nullptr, &size);
    if (size == 0 || size > kMaxAdapterTable) return std::nullopt;
    // IP_ADAPTER_INFO wants its natural alignment.
    std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    // Fails too if the table has outgrown the buffer since the first call.
    if (GetAdaptersInfo(first, &size) != ERROR_SUCCESS) return std::nullopt;
    for (const IP_ADAPTER_INFO* a = first; a; a = a->Next) {
        if (a->AddressLength != 6) continue;
        // An adapter can hold several addresses, so its whole list is compared.
        for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip; ip = ip->Next) {
            if (std::strncmp(ip->IpAddress.String, address.c_str(), sizeof ip->IpAddress.String) != 0) continue;
            HardwareAddress mac;
            std::memcpy(mac.data(), a->Address, mac.size());
            return mac;
        }
    }
    return std::nullopt;
}

}  // namespace vantrel
