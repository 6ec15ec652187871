// Reading the volume usage history back into the caller's volume list, with the forecast.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <tarnreport/history.h>

#include "common/error_value.h"
#include "common/log.h"
#include "history/report_database.h"
#include "history/volume_forecast.h"

namespace {

// The history read back is always the one stored under "global".
constexpr const char *kSelectSql =
    "select * from VolumeUsage where profile='global' order by sampleDate; ";
constexpr size_t kVolumeRoom = 128;

using tarn::kLogError;

struct ResultFree {
    void operator()(TARNDB_RESULT *result) const { TARNDBFreeResult(result); }
};

// Copies the text into the array, cut to its size minus one.
template <size_t N>
void CopyCut(char (&out)[N], const char *text) {
    const size_t length = strnlen(text, N - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// Copies a column's text into the array; an SQL NULL is an empty text.
template <size_t N>
void CopyField(TARNDB_RESULT *result, TARNDB_ROW *row, const char *column, char (&out)[N]) {
    const char *text = TARNDBFetchField(result, row, column);
    CopyCut(out, text != nullptr ? text : "");
}

VOLUME_SAMPLE *NewSample(TARNDB_RESULT *result, TARNDB_ROW *row) {
    auto *sample = static_cast<VOLUME_SAMPLE *>(std::calloc(1, sizeof(VOLUME_SAMPLE)));
    if (sample == nullptr)
        return nullptr;
    CopyField(result, row, "sizeUse", sample->sizeUse);
    CopyField(result, row, "sizeFree", sample->sizeFree);
    CopyField(result, row, "percent", sample->percent);
    CopyField(result, row, "sampleDate", sample->sampleDate);
    return sample;
}

// The list's first record of that volume; none for an empty volume text.
VOLUME_FORECAST *FindRecord(DARLLNode *list, const char *volume) {
    if (*volume == '\0') {
        TARN_LOG(kLogError, "bad parameter");
        return nullptr;
    }
    for (DARLLNode *node = list; node != nullptr; node = node->next) {
        auto *record = static_cast<VOLUME_FORECAST *>(node->data);
        if (record != nullptr && std::strcmp(record->name, volume) == 0)
            return record;
    }
    return nullptr;
}

int32_t KeepOrder(void *, void *) {
    return 0;
}

// A record that takes no forecast, for a volume of the history the caller did not list. The
// sample is the record's, or freed when none could be listed.
[[nodiscard]] bool AppendRecord(DARLLNode **ppList, const char *volume, VOLUME_SAMPLE *sample) {
    auto *record = static_cast<VOLUME_FORECAST *>(std::calloc(1, sizeof(VOLUME_FORECAST)));
    if (record == nullptr) {
        std::free(sample);
        return false;
    }
    CopyCut(record->name, volume);
    record->days = -1;
    record->samples = sample;
    if (DARLLadd(ppList, record, KeepOrder) != 0) {
        TarnDarDBVolumeUsageRelease(record);
        return false;
    }
    return true;
}

// Attaches each stored row to its volume's record; false after "memory allocate failed", with
// what was attached so far left in the list.
[[nodiscard]] bool AttachRows(TARNDB_RESULT *result, DARLLNode **ppList) {
    TARNDB_ROW *row = nullptr;
    while (TARNDBFetchRow(result, &row) == 0) {
        char volume[kVolumeRoom];
        CopyField(result, row, "volume", volume);
        VOLUME_SAMPLE *sample = NewSample(result, row);
        if (sample == nullptr) {
            TARN_LOG(kLogError, "memory allocate failed");
            return false;
        }
        if (VOLUME_FORECAST *record = FindRecord(*ppList, volume)) {
            tarn::history::AttachSample(*record, sample);
        } else if (!AppendRecord(ppList, volume, sample)) {
            TARN_LOG(kLogError, "memory allocate failed");
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

int TarnDarDBVolumeUsageSelect(const char *szProfile, DARLLNode **ppList) {
    const tarn::ErrorStep step("reading the volume usage history");
    if (szProfile == nullptr || *szProfile == '\0' || ppList == nullptr || *ppList == nullptr) {
        TARN_LOG(kLogError, "bad parameter");
        return -1;
    }
    tarn::history::ReportDatabase database;
    if (!database.Open())
        return -1;
    TARNDB_RESULT *raw = nullptr;
    if (TARNDBExecute(database.handle(), kSelectSql, &raw) != 0) {
        TARN_LOG(kLogError, "Failed to select volume usage DB, sql=%s", kSelectSql);
        return -1;
    }
    const std::unique_ptr<TARNDB_RESULT, ResultFree> result(raw);
    if (result == nullptr) {
        TARN_LOG(kLogError, "bad parameter");
        return -1;
    }
    if (!AttachRows(result.get(), ppList))
        return -1;
    for (DARLLNode *node = *ppList; node != nullptr; node = node->next) {
        auto *record = static_cast<VOLUME_FORECAST *>(node->data);
        if (record != nullptr && record->days != -1)
            tarn::history::Forecast(*record);
    }
    return 0;
}

int TarnDarDBVolumeUsageRelease(void *pRecord) {
    auto *record = static_cast<VOLUME_FORECAST *>(pRecord);
    if (record == nullptr)
        return 0;
    for (VOLUME_SAMPLE *sample = record->samples; sample != nullptr;) {
        VOLUME_SAMPLE *next = sample->next;
        std::free(sample);
        sample = next;
    }
    std::free(record);
    return 0;
}

}  // extern "C"
