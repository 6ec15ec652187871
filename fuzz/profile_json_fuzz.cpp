// The profile JSON a user sends from the page: saved as the profile's section, it must leave
// a configuration that reads back as JSON, and a text that does not parse changes nothing.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tarn/env.h>
#include <tarnreport/profiles.h>

#include "fuzz_support.h"

namespace {

std::string ConfigFile() {
    return tarn::platform::ResolvePath("/usr/tarn/etc/tarnreport.conf");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    tarn::fuzz::FuzzRoot();
    static const bool made = [] {
        const std::string file = ConfigFile();
        std::string folder = file.substr(0, file.rfind('/'));
        std::filesystem::create_directories(folder);
        return true;
    }();
    static_cast<void>(made);
    const std::string seed =
        "[global]\n\treport_location = /share/Public\n[weekly]\n\tmail = a@b\n";
    tarn::fuzz::WriteInput(ConfigFile(), reinterpret_cast<const uint8_t *>(seed.data()),
                           seed.size());
    const std::string json(reinterpret_cast<const char *>(data), size);
    const int saved = TarnDarProfileSaveByJson("weekly", json.c_str());
    std::vector<char> out(1 << 16);
    const int read = TarnDarProfileToJson("weekly", out.data(), static_cast<int>(out.size()));
    if (saved == 0) {
        TARN_FUZZ_CHECK(read == 0);
    } else {
        std::ifstream in(ConfigFile(), std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        TARN_FUZZ_CHECK(after == seed);
    }
    return 0;
}
