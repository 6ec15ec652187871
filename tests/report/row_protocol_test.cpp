// What every row reader does with a call it cannot serve: no open database, no row, no end.
#include <cstring>
#include <string>

#include "report/report_fixture.h"

namespace tarn::test {
namespace {

class RowProtocolTest : public ReportTest {
  protected:
    struct NamedReader {
        const char *name;
        int fields;
        Reader read;
    };
    // The list reader appears twice because its type argument selects which list it reads. Each
    // row size is paired with its own reader, since ExpectRefused sizes the row from the fields
    // value.
    const std::vector<NamedReader> readers = {
        {"share", SHARE_REPORT_ROW_FIELDS, ShareRows()},
        {"list 0", LIST_REPORT_ROW_FIELDS, ListRows(0)},
        {"list 1", LIST_REPORT_ROW_FIELDS, ListRows(1)},
        {"dup", DUP_REPORT_ROW_FIELDS, DupRows()},
        {"file type", FILE_TYPE_REPORT_ROW_FIELDS, FileTypeRows(1, 0)},
        {"owner", FILE_OWNER_REPORT_ROW_FIELDS, OwnerRows()},
    };

    // Each reader refuses the call with "check sanity failed" and -1, leaving the row's
    // fields and end as they were.
    void ExpectRefused(bool nullRow, bool nullEnd) {
        for (const NamedReader &reader : readers) {
            // Fields start as heap strings rather than NULLs, so a reader that freed, cleared or
            // replaced one before its checks would show up in the comparisons below.
            std::vector<char *> row(static_cast<size_t>(reader.fields));
            for (char *&field : row)
                field = ::strdup("kept");
            // This copies the pointers, so the comparison also notices a field swapped for another
            // string with the same text.
            const std::vector<char *> before = row;
            int end = kEndUnset;
            log.clear();
            for (const int first : {1, 0}) {
                EXPECT_EQ(
                    reader.read(first, nullRow ? nullptr : row.data(), nullEnd ? nullptr : &end),
                    -1)
                    << reader.name;
            }
            EXPECT_EQ(log.messages(), (Messages{"check sanity failed", "check sanity failed"}))
                << reader.name;
            EXPECT_EQ(row, before) << reader.name;
            EXPECT_EQ(RowOf(row.data(), reader.fields),
                      Row(static_cast<size_t>(reader.fields), "kept"))
                << reader.name;
            EXPECT_EQ(end, kEndUnset) << reader.name;
            for (char *field : row)
                std::free(field);
        }
    }
};

TEST_F(RowProtocolTest, ReadersBeforeDBInitRefuseTheCall) {
    // The handlers are globals that an earlier test in the same process may have left set, so they
    // are dropped here to get the state before DBInit.
    folderHandler.reset();
    fileHandler.reset();
    dupHandler.reset();
    shareHandler.reset();
    sizeMap.reset();
    mtimeMap.reset();
    atimeMap.reset();
    ExpectRefused(false, false);
}

TEST_F(RowProtocolTest, NullRowOrEndIsRefused) {
    BuildShares();
    Reopen();
    // The database is open and filled, so the missing argument is the one reason left for a
    // refusal. The two runs pass one null each, which tests both checks separately.
    ExpectRefused(true, false);
    ExpectRefused(false, true);
}

}  // namespace
}  // namespace tarn::test
