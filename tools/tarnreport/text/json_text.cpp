/*
 * Turns text and numbers into JSON and assembles objects and arrays piece by piece. JsonString and
 * IsValidUtf8 both split a text with ForEachUtf8Piece, where a sequence length of 0 marks bytes
 * that are not valid. Each JsonWriter method that adds a value or opens a container first calls
 * Key, which uses the single flag first_ to decide on the comma. The caller has to pair every
 * Begin with its End, since the writer does not check the nesting.
 */
#include "text/json_text.h"

#include <cstdio>

#include "common/utf8_sequence.h"

namespace tarn::tool {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void AppendJsonAscii(std::string &out, unsigned char c) {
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
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
    }
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    bool valid = true;
    ForEachUtf8Piece(text, [&valid](std::string_view, const Utf8Sequence &sequence) {
        valid = valid && sequence.length != 0;
    });
    return valid;
}

// Three bytes become four digits, and a short last group is filled up with '=': "M" gives "TQ=="
// and "Hi" gives "SGk=". The casts to unsigned char keep bytes from 0x80 up from being
// sign-extended over their neighbours.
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
    ForEachUtf8Piece(text, [&out](std::string_view bytes, const Utf8Sequence &sequence) {
        if (sequence.length == 0)
            out += kReplacement;
        else if (sequence.codePoint >= 0x80)
            out += bytes;
        else
            AppendJsonAscii(out, static_cast<unsigned char>(sequence.codePoint));
    });
    return out + "\"";
}

// An empty key, used for array elements and the outermost value, writes the comma alone. Take
// leaves first_ as it is, so commas stay right when a document goes out in pieces.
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
    // One flag serves all levels: the container just closed is itself a member of its parent, so
    // whatever follows there needs a comma.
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

// Without an encoder, a path of the bytes 61 FF gives "path" with a, U+FFFD and then "path_base64"
// with "Yf8=". That second member is valid only inside an object, so a value without a key must be
// valid UTF-8.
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
