/*
 * Checks settings before they are stored. One table pairs each key and scope with a function that
 * returns a complaint, or an empty string when the value is acceptable. SettingProblem refuses
 * line breaks, finds the key's row and runs its check; the small factories at the top build those
 * checks, some of them on GlobProblem and CountProblem, which other code can also call directly.
 * The table is built on first use and not changed afterwards.
 */
#include "commands/setting_keys.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include <tarnreport/duplicates.h>

#include "collect/collector.h"
#include "commands/report_location_check.h"

namespace tarn::tool {

namespace {

// Accepts whatever reaches it; line breaks have been refused by SettingProblem before a check
// runs.
ValueCheck AnyText() {
    return [](const std::string &) { return std::string(); };
}

// The limits are captured by value because the check lives on in the table after this call has
// returned.
ValueCheck Count(long long min, long long max) {
    return [min, max](const std::string &value) { return CountProblem(value, min, max); };
}

// The choices are copied into a vector since the array behind an initializer_list does not outlive
// the call that the check must survive.
ValueCheck OneOf(std::initializer_list<const char *> choices) {
    std::vector<std::string> allowed(choices.begin(), choices.end());
    return [allowed](const std::string &value) -> std::string {
        // Built while searching and used only when nothing matches: "fast" against full and
        // sampled gives "'fast' is none of full, sampled".
        std::string list;
        for (const std::string &choice : allowed) {
            if (value == choice)
                return "";
            list += (list.empty() ? "" : ", ") + choice;
        }
        return "'" + value + "' is none of " + list;
    };
}

ValueCheck TrueOrFalse() {
    return OneOf({"true", "false"});
}

// Comma-separated globs; names only (a folder name holds no "/") or paths too.
ValueCheck Globs(bool pathsAllowed) {
    return [pathsAllowed](const std::string &value) -> std::string {
        for (const std::string &glob : ParsePatternList(value)) {
            std::string problem = GlobProblem(glob);
            // The slash is looked for only in a glob that is otherwise well formed, so a syntax
            // problem is reported first.
            if (problem.empty() && !pathsAllowed && glob.find('/') != std::string::npos)
                problem = "a name holds no '/'";
            if (!problem.empty())
                return "'" + glob + "': " + problem;
        }
        return "";
    };
}

// One http:// or https:// address, or several separated by commas (replicas to try in turn).
ValueCheck WebAddresses() {
    return [](const std::string &value) -> std::string {
        size_t start = 0;
        // The "<=" gives a trailing comma one more round with an empty address, which is refused.
        // Without a further comma, comma is the text's size, so start ends one past it and the
        // loop stops.
        while (start <= value.size()) {
            const size_t comma = std::min(value.find(',', start), value.size());
            std::string address = value.substr(start, comma - start);
            // Drops the blanks after a comma. If the piece is all blanks, the search gives npos,
            // and min limits the erase to the whole piece.
            address.erase(0, std::min(address.find_first_not_of(' '), address.size()));
            if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0)
                return "'" + address + "' is no http:// or https:// address";
            start = comma + 1;
        }
        return "";
    };
}

// A lookup that fails and a group that does not exist give the same message: getgrnam_r returns 0
// for a missing group too, and leaves found null.
ValueCheck GroupOfTheSystem() {
    return [](const std::string &value) -> std::string {
        struct group entry;
        struct group *found = nullptr;
        std::vector<char> buffer(16384);
        if (::getgrnam_r(value.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr)
            return "";
        return "no group '" + value + "' on this system";
    };
}

ValueCheck ReportLocation() {
    return [](const std::string &value) { return ReportLocationProblem(value); };
}

// The match is exact and case-sensitive, so "Digit" and an empty name are refused.
bool IsCharacterClass(const std::string &name) {
    for (const char *known : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower",
                              "print", "punct", "space", "upper", "xdigit"}) {
        if (name == known)
            return true;
    }
    return false;
}

// The end of the bracket expression that opens at glob[open] (the index of its "]"), or
// npos with problem set.
size_t BracketEnd(const std::string &glob, size_t open, std::string &problem) {
    // In "[!]a]" the "!" at 1 and the "]" at 2 are stepped over, and the closing "]" is found at
    // 4.
    size_t i = open + 1;
    if (i < glob.size() && (glob[i] == '!' || glob[i] == '^'))
        ++i;
    if (i < glob.size() && glob[i] == ']')
        ++i;  // a "]" first is one of the set
    for (; i < glob.size(); ++i) {
        if (glob[i] == ']')
            return i;
        // A class is skipped as a unit so that its own "]" does not end the set. In "[[:digit:]x]"
        // the name is "digit", i moves to the "]" at 9, and the search goes on to the one at 11.
        if (glob[i] == '[' && i + 1 < glob.size() && glob[i + 1] == ':') {
            const size_t close = glob.find(":]", i + 2);
            if (close == std::string::npos) {
                problem = "'[:' is not closed by ':]'";
                return std::string::npos;
            }
            const std::string name = glob.substr(i + 2, close - i - 2);
            if (!IsCharacterClass(name)) {
                problem = "'[:" + name + ":]' is no character class";
                return std::string::npos;
            }
            i = close + 1;
        }
    }
    // "[]" ends here as well: its "]" counts as a member of the set, so nothing closes it.
    problem = "'[' is not closed by ']'";
    return std::string::npos;
}

}  // namespace

