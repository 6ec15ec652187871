#include <tarnreport/options.h>

#include <strings.h>

namespace {

// True when the profile holds the key with this value, compared ignoring ASCII case.
bool ValueIs(const TLIBC_SZHASH *profile, const char *key, const char *expected) {
    const char *value = profile == nullptr ? nullptr : TLIBCSzHashGetValue(profile, key);
    return value != nullptr && ::strcasecmp(value, expected) == 0;
}

}  // namespace

bool blFindDup = true;
Classifier classifier;

extern "C" int SetClassifier(TLIBC_SZHASH *pProfile) {
    Classifier criteria;
    criteria.anyFileName = ValueIs(pProfile, "duplicate_filename", "true") ? 1 : 0;
    criteria.anyMtime = ValueIs(pProfile, "duplicate_mtime", "false") ? 0 : 1;
    classifier = criteria;
    return 0;
}

extern "C" int SetDupFinder(int on) {
    blFindDup = on != 0;
    return 0;
}
