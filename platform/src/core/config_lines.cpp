// Line-level reading and writing of configuration files.
#include "config_lines.h"

#include "text_trim.h"

namespace tarn::platform {

// Splits configuration text into raw lines that join back byte for byte, and turns single lines
// into keys, values and section names or the reverse. The parsed results are views into the
// caller's text, which has to outlive them. ParseKeyLine asks ParseSectionHeader first, so "[a=b]"
// is a header and not a key. IsWritableKey applies the same grammar for writers.
std::vector<std::string> SplitLines(std::string_view content) {
    std::vector<std::string> lines;
    while (!content.empty()) {
        const size_t newline = content.find('\n');
        const size_t length = newline == std::string_view::npos ? content.size() : newline + 1;
        lines.emplace_back(content.substr(0, length));
        content.remove_prefix(length);
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string> &lines) {
    std::string content;
    for (const auto &line : lines)
        content += line;
    return content;
}

void EndWithNewline(std::string &line) {
    if (!line.empty() && line.back() != '\n')
        line += '\n';
}

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    const std::string_view trimmed = TrimSpace(line);
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';' ||
        ParseSectionHeader(trimmed)) {
        return std::nullopt;
    }
    const size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = TrimSpace(trimmed.substr(0, equals));
    if (key.empty())
        return std::nullopt;
    return KeyLine{key, TrimSpace(trimmed.substr(equals + 1))};
}

std::optional<std::string_view> ParseSectionHeader(std::string_view line) {
    const std::string_view trimmed = TrimSpace(line);
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') {
        return std::nullopt;
    }
    // "[]" gives an empty name, which is still a header and differs from nullopt.
    return trimmed.substr(1, trimmed.size() - 2);
}

std::optional<std::string> FormatKeyLine(const char *szFormat, std::string_view key,
                                         std::string_view value) {
    const std::string_view format(szFormat);
    const std::string_view fields[] = {key, value};
    std::string line;
    size_t used = 0;
    // The format is walked by hand and not handed to printf, so "%d" or a third "%s" is refused
    // instead of reading an argument that does not exist. The bound on `used` also keeps the index
    // inside `fields`.
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            line += format[i];
        } else if (i + 1 < format.size() && format[i + 1] == '%') {
            line += '%';
            ++i;
        } else if (i + 1 < format.size() && format[i + 1] == 's' && used < 2) {
            line += fields[used++];
            ++i;
        } else {
            return std::nullopt;
        }
    }
    if (used != 2)
        return std::nullopt;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    return line;
}

bool IsSingleLine(std::string_view text) {
    return text.find_first_of("\r\n") == text.npos;
}

// A leading "[" is refused even without a "]", since the value may supply one: key "[a" with value
// "b]" could be written as "[a = b]", which reads back as a header.
bool IsWritableKey(std::string_view key) {
    return !key.empty() && IsSingleLine(key) && key.find('=') == key.npos &&
           TrimSpace(key) == key && key.front() != '#' && key.front() != ';' && key.front() != '[';
}

}  // namespace tarn::platform
