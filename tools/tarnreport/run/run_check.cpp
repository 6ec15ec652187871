/*
 * Turns the state found by a run's manifest check into a yes or no for the caller. Two states
 * pass, one of them with a note, and the other two fill error with a message that names the run.
 */
#include "run/run_check.h"

#include <filesystem>

#include <tarnreport/run_manifest.h>

#include "base/complaint.h"
#include "common/name_escape.h"

namespace tarn::tool {

std::string RunNameOf(const std::string &folder) {
    std::filesystem::path path(folder);
    // A trailing slash leaves the last part empty, so for "/r/web/2027-01-02_10-00-00/"
    // parent_path drops just the slash and the name is still found.
    if (!path.has_filename())
        path = path.parent_path();
    return path.filename().string();
}

bool CheckFinishedRun(const std::string &folder, std::string &error) {
    const RunManifestCheck check = CheckRunManifest(folder);
    const std::string name = EscapeName(RunNameOf(folder));
    switch (check.state) {
        case RunManifestState::kWhole:
            return true;
        case RunManifestState::kUnverified:
            Complain("note: run %s was made before runs had a manifest; it cannot be verified\n",
                     name.c_str());
            return true;
        case RunManifestState::kDamaged:
            error = "run " + name + " is damaged: " + EscapeName(check.file) +
                    " does not match its manifest";
            return false;
        case RunManifestState::kUnreadable:
            break;
    }
    error = "run " + name + " cannot be checked: " + check.problem;
    return false;
}

}  // namespace tarn::tool
