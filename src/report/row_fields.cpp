#include "report/row_fields.h"

#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace tarn::report {

bool CheckRowArguments(bool handlersOpen, char **row, const int *end) {
    if (handlersOpen && row != nullptr && end != nullptr)
        return true;
    TARN_LOG(kLogError, "check sanity failed");
    return false;
}

void ReleaseRow(char **row, int fieldCount) {
    for (int i = 0; i < fieldCount; ++i) {
        std::free(row[i]);
        row[i] = nullptr;
    }
}

bool FillRow(char **row, const std::vector<std::optional<std::string>> &fields) {
    const int count = static_cast<int>(fields.size());
    for (int i = 0; i < count; ++i) {
        // An absent field leaves its slot untouched; it reads as NULL because the readers ran
        // ReleaseRow first.
        if (!fields[i])
            continue;
        const std::string &text = *fields[i];
        row[i] = static_cast<char *>(std::malloc(text.size() + 1));
        if (row[i] == nullptr) {
            // Frees the fields already copied; the later slots are still null.
            ReleaseRow(row, count);
            TARN_LOG(kLogError, "allocate row failed");
            return false;
        }
        std::memcpy(row[i], text.c_str(), text.size() + 1);
    }
    return true;
}

void LogLookupFailure(const LookupFailure &failure) {
    switch (failure.step) {
        case LookupStep::kFile:
            TARN_LOG(kLogError, "get file record failed [%u]", failure.id);
            break;
        case LookupStep::kShare:
            TARN_LOG(kLogError, "get share record failed [%u]", failure.id);
            break;
        case LookupStep::kShareFolder:
            TARN_LOG(kLogError, "get share folder record failed [%u]", failure.id);
            break;
        case LookupStep::kFolder:
        case LookupStep::kNone:
            TARN_LOG(kLogError, "get folder record failed [%u]", failure.id);
            break;
    }
}

}  // namespace tarn::report
