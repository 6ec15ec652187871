// Reading passes of the row readers, and a small scan database built through the collection
// functions for them to read: three shares, one of them without files, several owners across
// shares, equal sizes and modification times, flagged files and files of zero bytes.
#ifndef TARN_TESTS_REPORT_REPORT_FIXTURE_H
#define TARN_TESTS_REPORT_REPORT_FIXTURE_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tarnreport/collection.h>
#include <tarnreport/options.h>
#include <tarnreport/report_rows.h>

#include "scan/scan_fixture.h"
#include "support/test_env.h"

namespace tarn::test {

// A row's fields as texts; a NULL field reads "<null>".
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
using Messages = std::vector<std::string>;

constexpr const char *kNull = "<null>";
// What end holds before a reader writes it.
constexpr int kEndUnset = 7;

// One reader call over a row of `fields` texts.
using Reader = std::function<int(int first, char **row, int *end)>;

// The rows of one pass, the end flag after its last call, and whether the row held only NULLs
// then, as the protocol promises.
struct Pass {
    Rows rows;
    int end = kEndUnset;
    bool rowReleased = true;
};

inline Row RowOf(char **row, int fields) {
    Row texts;
    for (int i = 0; i < fields; ++i)
        texts.emplace_back(row[i] != nullptr ? row[i] : kNull);
    return texts;
}

// Keeps a reader's row between calls and frees what a failed call left in it.
class RowBuffer {
  public:
    explicit RowBuffer(int fields) : fields_(fields), row_(static_cast<size_t>(fields), nullptr) {}
    ~RowBuffer() {
        for (char *field : row_)
            std::free(field);
    }
    RowBuffer(const RowBuffer &) = delete;
    RowBuffer &operator=(const RowBuffer &) = delete;

    char **data() { return row_.data(); }
    Row texts() { return RowOf(row_.data(), fields_); }
    bool released() const {
        for (const char *field : row_) {
            if (field != nullptr)
                return false;
        }
        return true;
    }

  private:
    int fields_;
    std::vector<char *> row_;
};

// Calls the reader with `first` set, then without it, until it returns -1 (at most `limit`
// rows).
inline Pass ReadPass(int fields, const Reader &read, size_t limit = 100000) {
    RowBuffer row(fields);
    Pass pass;
    int first = 1;
    while (pass.rows.size() < limit && read(first, row.data(), &pass.end) == 0) {
        pass.rows.push_back(row.texts());
        first = 0;
    }
    pass.rowReleased = row.released();
    return pass;
}

inline Reader ShareRows() {
    return [](int first, char **row, int *end) { return SeqGetShareReportData(first, row, end); };
}
inline Reader ListRows(int type) {
    return [type](int first, char **row, int *end) {
        return SeqGetListReportData(first, type, row, end);
    };
}
inline Reader DupRows() {
    return [](int first, char **row, int *end) {
        return SeqGetDupFileListReportData(first, row, end);
    };
}
inline Reader FileTypeRows(int allOwners, uint32_t uid) {
    return [allOwners, uid](int first, char **row, int *end) {
        return SeqGetFileTypeListByOwner(first, row, end, allOwners, uid);
    };
}
inline Reader OwnerRows() {
    return [](int first, char **row, int *end) { return SeqGetFileOwnerData(first, row, end); };
}

constexpr const char *kImage = "reportUI_file_type_image";
constexpr const char *kVideo = "reportUI_file_type_video";
constexpr const char *kDocument = "reportUI_file_type_document";
constexpr const char *kWeb = "reportUI_file_type_web";
constexpr const char *kIso = "reportUI_file_type_iso";
constexpr const char *kZip = "reportUI_file_type_zip";

// Modification times of the fixture's files.
constexpr int64_t kOld = 1262304000;     // 2010
constexpr int64_t kMiddle = 1420070400;  // 2015
constexpr int64_t kNew = 1577836800;     // 2020

// A test with its own scan database, closed at the end; the options are restored.
class ReportTest : public TarnTest {
  protected:
    ReportTest() : directory(root.path() + "/run") {
        std::filesystem::create_directories(directory);
    }
    ~ReportTest() override {
        DBClose();
        blFindDup = savedFindDup;
        classifier = savedClassifier;
    }

