// Where the platform's own calls pass the fault seam of <tarn/fault.h>.
#ifndef TARN_PLATFORM_CORE_FAULT_STRIKE_H
#define TARN_PLATFORM_CORE_FAULT_STRIKE_H

#include <tarn/fault.h>

namespace tarn::platform {

// Counts one call at the point. True when the call must fail: errno is set to the point's
// failure then. A pause stops the process here and returns false once it is continued.
[[nodiscard]] bool FaultStrikes(FaultPoint point);

}  // namespace tarn::platform

#endif
