/*
 * Builds the CLI11 validators for numbers, profile names and KEY=VALUE options. Each wraps a
 * function that returns "" to accept the text or a message to refuse it, and leaves the text
 * itself unchanged. The second constructor argument describes the accepted value in the help.
 */
#include "option_checks.h"

#include <cerrno>
#include <cstdlib>

namespace tarn::tool {

CLI::Validator CountBetween(long long min, long long max) {
    return CLI::Validator(
        [min, max](std::string &text) -> std::string {
            char *end = nullptr;
            // strtoll reports overflow only through errno and does not clear it on success, so an
            // old ERANGE would refuse a good number.
            errno = 0;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            // *end must be the terminator, so "12x" is refused although strtoll reads 12 from it.
            if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE)
                return "'" + text + "' is not a whole number";
            if (value > max)
                return text + " is more than " + std::to_string(max);
            if (value < min)
                return text + " is less than " + std::to_string(min);
            return "";
        },
        std::to_string(min) + ".." + std::to_string(max));
}

std::string ProfileNameProblem(const std::string &name) {
    if (name.empty())
        return "the name is empty";
    if (name == "." || name == "..")
        return "'" + name + "' cannot name a profile";
    for (const char c : name) {
        if (c == '/' || c == '[' || c == ']')
            return "'" + name + "' holds '" + std::string(1, c) + "'";
        // Where char is signed, bytes from 0x80 up are negative; without the cast, UTF-8 names
        // would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "the name holds a control character";
    }
    return "";
}

CLI::Validator ProfileName() {
    return CLI::Validator([](std::string &text) { return ProfileNameProblem(text); }, "NAME");
}

CLI::Validator KeyAssignment() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            // The first "=" splits the text, so "a=b=c" has the key "a" and the value "b=c". An
            // empty key is refused, an empty value is not.
            const size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0)
                return "'" + text + "' is not KEY=VALUE";
            for (size_t i = 0; i < equals; ++i) {
                const char c = text[i];
                if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
                    return "the key '" + text.substr(0, equals) + "' may hold only a-z, 0-9 and _";
            }
            for (const char c : text.substr(equals + 1)) {
                if (c == '\n' || c == '\r')
                    return "the value holds a line break";
            }
            return "";
        },
        "KEY=VALUE");
}

}  // namespace tarn::tool
