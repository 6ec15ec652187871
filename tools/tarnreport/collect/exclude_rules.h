// What a walk leaves out by pattern: the exclude globs (`scan --exclude`, the profile key
// exclude_patterns) and the folder names never entered (skip_folder_names).
//
// A glob without "/" matches a file's or folder's name; a glob with "/" matches the path below
// the walk's root ("photos/*/thumbs", "/build": only the top folder build; slashes at either
// end are dropped), with FNM_PATHNAME so that "*" stays within one name. Otherwise fnmatch without
// flags: "*" matches leading dots too, as flag_patterns do. What matches is left out with all it
// holds.
#ifndef TARN_TOOL_EXCLUDE_RULES_H
#define TARN_TOOL_EXCLUDE_RULES_H

#include <string>
#include <vector>

namespace tarn::tool {

class ExcludeRules {
  public:
    ExcludeRules() = default;
    explicit ExcludeRules(const std::vector<std::string> &globs);

    bool empty() const { return names_.empty() && paths_.empty(); }
    bool NeedsPaths() const { return !paths_.empty(); }
    // relative: the entry's path below the root, used only when NeedsPaths().
    bool Matches(const char *name, const std::string &relative) const;

  private:
    std::vector<std::string> names_;
    std::vector<std::string> paths_;
};

// Whether a name matches one of the globs (fnmatch without flags).
bool NameMatchesAny(const std::vector<std::string> &globs, const char *name);

}  // namespace tarn::tool

#endif