// The static table is initialised once, even with several threads, and the returned reference
// stays valid until the program ends. A name may occur once per scope, as export_timeout does, so
// lookups must compare both.
const std::vector<SettingKey> &SettingKeys() {
    using S = KeyScope;
    static const std::vector<SettingKey> table = {
        {"mail", S::kProfile, AnyText()},
        {"limit_share", S::kProfile, AnyText()},
        {"duplicate_number", S::kProfile, Count(0, TARN_DUPLICATE_LIMIT_MAX)},
        {"duplicate_dupfind", S::kProfile, TrueOrFalse()},
        {"duplicate_mtime", S::kProfile, TrueOrFalse()},
        {"duplicate_filename", S::kProfile, TrueOrFalse()},
        {"duplicate_comparison", S::kProfile, OneOf({"full", "sampled"})},
        {"duplicate_complete", S::kProfile, TrueOrFalse()},
        {"flag_patterns", S::kProfile, Globs(false)},
        {"skip_folder_names", S::kProfile, Globs(false)},
        {"exclude_patterns", S::kProfile, Globs(true)},
        {"hash_cache", S::kProfile, TrueOrFalse()},
        {"keep_runs", S::kProfile, Count(1, 1000000)},
        {"export_url", S::kProfile, WebAddresses()},
        {"export_timeout", S::kProfile, Count(1, 86400)},
        {"export_required", S::kProfile, TrueOrFalse()},
        {"export_server", S::kProfile, AnyText()},
        {"report_location", S::kGlobal, ReportLocation()},
        {"report_group", S::kGlobal, GroupOfTheSystem()},
        {"export_timeout", S::kGlobal, Count(1, 86400)},
        {"export_server", S::kGlobal, AnyText()},
        {"reportUI_file_type_exe", S::kGlobal, AnyText()},
        {"reportUI_file_type_image", S::kGlobal, AnyText()},
        {"reportUI_file_type_video", S::kGlobal, AnyText()},
        {"reportUI_file_type_document", S::kGlobal, AnyText()},
        {"reportUI_file_type_audio", S::kGlobal, AnyText()},
        {"reportUI_file_type_web", S::kGlobal, AnyText()},
        {"reportUI_file_type_iso", S::kGlobal, AnyText()},
        {"reportUI_file_type_zip", S::kGlobal, AnyText()},
    };
    return table;
}

bool KnownKey(KeyScope scope, const std::string &key) {
    for (const SettingKey &known : SettingKeys()) {
        if (known.scope == scope && key == known.name)
            return true;
    }
    return false;
}

std::vector<std::string> KeyNames(KeyScope scope) {
    std::vector<std::string> names;
    for (const SettingKey &key : SettingKeys()) {
        if (key.scope == scope)
            names.push_back(key.name);
    }
    return names;
}

// An empty value passes only for a known key; an unknown key is refused whatever its value is.
std::string SettingProblem(KeyScope scope, const std::string &key, const std::string &value) {
    // Checked ahead of the lookup so that it also covers the keys that take any text.
    if (value.find_first_of("\n\r") != std::string::npos)
        return "the value holds a line break";
    for (const SettingKey &known : SettingKeys()) {
        if (known.scope == scope && key == known.name)
            return value.empty() ? "" : known.check(value);
    }
    // The message lists the keys of the requested scope only, so a global key tried on a profile
    // is answered with the profile's keys.
    std::string list;
    for (const std::string &name : KeyNames(scope))
        list += (list.empty() ? "" : ", ") + name;
    return "unknown key (" + std::string(scope == KeyScope::kGlobal ? "global" : "profile") +
           " keys: " + list + ")";
}

// Walks the glob once, jumping over escaped characters and whole bracket expressions. A "]"
// outside a bracket expression is an ordinary character.
std::string GlobProblem(const std::string &glob) {
    for (size_t i = 0; i < glob.size(); ++i) {
        if (glob[i] == '\\') {
            if (i + 1 == glob.size())
                return "it ends in a lone '\\'";
            // Skips the escaped character, so an escaped "[" opens no set.
            ++i;
        } else if (glob[i] == '[') {
            std::string problem;
            const size_t end = BracketEnd(glob, i, problem);
            if (end == std::string::npos)
                return problem;
            i = end;
        }
    }
    return "";
}

std::string CountProblem(const std::string &text, long long min, long long max) {
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The end pointer catches text without digits and trailing characters such as "12x"; ERANGE
    // catches numbers too large for long long, which strtoll would clamp.
    if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE)
        return "'" + text + "' is not a whole number";
    if (value > max)
        return text + " is more than " + std::to_string(max);
    if (value < min)
        return text + " is less than " + std::to_string(min);
    return "";
}

}  // namespace tarn::tool
