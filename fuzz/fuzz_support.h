// What every fuzz target shares: a private root for the system's fixed paths on a memory file
// system where there is one, log lines dropped, and the input as a text.
#ifndef TARN_FUZZ_FUZZ_SUPPORT_H
#define TARN_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn::fuzz {

// Sets TARN_ROOT to a fresh folder (below /dev/shm when it exists) and drops log lines; once
// per process. The root's path.
const std::string &FuzzRoot();

// Writes the bytes to the file, replacing it; aborts when that fails, which is no finding.
void WriteInput(const std::string &path, const uint8_t *data, std::size_t size);

// Aborts with the message: a broken property is a finding for the fuzzer.
[[noreturn]] void Broken(const char *what);

}  // namespace tarn::fuzz

// Variadic, so that a condition may hold template argument lists.
#define TARN_FUZZ_CHECK(...) \
    ((__VA_ARGS__) ? static_cast<void>(0) : ::tarn::fuzz::Broken(#__VA_ARGS__))

#endif
