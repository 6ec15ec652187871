/*
 * Runs the share, folder and file table handlers on real table files: opening, record access, id
 * walks, path lookup and the replacement of a rewritten file table. Most cases compare the return
 * value and the exact log text as well. A file record holds only a folder id and a bare name, so a
 * path lookup goes from the file table to the folder handler that the file handler shares. A swap
 * needs a fixed order of calls: create the temporary table, fill and close it through its own
 * handler, then call UseTmpDB, which closes file.db, renames the temporary file over it and
 * reopens it.
 */
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tarnreport/tables.h>

#include "raw_table.h"
#include "record_equality.h"
#include "support/test_env.h"

namespace {

using tarn::test::TarnTest;
using Messages = std::vector<std::string>;

constexpr const char *kInvalid = "sanity check failed (invalid parameter)";

// Fields not set here keep the defaults of File, so two records made from the same arguments
// compare equal as a whole.
File MakeFile(uint32_t folderId, const std::string &name, uint64_t size = 0) {
    File file;
    file.folderId = folderId;
    file.name = name;
    file.size = size;
    return file;
}

// The name is the text after the last slash: "/data/x" gives "x" and "/data/x/" gives an empty
// name. Without a slash, rfind returns npos, and npos + 1 wraps to 0, so the whole path becomes
// the name.
Folder MakeFolder(const std::string &path) {
    Folder folder;
    folder.path = path;
    folder.name = path.substr(path.rfind('/') + 1);
    return folder;
}

bool Exists(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// Returns the ids in key order. Setting the cursor first restarts the walk, so a test can call
// this again after more puts.
std::vector<uint32_t> WalkFileIds(FileHandler &files) {
    std::vector<uint32_t> ids;
    files.SetCursor(DB_OPT_ASCENDING);
    uint32_t id = 0;
    File file;
    bool done = false;
    while (files.GetNext(id, file, done))
        ids.push_back(id);
    // GetNext returns false at the end of the table and on an error alike; done is true only for
    // the end, so this check keeps a broken walk from passing as a short one.
    EXPECT_TRUE(done);
    return ids;
}

class HandlersTest : public TarnTest {
  protected:
    std::string directory = root.make("run/2018-01-01_00-00-00");

    // mkdir fails on a folder that exists, so the assertion also proves that each test starts
    // without tables from another run.
    void SetUp() override { ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0); }

    // A scan database with folders and files written through writable handlers and closed.
    void CreateDatabase(const std::vector<std::pair<uint32_t, Folder>> &folders,
                        const std::vector<std::pair<uint32_t, File>> &files) {
        auto folderHandler = std::make_shared<FolderHandler>(directory, TARNBDB_OPEN_CREATE);
        FileHandler fileHandler(directory, folderHandler, TARNBDB_OPEN_CREATE);
        for (const auto &[id, folder] : folders)
            ASSERT_TRUE(folderHandler->Put(id, folder));
        for (const auto &[id, file] : files)
            ASSERT_TRUE(fileHandler.Put(id, file));
        // Closing commits the puts, so both tables are complete on disk before a test opens them
        // again read-only.
        ASSERT_TRUE(fileHandler.Close());
        ASSERT_TRUE(folderHandler->Close());
    }
};

// Even create mode makes only the table file, not its folder, and read mode makes neither. The
// read-only file handler reports folder.db although both tables are missing, because it opens that
// one first.
TEST_F(HandlersTest, ConstructorsThrowWhenTheirTableCannotBeOpened) {
    // The trailing slash stays in the expected messages as a double slash before the table name:
    // the handlers join the parts without tidying them.
    const std::string missing = directory + "/missing/";
    const struct {
        const char *what;
        // Wrapped in a function so that the constructor runs inside EXPECT_THROW and not while the
        // array is built.
        std::function<void()> construct;
        std::string message;
    } cases[] = {
        {"share", [&] { ShareHandler(missing, TARNBDB_OPEN_CREATE); },
         "open DB failed [" + missing + "/share.db]."},
        {"folder", [&] { FolderHandler(missing, TARNBDB_OPEN_READ); },
         "open DB failed [" + missing + "/folder.db]."},
        {"file", [&] { FileHandler(missing, nullptr, TARNBDB_OPEN_WRITE); },
         "open DB failed [" + missing + "/file.db]."},
        {"read-only file", [&] { FileHandler{missing}; },
         "open DB failed [" + missing + "/folder.db]."},
        {"read-only share of an empty folder", [&] { ShareHandler(directory, TARNBDB_OPEN_READ); },
         "open DB failed [" + directory + "/share.db]."},
    };
    for (const auto &c : cases) {
        log.clear();
        EXPECT_THROW(c.construct(), ERR_OPENDB) << c.what;
        EXPECT_EQ(log.messages(), Messages{c.message}) << c.what;
    }
}

TEST_F(HandlersTest, ReadOnlyFileHandlerOpensTheFolderTableFirst) {
    CreateDatabase({{12, MakeFolder("/data/x")}}, {{27, MakeFile(12, "a.txt")}});
    // Renamed rather than removed, because the second half needs the folder table back to get as
    // far as file.db.
    ASSERT_EQ(std::rename((directory + "/folder.db").c_str(), (directory + "/moved.db").c_str()),
              0);
    EXPECT_THROW(FileHandler{directory}, ERR_OPENDB);
    EXPECT_EQ(log.messages(), Messages{"open DB failed [" + directory + "/folder.db]."});

    ASSERT_EQ(std::rename((directory + "/moved.db").c_str(), (directory + "/folder.db").c_str()),
              0);
    ASSERT_EQ(std::remove((directory + "/file.db").c_str()), 0);
    log.clear();
    EXPECT_THROW(FileHandler{directory}, ERR_OPENDB);
    EXPECT_EQ(log.messages(), Messages{"open DB failed [" + directory + "/file.db]."});
}

TEST_F(HandlersTest, ReadOnlyFileHandlerReadsPathsAndRefusesWrites) {
    CreateDatabase({{12, MakeFolder("/data/x")}}, {{27, MakeFile(12, "a.txt", 5)}});
    FileHandler files(directory);
    std::string path;
    ASSERT_TRUE(files.GetFilePath(27, path));
    EXPECT_EQ(path, "/data/x/a.txt");
    File file;
    ASSERT_TRUE(files.Get(27, file));
    EXPECT_TRUE(file == MakeFile(12, "a.txt", 5));
    // The refused put logs the key filled to fifteen digits and the whole record: folder id 12
    // comes first and size 5 is printed last, as 5.0.
    EXPECT_FALSE(files.Put(28, file));
    EXPECT_EQ(log.messages(),
              Messages{"set DB failed [000000000000028, {\"a.txt\":[12,0,0,0,5.0]}]."});
    EXPECT_TRUE(files.Close());
    // The one-argument constructor made this folder handler itself, so the test can reach it only
    // through the file handler.
    EXPECT_TRUE(files.GetFolderHandler()->Close());
}

TEST_F(HandlersTest, HandlersForwardTheirRecordOperations) {
    ShareHandler shares(directory, TARNBDB_OPEN_CREATE);
    EXPECT_EQ(shares.CurrentShare().id, 0u);
    EXPECT_TRUE(shares.CurrentShare().name.empty());
    Share share;
    share.name = "photo";
    share.typeExtSums[FILE_TYPE_IMAGE]["jpg"] = {1, 2, 0, 0};
    ASSERT_TRUE(shares.Put(5, share));
    // Only the name changes here; the sums stay as they were stored under id 5, which is why the
    // comparison below can still use this object.
    share.name = "music";
    // Id 0 is an ordinary key: it must be stored and come up in walks like the others.
    ASSERT_TRUE(shares.Put(0, share));
    Share read;
    ASSERT_TRUE(shares.Get(5, read));
    EXPECT_EQ(read.name, "photo");
    EXPECT_TRUE(read.typeExtSums == share.typeExtSums);

    // The id walk hands out the keys only.
    std::vector<uint32_t> ids;
    shares.SetCursor(DB_OPT_DESCENDING);
    uint32_t id = 0;
    bool done = false;
    while (shares.GetNext(id, done))
        ids.push_back(id);
    EXPECT_TRUE(done);
    EXPECT_EQ(ids, (std::vector<uint32_t>{5, 0}));
    shares.SetCursor(DB_OPT_ASCENDING);
    // The walk above left done true, so it is reset before the cursor is used again.
    done = false;
    ASSERT_TRUE(shares.GetNext(id, read, done));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(read.name, "music");
    EXPECT_EQ(read.id, 0u);
    EXPECT_TRUE(shares.Close());

    FolderHandler folders(directory, TARNBDB_OPEN_CREATE);
    ASSERT_TRUE(folders.Put(3, MakeFolder("/d/a")));
    Folder folder;
    folders.SetCursor(DB_OPT_ASCENDING);
    done = false;
    ASSERT_TRUE(folders.GetNext(id, folder, done));
    EXPECT_EQ(id, 3u);
    EXPECT_TRUE(folder == MakeFolder("/d/a"));
    EXPECT_FALSE(folders.GetNext(id, folder, done));
    EXPECT_TRUE(done);
    EXPECT_TRUE(folders.Close());
    // Running into the end of a table is a normal result and must not be logged as an error.
    EXPECT_TRUE(log.messages().empty());
}

// The parts are joined as they stand: a folder path that ends in a slash gives two slashes, and an
// empty one gives a path that starts at the root. Quotes, line breaks and bytes beyond ASCII must
// come back from the tables unchanged.
TEST_F(HandlersTest, FilePathIsTheFolderPathSlashAndName) {
    const struct {
        std::string folderPath;
        std::string name;
        std::string path;
    } cases[] = {
        {"/data/x", "a.txt", "/data/x/a.txt"},
        {"/data/x/", "a.txt", "/data/x//a.txt"},
        {"", "a.txt", "/a.txt"},
        {"/data/x", "", "/data/x/"},
        {"/d/\xE6\x97\xA5 \"q\"", "line\nbreak", "/d/\xE6\x97\xA5 \"q\"/line\nbreak"},
    };
    auto folderHandler = std::make_shared<FolderHandler>(directory, TARNBDB_OPEN_CREATE);
    FileHandler files(directory, folderHandler, TARNBDB_OPEN_CREATE);
    uint32_t id = 0;
    for (const auto &c : cases) {
        ASSERT_TRUE(folderHandler->Put(id, MakeFolder(c.folderPath)));
        // The offset keeps file ids apart from folder ids: file 100 lies in folder 0, so a lookup
        // that mixed up the two would find no record.
        ASSERT_TRUE(files.Put(id + 100, MakeFile(id, c.name)));
        // The old text shows that a successful lookup replaces the string instead of appending to
        // it.
        std::string path = "unchanged";
        ASSERT_TRUE(files.GetFilePath(id + 100, path));
        EXPECT_EQ(path, c.path);
        ++id;
    }
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(files.Close());
    EXPECT_TRUE(folderHandler->Close());
}

TEST_F(HandlersTest, FilePathFailsForAMissingFileOrFolder) {
    auto folderHandler = std::make_shared<FolderHandler>(directory, TARNBDB_OPEN_CREATE);
    FileHandler files(directory, folderHandler, TARNBDB_OPEN_CREATE);
    ASSERT_TRUE(folderHandler->Put(12, MakeFolder("/data/x")));
    // Only folder 12 is stored, so file 27 is found but its folder 13 is not.
    ASSERT_TRUE(files.Put(27, MakeFile(13, "in an uncommitted folder")));
    const struct {
        uint32_t fileId;
        Messages messages;
    } cases[] = {
        {99, {"get key failed [000000000000099].", "failed to get file record [99]"}},
        {27,
         {"get key failed [000000000000013].", "get folder record failed [13]",
          "failed to get file path [27, 13]"}},
    };
    // Each layer adds its own message, innermost first. File 99 fails at the file record; file 27
    // gets past it and fails at the folder, so its messages name 13 before the pair 27, 13.
    for (const auto &c : cases) {
        log.clear();
        std::string path = "unchanged";
        EXPECT_FALSE(files.GetFilePath(c.fileId, path));
        EXPECT_EQ(path, "unchanged");
        EXPECT_EQ(log.messages(), c.messages);
    }
    log.clear();
    std::string path = "unchanged";
    EXPECT_FALSE(folderHandler->GetFolderPath(14, path));
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(log.messages(),
              (Messages{"get key failed [000000000000014].", "get folder record failed [14]"}));
    EXPECT_TRUE(files.Close());
    EXPECT_TRUE(folderHandler->Close());
}

// Adds an open, writable file table with records 1, 2 and 3, whose size equals their id. The puts
// are still uncommitted when a test starts, which the failing close below depends on.
class FileSwapTest : public HandlersTest {
  protected:
    void SetUp() override {
        // Must come first: it creates the directory in which the handlers open their tables.
        HandlersTest::SetUp();
        folderHandler = std::make_shared<FolderHandler>(directory, TARNBDB_OPEN_CREATE);
        files = std::make_unique<FileHandler>(directory, folderHandler, TARNBDB_OPEN_CREATE);
        for (uint32_t id : {1u, 2u, 3u})
            ASSERT_TRUE(files->Put(id, MakeFile(0, "old", id)));
    }
    void TearDown() override {
        // Several tests have closed the handler by now; a repeated close must give the same answer
        // as the first.
        EXPECT_EQ(files->Close(), closesCleanly);
        EXPECT_TRUE(folderHandler->Close());
    }

