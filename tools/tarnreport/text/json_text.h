// JSON text for `--json` output. File names are bytes, not always UTF-8, and JSON holds only
// Unicode: a text that is not valid UTF-8 is written with U+FFFD in the place of each byte
// that is not, and a second member "<key>_base64" carries its exact bytes.
#ifndef TARN_TOOL_JSON_TEXT_H
#define TARN_TOOL_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tarn::tool {

// The quoted JSON string of text; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);
bool IsValidUtf8(std::string_view text);
std::string Base64(std::string_view bytes);

// Builds one JSON object or array at a time, with commas where they belong. With a text
// encoder of its own it writes a script object literal instead (the report page's data).
class JsonWriter {
  public:
    // Returns the quoted literal of a text value.
    using TextEncoder = std::string (*)(std::string_view text);
    JsonWriter() = default;
    explicit JsonWriter(TextEncoder encoder) : encoder_(encoder) {}

    JsonWriter &BeginObject(std::string_view key = {});
    JsonWriter &EndObject();
    JsonWriter &BeginArray(std::string_view key = {});
    JsonWriter &EndArray();
    JsonWriter &Text(std::string_view key, std::string_view value);
    JsonWriter &Number(std::string_view key, uint64_t value);
    JsonWriter &Signed(std::string_view key, int64_t value);
    JsonWriter &Bool(std::string_view key, bool value);
    JsonWriter &Null(std::string_view key);
    const std::string &str() const { return text_; }
    // The text written since the last Take, handed over so a long document goes out in pieces.
    std::string Take() { return std::exchange(text_, std::string()); }

  private:
    void Key(std::string_view key);

    TextEncoder encoder_ = nullptr;  // null: JSON, with the _base64 members
    std::string text_;
    bool first_ = true;
};

}  // namespace tarn::tool

#endif
