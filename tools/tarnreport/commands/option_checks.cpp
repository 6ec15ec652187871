/*
 * Builds the CLI11 validators for option values and the plain text checks behind some of them.
 * Each check returns the complaint as text, or an empty string to accept, which is also how CLI11
 * reads a validator's result. The checks for profile names, keys and values stand apart from the
 * validators so that code holding text from elsewhere, such as JSON members, applies the same
 * rules.
 */
#include "commands/option_checks.h"

#include "commands/setting_keys.h"

#include <cctype>

namespace tarn::tool {

// The limits are captured by value because the validator runs during parsing, after this call has
// returned.
CLI::Validator CountBetween(long long min, long long max) {
    return CLI::Validator([min, max](std::string &text) { return CountProblem(text, min, max); },
                          std::to_string(min) + ".." + std::to_string(max));
}

std::string ProfileNameProblem(const std::string &name) {
    if (name.empty())
        return "the name is empty";
    if (name == "." || name == "..")
        return "'" + name + "' cannot name a profile";
    if (name == "global")
        return "'global' holds the settings of all profiles, it is no profile";
    for (const char c : name) {
        if (c == '/' || c == '[' || c == ']')
            return "'" + name + "' holds '" + std::string(1, c) + "'";
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
        // hence below 0x20, and names with accents would be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "the name holds a control character";
    }
    return "";
}

CLI::Validator ProfileName() {
    return CLI::Validator([](std::string &text) { return ProfileNameProblem(text); }, "NAME");
}

std::string ConfigKeyProblem(const std::string &key) {
    if (key.empty())
        return "the key is empty";
    for (const char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return "the key '" + key + "' may hold only a-z, 0-9 and _";
    }
    return "";
}

std::string ConfigValueProblem(const std::string &value) {
    // Only line breaks are refused; an empty value passes.
    return value.find_first_of("\n\r") == std::string::npos ? "" : "the value holds a line break";
}

CLI::Validator ProfileSetting() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            const size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0)
                return "'" + text + "' is not KEY=VALUE";
            const std::string key = text.substr(0, equals);
            const std::string syntax = ConfigKeyProblem(key);
            if (!syntax.empty())
                return syntax;
            // The split is at the first '=', so "mail=a=b" gives the key "mail" and the value
            // "a=b", and "mail=" hands on an empty value.
            const std::string problem =
                SettingProblem(KeyScope::kProfile, key, text.substr(equals + 1));
            return problem.empty() ? problem : key + ": " + problem;
        },
        "KEY=VALUE");
}

CLI::Validator ExcludeGlob() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            if (text.find(',') != std::string::npos)
                return "'" + text + "' holds ',', which separates the globs of exclude_patterns";
            const std::string problem =
                SettingProblem(KeyScope::kProfile, "exclude_patterns", text);
            // A complaint from the setting check comes first; the empty glob is refused here even
            // when the setting itself may be empty.
            return problem.empty() && text.empty() ? "the glob is empty" : problem;
        },
        "GLOB");
}

CLI::Validator ShareName() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            if (text.empty())
                return "the name is empty";
            if (text.find_first_of("\n\r") != std::string::npos)
                return "the name holds a line break";
            for (const char c : {'/', '[', ']'}) {
                if (text.find(c) != std::string::npos)
                    return "'" + text + "' holds '" + std::string(1, c) + "'";
            }
            // front() and back() need the empty text ruled out above. White space inside the name,
            // as in "my share", passes.
            if (std::isspace(static_cast<unsigned char>(text.front())) ||
                std::isspace(static_cast<unsigned char>(text.back())))
                return "'" + text + "' begins or ends with white space";
            return "";
        },
        "NAME");
}

}  // namespace tarn::tool