    // Expects every record operation to fail as on a handler without a table.
    void ExpectNoTable() {
        log.clear();
        File file;
        uint32_t id = 0;
        bool done = false;
        EXPECT_FALSE(files->Put(1, file));
        EXPECT_FALSE(files->Get(1, file));
        files->SetCursor(DB_OPT_ASCENDING);
        EXPECT_FALSE(files->GetNext(id, file, done));
        // A missing table must not look like the end of a walk, or a caller would take it for an
        // empty table.
        EXPECT_FALSE(done);
        EXPECT_EQ(log.messages(), Messages(3, kInvalid));
        EXPECT_EQ(files->Close(), closesCleanly);
    }

    bool closesCleanly = true;  // false once the file table lost writes
    // Lies beside file.db, so the swap can be a plain rename, which works only within one file
    // system.
    std::string temporaryPath = directory + "/.tmpfile.db";
    std::shared_ptr<FolderHandler> folderHandler;
    std::unique_ptr<FileHandler> files;
};

TEST_F(FileSwapTest, SwapShowsExactlyTheTemporaryTablesRecords) {
    TARNBDB *handle = nullptr;
    ASSERT_TRUE(files->CreateTmpDB(handle));
    ASSERT_NE(handle, nullptr);
    DBHandler<unsigned int, File> temporary(handle);
    ASSERT_TRUE(temporary.put(2, MakeFile(0, "kept", 2)));
    ASSERT_TRUE(temporary.put(5, MakeFile(0, "new", 5)));
    // The records must be on disk before the swap renames the file under them.
    ASSERT_TRUE(temporary.close());

    ASSERT_TRUE(files->UseTmpDB());
    // Records 1 and 3 existed only in the old table and are gone, 5 is new, and 2 now carries the
    // temporary table's content.
    EXPECT_EQ(WalkFileIds(*files), (std::vector<uint32_t>{2, 5}));
    File file;
    ASSERT_TRUE(files->Get(2, file));
    EXPECT_TRUE(file == MakeFile(0, "kept", 2));
    EXPECT_FALSE(Exists(temporaryPath));
    // Reopened for writing.
    ASSERT_TRUE(files->Put(6, MakeFile(0, "after", 6)));
    EXPECT_EQ(WalkFileIds(*files), (std::vector<uint32_t>{2, 5, 6}));
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(FileSwapTest, TemporaryTableKeepsRecordsOfAnEarlierRewrite) {
    TARNBDB *handle = nullptr;
    ASSERT_TRUE(files->CreateTmpDB(handle));
    DBHandler<unsigned int, File> first(handle);
    ASSERT_TRUE(first.put(9, MakeFile(0, "left over")));
    ASSERT_TRUE(first.close());

    // The second call opens the existing temporary file without emptying it, so record 9 from the
    // first rewrite ends up in the swapped table next to record 2.
    ASSERT_TRUE(files->CreateTmpDB(handle));
    DBHandler<unsigned int, File> second(handle);
    ASSERT_TRUE(second.put(2, MakeFile(0, "kept", 2)));
    ASSERT_TRUE(second.close());
    ASSERT_TRUE(files->UseTmpDB());
    EXPECT_EQ(WalkFileIds(*files), (std::vector<uint32_t>{2, 9}));
}

TEST_F(FileSwapTest, TemporaryTableThatCannotBeOpenedGivesNoHandle) {
    // The open tables stay usable while their directory has moved away.
    const std::string moved = directory + ".moved";
    ASSERT_EQ(std::rename(directory.c_str(), moved.c_str()), 0);
    // Starts as a non-null value, so the null check below proves that the failed call itself
    // cleared it.
    TARNBDB *handle = reinterpret_cast<TARNBDB *>(&handle);
    EXPECT_FALSE(files->CreateTmpDB(handle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(log.messages(), Messages{"open DB failed [" + temporaryPath + "]."});
    ASSERT_EQ(std::rename(moved.c_str(), directory.c_str()), 0);
}

TEST_F(FileSwapTest, FailedRenameLeavesTheOldFileAndNoTable) {
    // No temporary table was created, so the rename has nothing to move. The old table is already
    // closed by then, which committed its three puts: the reopened handler finds 1, 2 and 3.
    EXPECT_FALSE(files->UseTmpDB());
    EXPECT_EQ(log.messages(), Messages{"rename failed [" + temporaryPath + "]."});
    ExpectNoTable();

    FileHandler reopened(directory, folderHandler, TARNBDB_OPEN_READ);
    EXPECT_EQ(WalkFileIds(reopened), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(reopened.Close());
}

TEST_F(FileSwapTest, FailedReopenLeavesNoTable) {
    // These 16 bytes are renamed over file.db before the reopen rejects them, so the messages name
    // file.db and the old records are gone.
    tarn::test::WriteFile(temporaryPath, "not a table file");
    EXPECT_FALSE(files->UseTmpDB());
    EXPECT_EQ(log.messages(), (Messages{"table file damaged [" + directory +
                                            "/file.db]: 16 bytes, too short for a meta page",
                                        "open DB failed [" + directory + "/file.db]"}));
    ExpectNoTable();
}

TEST_F(FileSwapTest, FailedCloseStopsTheSwap) {
    TARNBDB *handle = nullptr;
    ASSERT_TRUE(files->CreateTmpDB(handle));
    // An empty but valid temporary table is in place, so a rename could succeed; only the failed
    // close can stop the swap.
    ASSERT_EQ(TLIBCBdbClose(handle), 0);
    {
        // The close commits the three puts of the fixture, which no longer fit.
        tarn::test::FileSizeLimit limit(4096);
        EXPECT_FALSE(files->UseTmpDB());
    }
    EXPECT_EQ(log.messages(),
              (Messages{"close db failed.", "close DB failed [" + directory + "]"}));
    // The file is still under its temporary name, so the rename was never reached.
    EXPECT_TRUE(Exists(temporaryPath));
    // The puts the failed close lost keep every later close failing: the run must not end
    // as if file.db were whole.
    closesCleanly = false;
    ExpectNoTable();
}

}  // namespace
