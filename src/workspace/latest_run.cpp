// A profile's latest finished run: the greatest folder name of the run-time form.
#include <tarnreport/workspace.h>

#include <regex.h>

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "common/sz_handles.h"

namespace {

// Only the room asked for at the start, not a limit on the entries.
constexpr int kListRoom = 512;
// YYYY-MM-DD_HH-MM-SS with month 01-12, day 01-31, hour 00-23, minute and second 00-59.
constexpr const char *kRunNamePattern =
    "^\\([0-9]\\{4\\}-\\(0[1-9]\\|1[0-2]\\)-\\(0[1-9]\\|[1-2][0-9]\\|3[0-1]\\)_"
    "\\([0-1][0-9]\\|2[0-3]\\)\\(-[0-5][0-9]\\)\\{2\\}\\)$";

// A compiled expression released at the end of its scope.
class RunNameExpression {
  public:
    // REG_NOSUB suffices because Matches asks only yes or no. Without REG_EXTENDED the pattern is
    // a basic expression, hence its backslashes before groups and counts.
    RunNameExpression() : compiled_(::regcomp(&expression_, kRunNamePattern, REG_NOSUB) == 0) {}
    ~RunNameExpression() {
        // regfree may only be given an expression that regcomp accepted.
        if (compiled_)
            ::regfree(&expression_);
    }
    // A copy would free the same compiled expression a second time.
    RunNameExpression(const RunNameExpression &) = delete;
    RunNameExpression &operator=(const RunNameExpression &) = delete;

    bool compiled() const { return compiled_; }
    bool Matches(const char *name) const {
        return ::regexec(&expression_, name, 0, nullptr, 0) == 0;
    }

  private:
    regex_t expression_{};
    bool compiled_;
};

}  // namespace

using tarn::kLogError;

// Sorts the folder's names and takes the last one of the run-time form. Text order is time order
// because each field has a fixed width with leading zeros: hour 09 sorts before 10, where a bare 9
// would sort after it.
extern "C" int TarnDarGetLatestTimeDir(TLIBC_SZHASH *pProfile, const char *szProfile, char *szOut,
                                       int size) {
    if (pProfile == nullptr || szProfile == nullptr || *szProfile == '\0' || szOut == nullptr ||
        size < 1) {
        TARN_LOG(kLogError, "Bad parameters");
        return -1;
    }
    const char *profilePath = TLIBCSzHashGetValue(pProfile, "real_path_profile");
    if (profilePath == nullptr) {
        TARN_LOG(kLogError, "get profile path failed, profile[%s]\n", szProfile);
        return -1;
    }
    tarn::SzList names(TLIBCSzListAlloc(kListRoom));
    if (!names) {
        TARN_LOG(kLogError, "malloc list failed\n");
        return -1;
    }
    // Every entry, however many runs the profile kept: a cap would lose the latest ones.
    if (TLIBCFileEnumDir(profilePath, 0, names.address(), 0) < 0) {
        TARN_LOG(kLogError, "failed to enum dir, path[%s]\n", profilePath);
        return -1;
    }
    TLIBCSzListSortItems(names.get(), TLIBC_SZLIST_SORT_ASCENDING);
    const RunNameExpression runName;
    if (!runName.compiled()) {
        TARN_LOG(kLogError, "failed to regcomp\n");
        return -1;
    }
    // Other entries of the folder can sort behind the runs, so the walk goes on until a name
    // matches.
    for (int i = names.get()->nCount - 1; i >= 0; --i) {
        const char *name = TLIBCSzListGet(names.get(), i);
        if (runName.Matches(name)) {
            // A name has 19 characters, so a size of 20 holds it whole. A smaller buffer gets a
            // cut name and still 0: size 11 leaves just the day.
            const size_t length = std::min(std::strlen(name), static_cast<size_t>(size) - 1);
            std::memcpy(szOut, name, length);
            szOut[length] = '\0';
            return 0;
        }
    }
    // No run found: the same -1 as for errors, but without a log line, and szOut is left
    // unwritten.
    return -1;
}
