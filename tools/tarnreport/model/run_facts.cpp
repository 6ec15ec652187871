/*
 * Reads and writes the key files that lie beside a run's database. ReadRunFacts takes two flags
 * from INFO and the rest from RUN, each key through KeyValue, with numbers parsed by RunValue.
 * WriteRunFile turns the same RUN keys back into text and stores them in a single call, together
 * with the key that names the manifest. A key's spelling must agree between the two functions, or
 * the value is silently read as absent.
 */
#include "model/run_facts.h"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <tarn/tlibc.h>
#include <tarnreport/run_manifest.h>

namespace tarn::tool {
namespace {

constexpr const char *kRunFile = "RUN";
constexpr const char *kInfoFile = "INFO";

// The key's value in the key file, or "" when the file or the key is missing.
std::string KeyValue(const std::string &file, const char *key) {
    std::array<char, 128> value{};
    // A result of zero or less covers a failed lookup and an empty value alike, so callers cannot
    // tell the two apart.
    if (TLIBCFileGetKeyValue(file.c_str(), key, value.data(), static_cast<int>(value.size()), 0) <=
        0)
        return "";
    return value.data();
}

uint64_t RunValue(const std::string &folder, const char *key, uint64_t absent = 0) {
    const std::string value = KeyValue(folder + "/" + kRunFile, key);
    // Parsing stops at the first character that is not a digit, and text without a leading number
    // gives 0; absent is used only when there is no value.
    return value.empty() ? absent : std::strtoull(value.c_str(), nullptr, 10);
}

}  // namespace

RunFacts ReadRunFacts(const std::string &folder) {
    RunFacts facts;
    const std::string info = folder + "/" + kInfoFile;
    // The two flags lean opposite ways: only the exact text "true" makes the comparison full,
    // while anything except "false", even no value, counts as searched.
    facts.fullComparison = KeyValue(info, "full_comparison") == "true";
    facts.duplicatesSearched = KeyValue(info, "find_dup") != "false";
    facts.allocatedBytes = RunValue(folder, "allocated_bytes");
    facts.unreadable = RunValue(folder, "unreadable");
    facts.excludedFiles = RunValue(folder, "excluded_files");
    facts.excludedFolders = RunValue(folder, "excluded_folders");
    facts.duplicateLimit =
        static_cast<uint32_t>(RunValue(folder, "duplicate_limit", facts.duplicateLimit));
    facts.duplicateSetsLeft = RunValue(folder, "duplicate_sets_left");
    facts.duplicateFilesLeft = RunValue(folder, "duplicate_files_left");
    facts.duplicateFilesLost = RunValue(folder, "duplicate_files_lost");
    facts.duplicateComplete = RunValue(folder, "duplicate_complete") != 0;
    facts.runTime = RunValue(folder, "run_time");
    facts.timeZone = KeyValue(folder + "/" + kRunFile, "time_zone");
    return facts;
}

bool WriteRunFile(const std::string &folder, const RunFacts &facts) {
    const std::string path = folder + "/" + kRunFile;
    const std::pair<const char *, uint64_t> values[] = {
        {"allocated_bytes", facts.allocatedBytes},
        {"unreadable", facts.unreadable},
        {"excluded_files", facts.excludedFiles},
        {"excluded_folders", facts.excludedFolders},
        {"duplicate_limit", facts.duplicateLimit},
        {"duplicate_sets_left", facts.duplicateSetsLeft},
        {"duplicate_files_left", facts.duplicateFilesLeft},
        {"duplicate_files_lost", facts.duplicateFilesLost},
        {"duplicate_complete", facts.duplicateComplete ? 1u : 0u},
        {"run_time", facts.runTime}};
    // One replacement of the file for all of them: each write syncs the file and its folder.
    std::vector<std::string> texts;
    // All texts are complete before any pointer to them is taken. Taking c_str() while the vector
    // still grows would leave pointers to strings that have moved.
    for (const auto &entry : values)
        texts.push_back(std::to_string(entry.second));
    std::vector<const char *> keys;
    std::vector<const char *> valueTexts;
    for (size_t i = 0; i < texts.size(); ++i) {
        keys.push_back(values[i].first);
        valueTexts.push_back(texts[i].c_str());
    }
    // An empty zone is not written, and reading gives "" for the missing key, so the value
    // survives the round trip.
    if (!facts.timeZone.empty()) {
        keys.push_back("time_zone");
        valueTexts.push_back(facts.timeZone.c_str());
    }
    // The manifest that follows: once RUN names it, a run without it is damaged.
    keys.push_back(kRunManifestKey);
    // Keys and values are matched by position, so each push to one list needs its push to the
    // other; the count passed below comes from keys alone.
    valueTexts.push_back(kRunManifestFile);
    // The format puts one key on a line with its value in quotes, such as unreadable="3". The
    // pointers passed stay valid because texts and facts outlive the call.
    return TLIBCFileSetKeyValues(path.c_str(), keys.data(), valueTexts.data(),
                                 static_cast<int>(keys.size()), "%s=\"%s\"\n") == 0;
}

}  // namespace tarn::tool
