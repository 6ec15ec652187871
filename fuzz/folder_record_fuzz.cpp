// The stored text of a Folder record, as a table hands it back.
#include "record_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    tarn::fuzz::CheckRoundTrip<unsigned int, Folder>(data, size);
    return 0;
}
