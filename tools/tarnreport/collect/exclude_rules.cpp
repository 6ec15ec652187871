/*
 * Sorts globs into name and path globs at construction; matching tries the names first, then
 * compares each path glob with the whole relative path.
 */
#include "collect/exclude_rules.h"

#include <fnmatch.h>

namespace tarn::tool {

ExcludeRules::ExcludeRules(const std::vector<std::string> &globs) {
    for (const std::string &glob : globs) {
        if (glob.find('/') == std::string::npos) {
            names_.push_back(glob);
            continue;
        }
        // For "/build/" first is 1 and last is 5, which keeps "build"; a glob of slashes alone has
        // no first and is dropped.
        const size_t first = glob.find_first_not_of('/');
        const size_t last = glob.find_last_not_of('/');
        if (first != std::string::npos)
            paths_.push_back(glob.substr(first, last - first + 1));
    }
}

bool ExcludeRules::Matches(const char *name, const std::string &relative) const {
    if (NameMatchesAny(names_, name))
        return true;
    for (const std::string &glob : paths_) {
        if (::fnmatch(glob.c_str(), relative.c_str(), FNM_PATHNAME) == 0)
            return true;
    }
    return false;
}

bool NameMatchesAny(const std::vector<std::string> &globs, const char *name) {
    for (const std::string &glob : globs) {
        if (::fnmatch(glob.c_str(), name, 0) == 0)
            return true;
    }
    return false;
}

}  // namespace tarn::tool
