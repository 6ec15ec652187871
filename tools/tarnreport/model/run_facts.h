// What a run knows that its scan database does not keep: the allocated bytes, what could not
// be read or was left out, and how the duplicate search went. The run fills one of these as it
// goes, writes it into its folder, and every view of a finished run (the summary, `show`, the
// page, the fleet export) reads it back once with ReadRunFacts.
//
// Kept in two key files of the run folder: RUN, written by WriteRunFile, and the library's
// INFO, whose full_comparison and find_dup say how the search was asked for.
#ifndef TARN_TOOL_RUN_FACTS_H
#define TARN_TOOL_RUN_FACTS_H

#include <cstdint>
#include <string>

#include <tarnreport/duplicates.h>

namespace tarn::tool {

struct RunFacts {
    uint64_t allocatedBytes = 0;   // st_blocks * 512 of every file scanned
    uint64_t unreadable = 0;       // folders and files counted but not read
    uint64_t excludedFiles = 0;    // left out by the exclude patterns
    uint64_t excludedFolders = 0;  // likewise, each with all it holds
    bool duplicatesSearched = true;
    bool fullComparison = true;  // false: the groups were confirmed by samples only (probable)
    uint32_t duplicateLimit = TARN_DUPLICATE_LIMIT_DEFAULT;  // files the groups may hold in all
    uint64_t duplicateSetsLeft = 0;   // candidate sets the limit left out (TarnDarDuplicatesLeft)
    uint64_t duplicateFilesLeft = 0;  // and their files outside the listed groups
    uint64_t duplicateFilesLost = 0;  // candidates gone, changed or unreadable during the passes
    bool duplicateComplete = false;   // every candidate set examined, whatever the limit
    uint64_t runTime = 0;  // seconds since 1970 (UTC): the folder's name is in local time
    std::string timeZone;  // the local time zone of the run, "CET +0100"; "" when RUN has none
};

// The facts of the finished run in folder; a key its files do not hold keeps its default
// (a run without RUN counts nothing unread, left or lost).
RunFacts ReadRunFacts(const std::string &folder);
// Writes the RUN file's keys into folder, before the folder takes its finished name. False
// with errno set when it cannot be written.
bool WriteRunFile(const std::string &folder, const RunFacts &facts);

}  // namespace tarn::tool

#endif
