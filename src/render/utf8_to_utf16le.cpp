// UTF-8 to UTF-16LE, with U+FFFD for every part of the input that is not UTF-8.
#include "render/utf16le.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <tarn/unique_fd.h>

namespace tarn::render {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr std::size_t kReadBlock = 64 * 1024;

// The low byte goes first whatever the host's byte order: 0x20AC is stored as AC 20.
void PutUnit(std::string &out, uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

void PutCodePoint(std::string &out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        PutUnit(out, codePoint);
        return;
    }
    // Above U+FFFF the 20-bit offset is split over a surrogate pair: U+1F600 gives offset 0xF600,
    // whose upper ten bits 0x3D make 0xD83D and whose lower ten bits 0x200 make 0xDE00.
    const uint32_t offset = codePoint - 0x10000;
    PutUnit(out, 0xD800 + (offset >> 10));
    PutUnit(out, 0xDC00 + (offset & 0x3FF));
}

// What a first byte starts: the sequence length (0: it starts none) and the range its second
// byte must lie in, which rules out overlong forms, surrogates and code points above U+10FFFF.
struct Lead {
    std::size_t length;
    unsigned char secondLow;
    unsigned char secondHigh;
};

// The tests run in ascending order, and E0, ED, F0 and F4 must be caught before the wider range
// that follows would take them with too loose a second byte. For example, ED A0 would start a
// surrogate and F4 90 would reach U+110000.
Lead LeadOf(unsigned char byte) {
    if (byte < 0x80)
        return {1, 0, 0};
    if (byte < 0xC2)
        return {0, 0, 0};
    if (byte < 0xE0)
        return {2, 0x80, 0xBF};
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte < 0xF0)
        return {3, 0x80, 0xBF};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte < 0xF4)
        return {4, 0x80, 0xBF};
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

[[nodiscard]] bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// One read into block, retried when interrupted; the byte count, 0 at the end, -1 on failure.
ssize_t ReadSome(int fd, std::vector<char> &block) {
    ssize_t got;
    do {
        got = ::read(fd, block.data(), block.size());
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

std::size_t AppendUtf16le(std::string_view bytes, bool last, std::string &out) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        const auto first = static_cast<unsigned char>(bytes[position]);
        const Lead lead = LeadOf(first);
        if (lead.length == 1) {
            PutUnit(out, first);
            ++position;
            continue;
        }
        if (lead.length == 0) {
            PutCodePoint(out, kReplacementCharacter);
            ++position;
            continue;
        }
        // The mask keeps the payload bits of the first byte: for length 3 it is 0x0F, so E2 82 AC
        // starts at 2 and grows through 0x82 to 0x20AC.
        char32_t codePoint = first & (0xFF >> (lead.length + 1));
        std::size_t taken = 1;
        while (taken < lead.length && position + taken < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[position + taken]);
            const unsigned char low = taken == 1 ? lead.secondLow : 0x80;
            const unsigned char high = taken == 1 ? lead.secondHigh : 0xBF;
            // The offending byte is not consumed but examined again as a first byte, so E2 82 41
            // yields one U+FFFD and then "A".
            if (next < low || next > high)
                break;
            codePoint = (codePoint << 6) | (next & 0x3F);
            ++taken;
        }
        if (taken == lead.length) {
            PutCodePoint(out, codePoint);
        } else if (position + taken == bytes.size() && !last) {
            break;
        } else {
            PutCodePoint(out, kReplacementCharacter);
        }
        position += taken;
    }
    return position;
}

bool ConvertFileToUtf16le(const std::string &sourcePath, int targetFd) {
    const platform::UniqueFd source(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        return false;
    std::vector<char> block(kReadBlock);
    std::string pending;
    std::string converted(kUtf16leByteOrderMark);
    for (;;) {
        const ssize_t got = ReadSome(source.get(), block);
        if (got < 0)
            return false;
        pending.append(block.data(), static_cast<std::size_t>(got));
        const bool last = got == 0;
        pending.erase(0, AppendUtf16le(pending, last, converted));
        if (!WriteAll(targetFd, converted))
            return false;
        converted.clear();
        if (last)
            return true;
    }
}

}  // namespace tarn::render
