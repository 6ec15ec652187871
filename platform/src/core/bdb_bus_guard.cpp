/*
 * Keeps the result of the one attempt to hold the handler.
 */
#include "bdb_bus_guard.h"

namespace tarn::platform::bus_guard {

bool Installed() {
    static const bool installed = HoldBusErrorHandler();
    return installed;
}

}  // namespace tarn::platform::bus_guard
