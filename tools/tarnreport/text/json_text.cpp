#include "text/json_text.h"

#include <cstdio>

#include "text/utf8_sequence.h"

namespace tarn::tool {

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = DecodeUtf8(text.substr(i)).length;
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string Base64(std::string_view bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t word = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            word |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            word |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(word >> 18) & 63];
        out += kDigits[(word >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(word >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[word & 63] : '=';
    }
    return out;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    char escape[8];
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = DecodeUtf8(text.substr(i)).length;
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '<':
                out += "\\u003c";
                break;  // safe inside an HTML script element too
            default:
                if (c < 0x20 || c == 0x7F) {
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

void JsonWriter::Key(std::string_view key) {
    if (!first_)
        text_ += ',';
    first_ = false;
    if (!key.empty())
        text_ += JsonString(key) + ':';
}

JsonWriter &JsonWriter::BeginObject(std::string_view key) {
    Key(key);
    text_ += '{';
    first_ = true;
    return *this;
}

JsonWriter &JsonWriter::EndObject() {
    text_ += '}';
    first_ = false;
    return *this;
}

JsonWriter &JsonWriter::BeginArray(std::string_view key) {
    Key(key);
    text_ += '[';
    first_ = true;
    return *this;
}

JsonWriter &JsonWriter::EndArray() {
    text_ += ']';
    first_ = false;
    return *this;
}

JsonWriter &JsonWriter::Text(std::string_view key, std::string_view value) {
    Key(key);
    if (encoder_ != nullptr) {
        text_ += encoder_(value);
        return *this;
    }
    text_ += JsonString(value);
    if (!IsValidUtf8(value)) {
        Key(std::string(key) + "_base64");
        text_ += JsonString(Base64(value));
    }
    return *this;
}

JsonWriter &JsonWriter::Number(std::string_view key, uint64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonWriter &JsonWriter::Signed(std::string_view key, int64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonWriter &JsonWriter::Bool(std::string_view key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::Null(std::string_view key) {
    Key(key);
    text_ += "null";
    return *this;
}

}  // namespace tarn::tool
