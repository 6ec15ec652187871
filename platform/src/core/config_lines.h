// The line grammar shared by section files and key files. A file is kept as its raw lines, so
// that a rewrite changes only the lines it means to and leaves every other byte as it was.
#ifndef TARN_PLATFORM_CORE_CONFIG_LINES_H
#define TARN_PLATFORM_CORE_CONFIG_LINES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

// Raw lines, each with its "\n" except possibly the last; joining them gives the content back.
std::vector<std::string> SplitLines(std::string_view content);
std::string JoinLines(const std::vector<std::string> &lines);

// Adds the "\n" a last line may lack, before another line is put after it.
void EndWithNewline(std::string &line);

struct KeyLine {
    std::string_view key;    // trimmed
    std::string_view value;  // trimmed; everything after the first "="
};

// A "key = value" line with any white space around "="; nullopt for blank lines, comments
// (first non-blank character "#" or ";"), section headers and lines without "=" or key.
std::optional<KeyLine> ParseKeyLine(std::string_view line);

// The name of a "[name]" line (white space around the brackets allowed), or nullopt.
std::optional<std::string_view> ParseSectionHeader(std::string_view line);

// The line a writer stores: szFormat with its two "%s" replaced by key and value ("%%" is a
// percent sign; any other conversion is refused), ended by "\n" if the format does not end
// the line. nullopt when the format is not of that kind.
std::optional<std::string> FormatKeyLine(const char *szFormat, std::string_view key,
                                         std::string_view value);

// Whether a key can be written as one line that reads back as the same key: not empty, no
// line break, no "=", no surrounding white space, not starting a comment or a section header.
bool IsWritableKey(std::string_view key);
// Whether a value or section name stays on its line: no line break.
bool IsSingleLine(std::string_view text);

}  // namespace tarn::platform

#endif
