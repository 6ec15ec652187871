// Opening a finished run for reading.
#include <tarnreport/collection.h>
#include <tarnreport/run_reader.h>

namespace tarn {

OpenRun::OpenRun(const std::string &folder) {
    if (DBInit(nullptr, TARNBDB_OPEN_READ, folder.c_str()) == 0) {
        open_ = true;
        return;
    }
    error_ = "cannot open the scan database in " + folder;
}

OpenRun::~OpenRun() {
    if (open_)
        static_cast<void>(DBClose());
}

}  // namespace tarn
