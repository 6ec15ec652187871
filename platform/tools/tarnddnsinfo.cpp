// tarnddnsinfo --get-hostname: prints the appliance's dynamic-DNS host names on one line,
// separated by single spaces, as the settings file below the root names them (an empty line
// when none are configured).
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <tarn/env.h>
#include <tarn/tlibc.h>

namespace {

constexpr const char *kDdnsFile = "/etc/tarn/ddns.conf";

std::string ConfiguredNames() {
    const std::string file = tarn::platform::ResolvePath(kDdnsFile);
    char names[4096];
    if (TLIBCFileGetKeyValue(file.c_str(), "hostnames", names, sizeof names, 0) <= 0)
        return std::string();
    std::istringstream words(names);
    std::string joined, name;
    while (words >> name) {
        if (!joined.empty())
            joined += ' ';
        joined += name;
    }
    return joined;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 || std::strcmp(argv[1], "--get-hostname") != 0) {
        std::fprintf(stderr, "usage: %s --get-hostname\n", argv[0]);
        return 2;
    }
    std::printf("%s\n", ConfiguredNames().c_str());
    return 0;
}
