// JSON text for `--json` output. File names are bytes, not always UTF-8: a byte that is not
// part of valid UTF-8 is written as the lone surrogate \udc80-\udcff, as Python's
// "surrogateescape" does, so a script gets every name back exactly (os.fsencode).
#ifndef TARN_TOOL_JSON_TEXT_H
#define TARN_TOOL_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::tool {

// The quoted JSON string of text.
std::string JsonString(std::string_view text);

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
