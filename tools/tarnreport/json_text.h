// JSON text for `--json` output. File names are bytes, not always UTF-8, and JSON holds only
// Unicode: a text that is not valid UTF-8 is written with U+FFFD in the place of each byte
// that is not, and a second member "<key>_base64" carries its exact bytes.
#ifndef TARN_TOOL_JSON_TEXT_H
#define TARN_TOOL_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::tool {

// The quoted JSON string of text; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);
bool IsValidUtf8(std::string_view text);
std::string Base64(std::string_view bytes);

// Builds one JSON object or array at a time, with commas where they belong.
class JsonWriter {
  public:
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

  private:
    void Key(std::string_view key);

    std::string text_;
    bool first_ = true;
};

}  // namespace tarn::tool

#endif
