// Pieces shared by the stored JSON texts of the share, folder and file records: how numbers,
// texts, owner ids and sum arrays are written and read. The texts are read back by other
// processes at other times: do not change how anything here is written.
#ifndef TARN_SCAN_RECORD_JSON_H
#define TARN_SCAN_RECORD_JSON_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <tarnreport/records.h>

namespace tarn::scan {

// Compact writer: no whitespace, the quotation mark, the backslash and bytes below 0x20
// escaped, everything else (UTF-8 included) written unchanged.
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Texts are written up to their first NUL byte.
void WriteText(JsonWriter &writer, const std::string &text);
void WriteMemberName(JsonWriter &writer, const std::string &name);
// Owner ids as member names: "1026".
void WriteUidName(JsonWriter &writer, uint32_t uid);
// Kind U32: the low 32 bits, as an unsigned integer (a negative time keeps its two's
// complement low 32 bits).
void WriteU32(JsonWriter &writer, uint64_t value);
// Kind D: the number as a double in its shortest form, ".0" on integral values below 10^21
// ("4096.0"); above 2^53 the nearest double.
void WriteD(JsonWriter &writer, uint64_t value);
// size (D), flaggedSize (D), count (U32), flaggedCount (U32): not the in-memory order.
void WriteSumArray(JsonWriter &writer, const FolderSum &sum);

// The same texts appended straight to a string, byte for byte what the writer above gives:
// the per-file records are written without the writer's stack and buffer.
void AppendText(std::string &out, const char *text);
inline void AppendText(std::string &out, const std::string &text) {
    AppendText(out, text.c_str());
}
void AppendU32(std::string &out, uint64_t value);
void AppendD(std::string &out, uint64_t value);
void AppendSumArray(std::string &out, const FolderSum &sum);

// A parsed record whose values and parse stack start in room of its own: a walk decodes its
// records without taking heap memory for each (RapidJSON's own pool starts at 64 KiB).
class RecordDocument {
  public:
    using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                                                rapidjson::MemoryPoolAllocator<>>;

    RecordDocument()
        : values_(valueRoom_, sizeof valueRoom_),
          stack_(stackRoom_, sizeof stackRoom_),
          document_(&values_, sizeof stackRoom_ / 2, &stack_) {}
    RecordDocument(const RecordDocument &) = delete;
    RecordDocument &operator=(const RecordDocument &) = delete;

    Document &get() { return document_; }

  private:
    char valueRoom_[4096];
    char stackRoom_[2048];
    rapidjson::MemoryPoolAllocator<> values_;
    rapidjson::MemoryPoolAllocator<> stack_;
    Document document_;
};

// Parses at most length bytes (a NUL ends the text earlier). Numbers are read with full
// precision so that every D value reads back as the double that was written. False on a
// parse error, and for a number of more than 24 digits or 20 significant ones, or scaled beyond
// 10^22 or 10^-22, which
// the writer never writes and the full-precision parser of RapidJSON 1.1 cannot read safely.
[[nodiscard]] bool ParseRecordJson(const char *text, std::size_t length, RecordDocument &document);

// The first steps of every record reader: a missing or empty text is an invalid parameter, and
// a text that does not parse is refused with parseMessage, whose "%s" gets the stored text.
// False after logging.
[[nodiscard]] bool ParseStoredRecord(const char *text, std::size_t length, const char *parseMessage,
                                     RecordDocument &document);

// Logs "illegal field (wrong format) [%s]" with the stored text, for a text that parses but
// does not hold the record; false.
[[nodiscard]] bool RefuseIllegalField(const char *text, std::size_t length);

// A record reader: parses the stored text and reads the record from the document with
// read(document, record), which is false for a record that does not fit. False after logging.
template <typename Record, typename Read>
[[nodiscard]] bool DecodeStoredRecord(const char *text, std::size_t length,
                                      const char *parseMessage, Read &&read, Record &record) {
    RecordDocument document;
    if (!ParseStoredRecord(text, length, parseMessage, document))
        return false;
    return read(document.get(), record) || RefuseIllegalField(text, length);
}

// Kind U32 on reading: an integer in [0, 2^32); fractions, exponents and signs do not fit.
[[nodiscard]] inline bool IsU32(const rapidjson::Value &value) {
    return value.IsUint();
}
// Kind D on reading: any number of at least 0, fraction dropped; values of 2^64 and more
// (written for counters within 1024 of 2^64) give 2^64 - 1. False for anything else.
[[nodiscard]] bool ReadD(const rapidjson::Value &value, uint64_t &out);

enum class SumArrayLength { kExactlyFour, kAtLeastFour };
// A sum array of the stored order; with kAtLeastFour further elements are ignored. False,
// with sum partly set, when the shape or a kind does not fit.
[[nodiscard]] bool ReadSumArray(const rapidjson::Value &value, SumArrayLength length,
                                FolderSum &sum);

// An owner id from its member name as strtol reads it in base 10, cut to 32 bits; a name
// without leading digits gives 0.
uint32_t UidFromMemberName(const rapidjson::Value &name);

// The whole text of a member name or string value, embedded NULs included.
inline std::string StringOf(const rapidjson::Value &value) {
    return std::string(value.GetString(), value.GetStringLength());
}

}  // namespace tarn::scan

#endif
