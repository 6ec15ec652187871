// The status file as another process may have left it: asking whether a profile runs reads
// its line, and an update rewrites it so that the next reader finds the new status.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include <tarn/env.h>
#include <tarnreport/status.h>

#include "fuzz_support.h"
#include "profile/status_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    tarn::fuzz::FuzzRoot();
    static const bool made = [] {
        std::filesystem::create_directories(tarn::platform::ResolvePath("/tmp"));
        std::filesystem::create_directories(tarn::platform::ResolvePath("/var/run"));
        std::filesystem::create_directories(tarn::platform::ResolvePath("/usr/tarn/etc"));
        return true;
    }();
    static_cast<void>(made);
    const std::string status = tarn::platform::ResolvePath("/tmp/tarnreport.status");
    tarn::fuzz::WriteInput(status, data, size);
    tarn::fuzz::WriteInput(tarn::platform::ResolvePath("/tmp/tarnreport.confirm_duplicate_status"),
                           data, size);
    TarnDarProfileRunning("weekly");
    TarnDarProfileConfirmDuplicateRunning("weekly");
    // The update of TarnDarStatusUpdate without its pause after taking the lock.
    const tarn::profile::LockPolicy quick{1, std::chrono::milliseconds(0)};
    if (tarn::profile::UpdateStatus(tarn::profile::kReportChannel, "weekly", "collect_data", quick,
                                    nullptr) == 0) {
        TARN_FUZZ_CHECK(TarnDarProfileRunning("weekly") == 1);
    }
    return 0;
}
