/*
 * Gives the fuzz targets their scratch root, input file and way to fail. FuzzRoot does its set-up
 * in the initialiser of a static, so later calls only return the path.
 */
#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <tarn/env.h>

namespace tarn::fuzz {

const std::string &FuzzRoot() {
    static const std::string root = [] {
        std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/tarn-fuzz-XXXXXX";
        // Fills in the name in place, so TARN_ROOT can be set only afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            Broken("no temporary root");
        ::setenv("TARN_ROOT", pattern.c_str(), 1);
        platform::SetLogSink([](const std::string &, int, const std::string &) {});
        return pattern;
    }();
    return root;
}

void WriteInput(const std::string &path, const uint8_t *data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out)
        Broken("input file not written");
}

void Broken(const char *what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    // The abort signal is what the fuzzer records as a crash.
    std::abort();
}

}  // namespace tarn::fuzz
