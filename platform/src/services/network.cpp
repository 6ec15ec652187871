// Network interfaces and their IPv4 addresses: the interface file below the root, or the
// system's interfaces (getifaddrs) when the root has none. Loopback interfaces are left out:
// no peer reaches the appliance through them.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarn/env.h>
#include <tarn/services.h>

#include "../core/c_buffer.h"
#include "../core/error.h"

namespace {

constexpr const char *kInterfaceFile = "/etc/tarn/interfaces.conf";

struct Interface {
    std::string name;
    std::string address;  // empty when it has no IPv4 address
    bool up = false;

    // An interface that is up but has no IPv4 address counts as down, so TLIB_NET_IF_UP also
    // promises a non-empty address.
    int state() const { return up && !address.empty() ? TLIB_NET_IF_UP : TLIB_NET_IF_DOWN; }
};

using Interfaces = std::vector<Interface>;

struct ListFree {
    void operator()(TLIBC_SZLIST *list) const { TLIBCSzListFree(list); }
};

// A failed lookup and an empty value both come back as an empty string, so callers cannot tell
// them apart.
std::string SectionValue(const std::string &file, const char *section, const char *key) {
    char value[256];
    return TLIBCFileGetSectionValue(file.c_str(), section, key, value, sizeof value) == 0
               ? std::string(value)
               : std::string();
}

// The interfaces the file describes, one section each, in file order; nullopt when it cannot
// be read (TLIBC_ERR_NOT_FOUND recorded when it is missing).
std::optional<Interfaces> ReadInterfaceFile(const std::string &file) {
    // 32 is only the initial capacity; the list grows past it.
    std::unique_ptr<TLIBC_SZLIST, ListFree> sections(TLIBCSzListAlloc(32));
    if (!sections) {
        TLIBC_FAIL(TLIBC_ERR_NOMEM);
        return std::nullopt;
    }
    // The enumeration takes a pointer to a list pointer, so it gets this raw copy while sections
    // keeps ownership and frees the list on every return.
    TLIBC_SZLIST *list = sections.get();
    if (TLIBCFileEnumSection(file.c_str(), &list) < 0)
        return std::nullopt;
    Interfaces interfaces;
    for (int i = 0; i < list->nCount; ++i) {
        // Points into the list's own storage, which stays valid because the loop does not change
        // the list; interface.name takes a copy that outlives it.
        const char *name = TLIBCSzListGet(list, i);
        Interface interface;
        interface.name = name;
        interface.address = SectionValue(file, name, "address");
        // Only the exact text "up" counts; a missing key or "UP" leaves the interface down.
        interface.up = SectionValue(file, name, "state") == "up";
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

struct IfAddrsFree {
    void operator()(ifaddrs *addresses) const { ::freeifaddrs(addresses); }
};

// Finds the interface by name or appends a new one that is down and has no address. The reference
// points into the vector, so a later call that appends may invalidate it; use it only until then.
Interface &Named(Interfaces &interfaces, const char *name) {
    const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                    [&](const Interface &known) { return known.name == name; });
    if (found != interfaces.end())
        return *found;
    interfaces.push_back(Interface{name, std::string(), false});
    return interfaces.back();
}

// The system's interfaces in the order getifaddrs first names them, each with its first IPv4
// address; nullopt when they cannot be listed.
std::optional<Interfaces> ReadLiveInterfaces() {
    ifaddrs *first = nullptr;
    if (::getifaddrs(&first) != 0) {
        TLIBC_FAIL(TLIBC_ERR_IO);
        return std::nullopt;
    }
    // Frees the whole getifaddrs list on every exit, exceptions included. Entry names and
    // addresses live in that list, which is why they are copied into strings.
    std::unique_ptr<ifaddrs, IfAddrsFree> owned(first);
    Interfaces interfaces;
    for (const ifaddrs *entry = first; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        // getifaddrs gives one entry per address, so an interface can turn up several times. With
        // a packet, an IPv4 and an IPv6 entry for eth0, all three land on one record, and only the
        // IPv4 one fills its address.
        Interface &interface = Named(interfaces, entry->ifa_name);
        interface.up = (entry->ifa_flags & IFF_UP) != 0;
        // ifa_addr may be null, so it is tested before its family is read. Skipping here still
        // leaves the interface listed, and the last test keeps the first IPv4 address when more
        // follow.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            !interface.address.empty()) {
            continue;
        }
        char text[INET_ADDRSTRLEN];
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr)
            interface.address = text;
    }
    return interfaces;
}

// The live interfaces stand in only for a missing file. Any other read error is passed on as
// nullopt, and an empty list read from the file is kept as the answer.
std::optional<Interfaces> ReadInterfaces() {
    const std::string file = tarn::platform::ResolvePath(kInterfaceFile);
    std::optional<Interfaces> interfaces = ReadInterfaceFile(file);
    if (!interfaces && TLIBCErrGet() == TLIBC_ERR_NOT_FOUND)
        return ReadLiveInterfaces();
    return interfaces;
}

}  // namespace

extern "C" {

// Fills at most room records and returns how many it wrote, not how many exist: five interfaces
// and room for 2 give 2. Interfaces that are down are included, and a room of 0 gives 0 but still
// needs a non-null pointer.
int TLIBNetGetInterfaceInfo(TLIB_NET_IF_INFO *pInterfaces, int room, int selector) {
    if (pInterfaces == nullptr || room < 0 || selector != TLIB_NET_IF_IPV4)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        const std::optional<Interfaces> interfaces = ReadInterfaces();
        if (!interfaces)
            return -1;
        const int count = std::min(room, static_cast<int>(interfaces->size()));
        for (int i = 0; i < count; ++i) {
            const Interface &interface = (*interfaces)[static_cast<size_t>(i)];
            TLIB_NET_IF_INFO &record = pInterfaces[i];
            // Clears the caller's old bytes, so whatever the copies below do not write reads as
            // zero.
            std::memset(&record, 0, sizeof record);
            tarn::platform::CopyToBuffer(interface.name, record.szName, sizeof record.szName);
            tarn::platform::CopyToBuffer(interface.address, record.szAddress,
                                         sizeof record.szAddress);
            record.nState = interface.state();
        }
        return count;
    });
}

// Returns 1 with the address in szOut, or 0 for a known interface that is down or has no address;
// szOut is then left untouched, so read it only after a 1. An unknown name is recorded as
// TLIBC_ERR_NOT_FOUND.
int TARNILnxGetIP(const char *szInterface, char *szOut, int size) {
    if (szInterface == nullptr || *szInterface == '\0' || szOut == nullptr || size < 1)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        const std::optional<Interfaces> interfaces = ReadInterfaces();
        if (!interfaces)
            return -1;
        for (const Interface &interface : *interfaces) {
            if (interface.name != szInterface)
                continue;
            if (interface.state() != TLIB_NET_IF_UP)
                return 0;
            tarn::platform::CopyToBuffer(interface.address, szOut, size);
            return 1;
        }
        return TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
    });
}

}  // extern "C"
