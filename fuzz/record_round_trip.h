// The property of every stored record format: a text that decodes encodes to a text that
// decodes again and encodes to the same text (what a rewrite of a table stores is stable).
#ifndef TARN_FUZZ_RECORD_ROUND_TRIP_H
#define TARN_FUZZ_RECORD_ROUND_TRIP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <tarnreport/tables.h>

#include "fuzz_support.h"

namespace tarn::fuzz {

template <typename K, typename V>
void CheckRoundTrip(const uint8_t *data, std::size_t size) {
    FuzzRoot();
    V value{};
    if (!Parsor<K, V>::getDataObject(reinterpret_cast<const char *>(data), size, value))
        return;
    std::string once;
    TARN_FUZZ_CHECK(Parsor<K, V>::genString(nullptr, K{}, value, once));
    V again{};
    TARN_FUZZ_CHECK(Parsor<K, V>::getDataObject(once.c_str(), once.size() + 1, again));
    std::string twice;
    TARN_FUZZ_CHECK(Parsor<K, V>::genString(nullptr, K{}, again, twice));
    TARN_FUZZ_CHECK(once == twice);
}

}  // namespace tarn::fuzz

#endif