    void Create() {
        blFindDup = false;
        ASSERT_EQ(DBInit(nullptr, TARNBDB_OPEN_CREATE, directory.c_str()), 0);
    }

    // Closes the database built and opens it read-only, as the report generator does.
    void Reopen() {
        ASSERT_EQ(DBClose(), 0);
        ASSERT_EQ(DBInit(nullptr, TARNBDB_OPEN_READ, directory.c_str()), 0);
    }

    static uint32_t StartShare(const std::string &name) {
        const std::string path = "/volume1/" + name;
        const uint32_t id = InsertFolder(FolderInfo(path, name, 0, 1));
        NewShare(id, name.c_str());
        return id;
    }

    static uint32_t AddFolder(const std::string &path, uint32_t parent) {
        const std::string name = path.substr(path.rfind('/') + 1);
        return InsertFolder(FolderInfo(path, name, parent, 0));
    }

    // Inserts the file; its id.
    static uint32_t Insert(FileEntry file) {
        const uint32_t id = fileIdx;
        EXPECT_EQ(InsertFile(file.info()), 0) << file.name;
        return id;
    }

    static void EndShare(uint32_t rootId) {
        EXPECT_EQ(CommitFolder(rootId), 0);
        EXPECT_EQ(CommitShare(), 0);
    }

    // photo: index.html (web, 512, uid 1000) in its root; in 2018: a.jpg (image, 2000, 1026,
    // flagged), b.jpg (image, 2000, 1026) and c.mp4 (video, 90000, 1024).
    // empty: no files.
    // docs: d.pdf (document, 3000, 1026), e.txt (document, 0, 1026), f.iso (iso, 0, 1026),
    // z.zip (zip, 100, 1000, flagged).
    void BuildShares() {
        Create();
        photo = StartShare("photo");
        ids["index.html"] = Insert(
            FileEntry("index.html").Type(kWeb).Size(512).Uid(1000).Mtime(kMiddle).In(photo, photo));
        const uint32_t year = AddFolder("/volume1/photo/2018", photo);
        ids["a.jpg"] =
            Insert(FileEntry("a.jpg").Type(kImage).Size(2000).Uid(1026).Mtime(kNew).Flagged().In(
                year, photo));
        ids["b.jpg"] = Insert(
            FileEntry("b.jpg").Type(kImage).Size(2000).Uid(1026).Mtime(kNew).In(year, photo));
        ids["c.mp4"] = Insert(
            FileEntry("c.mp4").Type(kVideo).Size(90000).Uid(1024).Mtime(kOld).In(year, photo));
        EXPECT_EQ(CommitFolder(year), 0);
        EndShare(photo);

        empty = StartShare("empty");
        EndShare(empty);

        docs = StartShare("docs");
        ids["d.pdf"] = Insert(FileEntry("d.pdf")
                                  .Type(kDocument)
                                  .Size(3000)
                                  .Uid(1026)
                                  .Mtime(kMiddle + 1)
                                  .In(docs, docs));
        ids["e.txt"] = Insert(
            FileEntry("e.txt").Type(kDocument).Size(0).Uid(1026).Mtime(kOld + 1).In(docs, docs));
        ids["f.iso"] =
            Insert(FileEntry("f.iso").Type(kIso).Size(0).Uid(1026).Mtime(kOld + 2).In(docs, docs));
        ids["z.zip"] =
            Insert(FileEntry("z.zip").Type(kZip).Size(100).Uid(1000).Mtime(kNew + 1).Flagged().In(
                docs, docs));
        EndShare(docs);
    }

    std::string directory;
    uint32_t photo = 0;
    uint32_t empty = 0;
    uint32_t docs = 0;
    std::map<std::string, uint32_t> ids;
    const bool savedFindDup = blFindDup;
    const Classifier savedClassifier = classifier;
};

}  // namespace tarn::test

#endif
