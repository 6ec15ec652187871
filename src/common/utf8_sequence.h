// One UTF-8 sequence at the start of a text: what the tool's escapers (names for the terminal,
// JSON for scripts, text for the page) need to tell valid UTF-8 from bytes that are not.
#ifndef TARN_COMMON_UTF8_SEQUENCE_H
#define TARN_COMMON_UTF8_SEQUENCE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarn {

struct Utf8Sequence {
    std::size_t length = 0;  // 0: no valid sequence starts the text
    uint32_t codePoint = 0;
};

// The sequence at text[0]: an ASCII byte is one of length 1; overlong forms, surrogates, code
// points past U+10FFFF and sequences cut short are none.
Utf8Sequence DecodeUtf8(std::string_view text);

// Walks text piece by piece: each valid sequence, and each byte that starts none on its own
// (its sequence has length 0). Calls piece(std::string_view bytes, const Utf8Sequence &).
template <typename Piece>
void ForEachUtf8Piece(std::string_view text, Piece &&piece) {
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text[0]);
        const Utf8Sequence sequence = lead < 0x80 ? Utf8Sequence{1, lead} : DecodeUtf8(text);
        const std::size_t taken = sequence.length == 0 ? 1 : sequence.length;
        piece(text.substr(0, taken), sequence);
        text.remove_prefix(taken);
    }
}

}  // namespace tarn

#endif
