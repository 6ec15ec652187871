// Scan databases built through the exported collection functions, checked by reading their
// tables back.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tarnreport/collection.h>
#include <tarnreport/options.h>
#include <tarnreport/prepared_file.h>

#include "dup/candidate_key.h"
#include "scan/scan_fixture.h"
#include "scan/table_faults.h"
#include "support/test_env.h"

namespace tarn::test {
namespace {

using Ids = std::list<uint32_t>;
using Messages = std::vector<std::string>;

// The counters as the library was loaded, before any test ran.
const uint32_t folderIdxAtLoad = folderIdx;
const uint32_t fileIdxAtLoad = fileIdx;

constexpr int kCreate = 0x42;

// Gives each test a directory for its tables and puts back the process-wide state the collection
// functions work on. The usual course of a test is DBInit, StartShare, Insert, CommitFolder from
// the deepest folder up, CommitShare and DBClose; after that the tables are read back from the
// directory. The id counters folderIdx and fileIdx are not reset, so tests compare ids with values
// taken at run time and not with constants.
class CollectionTest : public TarnTest {
  protected:
    CollectionTest() : directory(MakeDirectory("run")) {}

    // Every test leaves the process-wide database closed and the options as it found them.
    ~CollectionTest() override {
        DBClose();
        blFindDup = savedFindDup;
        classifier = savedClassifier;
    }

    std::string MakeDirectory(const std::string &name) const {
        const std::string path = root.path() + "/" + name;
        std::filesystem::create_directories(path);
        return path;
    }

    // A share root, inserted and started; its id.
    static uint32_t StartShare(const std::string &path, const std::string &name) {
        // The parent 77 must not turn up in the table: the last argument marks a share root, and a
        // root is stored with its own id as parent. Sub-folders pass 0 there and a real parent id.
        const uint32_t id = InsertFolder(FolderInfo(path, name, 77, 1));
        NewShare(id, name.c_str());
        return id;
    }

    // Inserts the file; the id it was stored under, or fails the test.
    static uint32_t Insert(FileEntry file) {
        // The counter holds the id the next file gets, and a successful InsertFile moves it on, so
        // it has to be read before the call.
        const uint32_t id = fileIdx;
        EXPECT_EQ(InsertFile(file.info()), 0) << file.name;
        return id;
    }

    std::string directory;
    // Both options are read while the fixture is built, before a test body can change them, and
    // the destructor writes them back.
    const bool savedFindDup = blFindDup;
    const Classifier savedClassifier = classifier;
};

// ---- a small tree of shares, fed depth first, against sums computed from the fixture ----

struct TreeFolder {
    std::string name;
    int parent;  // index of the parent in the share's folders; -1 for the root
    std::vector<FileEntry> files;
};

// A share as the test knows it, from which both the feeding calls and the expected records are
// made. The root must have index 0, since FeedFolder gives that index the id of the share; the id
// vectors run parallel to the folders and are sized by FeedShare.
struct TreeShare {
    std::string name;
    std::vector<TreeFolder> folders;  // the root first
    std::vector<uint32_t> folderIds;  // assigned while fed
    std::vector<std::vector<uint32_t>> fileIds;

    // Finds the direct sub-folders by scanning for the parent index. They come in index order,
    // which is the order FeedFolder inserts them in, and so the order expected in the stored list
    // of sub-folders.
    std::vector<int> children(int index) const {
        std::vector<int> found;
        for (int i = 0; i < static_cast<int>(folders.size()); ++i) {
            if (folders[i].parent == index)
                found.push_back(i);
        }
        return found;
    }

    std::string path(int index) const {
        const TreeFolder &folder = folders[index];
        // The path is built from the root down by following the parents: raw in photo has parent 1
        // (2018), which has parent 0, and gives /volume1/photo/2018/raw. The root takes the name
        // of the share.
        return folder.parent < 0 ? "/volume1/" + name : path(folder.parent) + "/" + folder.name;
    }
};

constexpr const char *kOther = "reportUI_file_type_other";
constexpr const char *kExe = "reportUI_file_type_exe";
constexpr const char *kImage = "reportUI_file_type_image";
constexpr const char *kVideo = "reportUI_file_type_video";
constexpr const char *kDocument = "reportUI_file_type_document";
constexpr const char *kAudio = "reportUI_file_type_audio";
constexpr const char *kWeb = "reportUI_file_type_web";
constexpr const char *kIso = "reportUI_file_type_iso";
constexpr const char *kZip = "reportUI_file_type_zip";

int TypeIndex(const std::string &key) {
    // The position of a key is the index of its type in the stored sums of a share, so the order
    // here must match the library's: image has to be 2 and zip 8.
    const std::array<const char *, 9> keys = {kOther, kExe, kImage, kVideo, kDocument,
                                              kAudio, kWeb, kIso,   kZip};
    for (int i = 0; i < 9; ++i) {
        if (key == keys[i])
            return i;
    }
    // An unknown or missing key counts as index 0, the slot of the other files. In the fixture
    // this takes in weird.bin with its bogus type.
    return 0;
}

std::vector<TreeShare> FixtureShares() {
    const int64_t day = 86400;
    std::vector<TreeShare> shares(3);
    shares[0].name = "photo";
    // The tree of photo brings together files on three levels, owners who recur in several
    // folders, flagged files, a size beyond 32 bits, a type key that does not exist and a folder
    // without files. The file c has no extension and f. an empty one; both are expected under the
    // empty extension.
    shares[0].folders = {
        {"photo", -1, {FileEntry("index.html").Ext("html").Type(kWeb).Size(512).Uid(1000)}},
        {"2018", 0, {FileEntry("a.JPG").Ext("jpg").Type(kImage).Size(2348544).Uid(1026).Flagged()}},
        {"raw",
         1,
         {FileEntry("b.cr2").Ext("cr2").Type(kImage).Size(25000000).Uid(1026).Mtime(1514764800 +
                                                                                    day),
          FileEntry("c").Type(kOther).Size(17).Uid(1000)}},
        {"jpeg",
         1,
         {FileEntry("d.jpg").Ext("jpg").Type(kImage).Size(300000).Uid(1026),
          FileEntry("e.jpg").Ext("jpg").Type(kImage).Size(400000).Uid(1001).Flagged(),
          FileEntry("f.").Ext("").Type(kOther).Size(3).Uid(1001)}},
        {"2019",
         0,
         {FileEntry("movie.mp4")
              .Ext("mp4")
              .Type(kVideo)
              .Size(5000000000ull)
              .Uid(1000)
              .Atime(1514851200 - 400 * day),
          FileEntry("weird.bin").Ext("bin").Type("reportUI_file_type_bogus").Size(99).Uid(0)}},
        {"empty", 4, {}},
    };
    // All files below the root.
    shares[1].name = "docs";
    shares[1].folders = {
        {"docs", -1, {}},
        {"x",
         0,
         {FileEntry("r.pdf").Ext("pdf").Type(kDocument).Size(70000).Uid(1000),
          FileEntry("s.zip").Ext("zip").Type(kZip).Size(0).Uid(1001).Flagged()}},
        {"y",
         1,
         {FileEntry("t.iso").Ext("iso").Type(kIso).Size(700000000).Uid(1026),
          FileEntry("u.exe").Ext("exe").Type(kExe).Size(1200).Uid(1000),
          FileEntry("v.mp3").Ext("mp3").Type(kAudio).Size(4000000).Uid(1001).Flagged(),
          FileEntry("w").Type(kOther).Size(8).Uid(1001)}},
        {"z", 0, {FileEntry("\"quoted\"\nname").Ext("txt").Type(kDocument).Size(12).Uid(1000)}},
    };
    // A share without files still has to leave a root folder and a share record, with sums of zero
    // and no owners.
    shares[2].name = "nothing";
    shares[2].folders = {{"nothing", -1, {}}};
    return shares;
}

// Feeds one folder depth first: the folder, its files, its sub-folders, and its commit last. The
// sub-folders are thus committed before their parent, whose stored sums have to include theirs.
void FeedFolder(TreeShare &share, int index, uint32_t shareId) {
    TreeFolder &folder = share.folders[index];
    uint32_t id = shareId;
    // FeedShare has inserted the root already, since NewShare needs its id; inserting it here
    // again would give it a second id.
    if (index != 0) {
        const std::string path = share.path(index);
        id = InsertFolder(FolderInfo(path, folder.name, share.folderIds[folder.parent], 0));
    }
    // The id has to be noted before the recursion below, where the sub-folders look it up as their
    // parent.
    share.folderIds[index] = id;
    for (FileEntry &file : folder.files) {
        file.In(id, shareId);
        // The id is noted before the insertion, which moves the counter on.
        share.fileIds[index].push_back(fileIdx);
        ASSERT_EQ(InsertFile(file.info()), 0) << file.name;
    }
    for (int child : share.children(index))
        FeedFolder(share, child, shareId);
    ASSERT_EQ(CommitFolder(id), 0) << share.path(index);
}

void FeedShare(TreeShare &share) {
    // The ids of an earlier feed are dropped and both vectors get one slot per folder, as
    // FeedFolder writes them by index.
    share.folderIds.assign(share.folders.size(), 0);
    share.fileIds.assign(share.folders.size(), {});
    const std::string rootPath = share.path(0);
    // The root folder comes first because its id is also the id of the share. CommitShare closes
    // the share after FeedFolder has committed the folders, the root last.
    const uint32_t rootId = InsertFolder(FolderInfo(rootPath, share.name, 77, 1));
    NewShare(rootId, share.name.c_str());
    FeedFolder(share, 0, rootId);
    ASSERT_EQ(CommitShare(), 0);
}

struct Expected {
    SumTuple sum{};
    std::map<uint32_t, SumTuple> owners;
};

// Computes the totals of a subtree from the fixture alone, to check the library's sums
// independently. For 2018 in photo it adds a.JPG, the two files of raw and the three of jpeg: 6
// files with 28048564 bytes, of which 2 flagged with 2748544 bytes.
Expected Subtree(const TreeShare &share, int index) {
    Expected expected;
    for (const FileEntry &file : share.folders[index].files) {
        Add(expected.sum, SumOf(file));
        // An owner seen for the first time starts from a zero tuple, so owners without files in
        // the subtree have no entry, and the stored map must not have one either.
        Add(expected.owners[file.uid], SumOf(file));
    }
    for (int child : share.children(index)) {
        const Expected below = Subtree(share, child);
        Add(expected.sum, below.sum);
        for (const auto &[uid, sum] : below.owners)
            Add(expected.owners[uid], sum);
    }
    return expected;
}

TEST_F(CollectionTest, DatabaseOfATreeHoldsTheTotalsOfEverySubtree) {
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    std::vector<TreeShare> shares = FixtureShares();
    for (TreeShare &share : shares) {
        FeedShare(share);
        // A failed ASSERT inside a helper leaves just that helper, so the test has to ask for it
        // and stop, or it would read a half-fed database.
        ASSERT_FALSE(HasFatalFailure());
    }
    // A folder counts as open from its insertion to its commit. A number left here would mean that
    // a commit did not release its folder.
    EXPECT_EQ(folderHandler->OpenFolderCount(), 0u);
    ASSERT_EQ(DBClose(), 0);
    EXPECT_TRUE(log.messages().empty()) << log.messages()[0];

    const auto folders = ReadFolders(directory);
    const auto files = ReadFiles(directory);
    const auto storedShares = ReadShares(directory);
    size_t folderCount = 0;
    size_t fileCount = 0;
    for (const TreeShare &share : shares) {
        SCOPED_TRACE(share.name);
        const uint32_t shareId = share.folderIds[0];
        for (int i = 0; i < static_cast<int>(share.folders.size()); ++i) {
            SCOPED_TRACE(share.path(i));
            ++folderCount;
            // A record that is missing makes at() throw, which fails the test. Records too many
            // are found by the counts at the end.
            const Folder &stored = folders.at(share.folderIds[i]);
            const Expected expected = Subtree(share, i);
            EXPECT_EQ(stored.name, share.folders[i].name);
            EXPECT_EQ(stored.path, share.path(i));
            // The root names itself as parent; the others name the folder they were fed under.
            EXPECT_EQ(stored.parentId, i == 0 ? shareId : share.folderIds[share.folders[i].parent]);
            EXPECT_EQ(Sum(stored.sum), expected.sum);
            EXPECT_EQ(OwnerSums(stored), expected.owners);
            Ids children;
            for (int child : share.children(i))
                children.push_back(share.folderIds[child]);
            EXPECT_EQ(stored.subFolders, children);
            for (size_t f = 0; f < share.folders[i].files.size(); ++f) {
                ++fileCount;
                const FileEntry &entry = share.folders[i].files[f];
                const File &file = files.at(share.fileIds[i][f]);
                EXPECT_EQ(file.name, entry.name);
                EXPECT_EQ(file.folderId, share.folderIds[i]);
                EXPECT_EQ(file.shareId, shareId);
                EXPECT_EQ(file.size, entry.size);
                EXPECT_EQ(file.mtime, entry.mtime);
                EXPECT_EQ(file.atime, entry.atime);
            }
        }

        std::map<uint32_t, std::array<SumTuple, 9>> ownerTypes;
        std::array<std::map<std::string, SumTuple>, 9> typeExts;
        for (const TreeFolder &folder : share.folders) {
            for (const FileEntry &file : folder.files) {
                // A file without a type falls to index 0, and one without an extension is counted
                // under the empty text, together with those whose extension is empty.
                const int type = TypeIndex(file.type.value_or(""));
                Add(ownerTypes[file.uid][type], SumOf(file));
                Add(typeExts[type][file.ext.value_or("")], SumOf(file));
            }
        }
        const Share &stored = storedShares.at(shareId);
        EXPECT_EQ(stored.name, share.name);
        std::map<uint32_t, std::array<SumTuple, 9>> storedOwnerTypes;
        SumTuple ownerTypeTotal{};
        for (const auto &[uid, sums] : stored.ownerTypeSums) {
            // Slots of zero are copied as well. The expected arrays also start with nine zero
            // tuples for each owner, so an owner's unused types have to be stored as zeros for the
            // maps to be equal.
            for (int type = 0; type < 9; ++type) {
                storedOwnerTypes[uid][type] = Sum(sums[type]);
                Add(ownerTypeTotal, Sum(sums[type]));
            }
        }
        EXPECT_EQ(storedOwnerTypes, ownerTypes);
        std::array<std::map<std::string, SumTuple>, 9> storedTypeExts;
        SumTuple typeExtTotal{};
        for (int type = 0; type < 9; ++type) {
            // Unlike the owners' nine fixed slots, the map of a type holds an entry just for
            // extensions that occurred.
            for (const auto &[ext, sum] : stored.typeExtSums[type]) {
                storedTypeExts[type][ext] = Sum(sum);
                Add(typeExtTotal, Sum(sum));
            }
        }
        EXPECT_EQ(storedTypeExts, typeExts);
        // The two breakdowns of a share, by owner and type and by type and extension, count the
        // same files, so each has to add up to the total of the root folder.
        const SumTuple rootSum = Sum(folders.at(shareId).sum);
        EXPECT_EQ(ownerTypeTotal, rootSum);
        EXPECT_EQ(typeExtTotal, rootSum);
    }
    // The lookups above prove that the expected records are there; these counts prove that there
    // are no others.
    EXPECT_EQ(folders.size(), folderCount);
    EXPECT_EQ(files.size(), fileCount);
    EXPECT_EQ(storedShares.size(), shares.size());
}

// ---- ids ----

TEST_F(CollectionTest, NumberingStartsAtZeroAndGoesOnAcrossDatabases) {
    // The values were taken when the program loaded. The counters themselves cannot be used here,
    // as tests that ran before may have moved them.
    EXPECT_EQ(folderIdxAtLoad, 0u);
    EXPECT_EQ(fileIdxAtLoad, 0u);
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    const uint32_t firstFolder = folderIdx;
    const uint32_t shareId = StartShare("/volume1/a", "a");
    EXPECT_EQ(shareId, firstFolder);
    EXPECT_EQ(InsertFolder(FolderInfo("/volume1/a/b", "b", shareId, 0)), firstFolder + 1);
    const uint32_t firstFile = Insert(FileEntry("f").In(shareId, shareId));
    EXPECT_EQ(fileIdx, firstFile + 1);
    // The first database is closed with its share uncommitted. The counters are not touched by
    // that and go on in the second one.
    ASSERT_EQ(DBClose(), 0);

    const std::string second = MakeDirectory("second");
    ASSERT_EQ(DBInit(nullptr, kCreate, second.c_str()), 0);
    const uint32_t nextShare = StartShare("/volume1/c", "c");
    // The share a and its folder b took two folder ids, so the next share gets the third.
    EXPECT_EQ(nextShare, firstFolder + 2);
    EXPECT_EQ(Insert(FileEntry("g").In(nextShare, nextShare)), firstFile + 1);
    ASSERT_EQ(CommitFolder(nextShare), 0);
    ASSERT_EQ(CommitShare(), 0);
    ASSERT_EQ(DBClose(), 0);
    const auto files = ReadFiles(second);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, firstFile + 1);
    EXPECT_EQ(ReadShares(second).count(nextShare), 1u);
}

TEST_F(CollectionTest, ShareRootIsStoredAsItsOwnParent) {
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    // The given parent 77 is replaced by the folder's own id. The 2 in the last place marks a root
    // just as the 1 used elsewhere does.
    const uint32_t rootId = InsertFolder(FolderInfo("/volume1/r", "r", 77, 2));
    const uint32_t childId = InsertFolder(FolderInfo("/volume1/r/c", "c", rootId, 0));
    ASSERT_EQ(CommitFolder(childId), 0);
    ASSERT_EQ(CommitFolder(rootId), 0);
    ASSERT_EQ(DBClose(), 0);
    const auto folders = ReadFolders(directory);
    EXPECT_EQ(folders.at(rootId).parentId, rootId);
    EXPECT_EQ(folders.at(childId).parentId, rootId);
    EXPECT_EQ(folders.at(rootId).subFolders, Ids{childId});
}

// A folder id up to the counter passes: the file is stored and ranked, and no folder counts it.
TEST_F(CollectionTest, FileOfAFolderAboveTheCounterIsRefused) {
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    const uint32_t shareId = StartShare("/volume1/s", "s");
    const uint32_t before = fileIdx;
    // The counter is the id of the next folder, which does not exist yet. One above it is refused
    // before anything is stored, so the file counter stays and the next file takes the same id.
    FileEntry above = FileEntry("above").Size(5).In(folderIdx + 1, shareId);
    EXPECT_EQ(InsertFile(above.info()), -1);
    EXPECT_EQ(fileIdx, before);
    const uint32_t atCounter = Insert(FileEntry("at").Size(6).In(folderIdx, shareId));
    EXPECT_EQ(atCounter, before);
    // The first message belongs to the refused file. The second comes from the accepted one: its
    // folder is not found, which is logged, but InsertFile still returns 0.
    EXPECT_EQ(log.messages(),
              (Messages{"invalid paramter [file.folderId = " + std::to_string(folderIdx + 1) +
                            ", folderIdx = " + std::to_string(folderIdx) + "]",
                        "failed to find folder record [" + std::to_string(folderIdx) + "]"}));
    ASSERT_EQ(CommitFolder(shareId), 0);
    ASSERT_EQ(CommitShare(), 0);
    ASSERT_EQ(DBClose(), 0);

    const auto files = ReadFiles(directory);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.at(atCounter).name, "at");
    EXPECT_EQ(Sum(ReadFolders(directory).at(shareId).sum), SumTuple(0, 0, 0, 0));
    EXPECT_EQ(IdsOf(ReadIdLists(directory + "/size.db")), std::multiset<uint32_t>{atCounter});
}

TEST_F(CollectionTest, FileWithoutAStatusRecordIsRefused) {
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    const uint32_t shareId = StartShare("/volume1/n", "n");
    const uint32_t before = fileIdx;
    FileEntry file = FileEntry("nostat").Size(5).In(shareId, shareId);
    REP_FILE_INFO info = file.info();
    // The status is taken out of an otherwise valid record, so the refusal can come from nothing
    // else.
    info.pStat = nullptr;
    EXPECT_EQ(InsertFile(info), -1);
    EXPECT_EQ(fileIdx, before);
    EXPECT_EQ(log.messages(), (Messages{"invalid paramter [file.pStat = NULL]"}));
    ASSERT_EQ(CommitFolder(shareId), 0);
    ASSERT_EQ(CommitShare(), 0);
    ASSERT_EQ(DBClose(), 0);
    EXPECT_TRUE(ReadFiles(directory).empty());
    // The refusal comes before the sums are touched. A file whose write fails is different: it
    // stays counted in its folder.
    EXPECT_EQ(Sum(ReadFolders(directory).at(shareId).sum), SumTuple(0, 0, 0, 0));
}

// ---- what each file is offered to ----

TEST_F(CollectionTest, OnlyFilesUntouchedForMoreThanNinetyDaysAreRankedByAccessTime) {
    // The library reads the clock itself: an attempt counts only when no second began
    // during it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string run = MakeDirectory("atime" + std::to_string(attempt));
        ASSERT_EQ(DBInit(nullptr, kCreate, run.c_str()), 0);
        const uint32_t shareId = StartShare("/volume1/t", "t");
        const int64_t now = std::time(nullptr);
        // 90 days are 90 * 86400 = 7776000 seconds. A file at exactly that age is not ranked, one
        // a second older is, and one with an access time in the future is not.
        const uint32_t exactly =
            Insert(FileEntry("exactly").In(shareId, shareId).Atime(now - 7776000));
        const uint32_t older = Insert(FileEntry("older").In(shareId, shareId).Atime(now - 7776001));
        const uint32_t future = Insert(FileEntry("future").In(shareId, shareId).Atime(now + 3600));
        // If the clock shows the same second before and after the insertions, the library read
        // that second too, and the limit is exact for this attempt.
        const bool sameSecond = std::time(nullptr) == now;
        // The database is finished and closed for a spoiled attempt too, since the next one opens
        // its own in a fresh directory.
        ASSERT_EQ(CommitFolder(shareId), 0);
        ASSERT_EQ(CommitShare(), 0);
        ASSERT_EQ(DBClose(), 0);
        if (!sameSecond)
            continue;

        EXPECT_EQ(IdsOf(ReadIdLists(run + "/atime.db")), std::multiset<uint32_t>{older});
        const std::multiset<uint32_t> all = {exactly, older, future};
        EXPECT_EQ(IdsOf(ReadIdLists(run + "/size.db")), all);
        EXPECT_EQ(IdsOf(ReadIdLists(run + "/mtime.db")), all);
        return;
    }
    FAIL() << "a second began during every attempt";
}

TEST_F(CollectionTest, FlaggedFilesAndAnOffSearchRegisterNoCandidate) {
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    blFindDup = true;
    classifier = Classifier{};
    const uint32_t shareId = StartShare("/volume1/d", "d");
    FileEntry candidate = FileEntry("same").Size(10).In(shareId, shareId);
    const uint32_t plain = Insert(candidate);
    const uint32_t flagged = Insert(FileEntry("same").Size(10).In(shareId, shareId).Flagged());
    // The option is looked at for each file, so switching it within a share affects the files that
    // follow and leaves the candidate added before in place.
    blFindDup = false;
    const uint32_t unsearched = Insert(FileEntry("same").Size(10).In(shareId, shareId));
    ASSERT_EQ(CommitFolder(shareId), 0);
    ASSERT_EQ(CommitShare(), 0);
    ASSERT_EQ(DBClose(), 0);

    // The key is computed from the same file and criteria, and its list must hold the plain file
    // alone. The three files have equal names and sizes, so a wrongly added one would show up in
    // this list.
    const unsigned long key = tarn::dup::CandidateKey(candidate.info(), Classifier{});
    EXPECT_EQ(ReadIdLists(directory + "/dup.db"),
              (std::map<unsigned long, IdList>{{key, {plain}}}));
    EXPECT_EQ(ReadFiles(directory).size(), 3u);
    const std::multiset<uint32_t> all = {plain, flagged, unsearched};
    EXPECT_EQ(IdsOf(ReadIdLists(directory + "/size.db")), all);
    EXPECT_EQ(IdsOf(ReadIdLists(directory + "/mtime.db")), all);
    // Being no candidate does not keep a file out of the sums: 3 files with 30 bytes, of which 1
    // flagged with 10.
    EXPECT_EQ(Sum(ReadFolders(directory).at(shareId).sum), SumTuple(3, 30, 1, 10));
}

// ---- opening and closing ----

TEST_F(CollectionTest, DBInitWithoutDirectoryTakesTheProfilesRunFolder) {
    TLIBC_SZHASH *profile = TLIBCSzHashAlloc(8);
    ASSERT_NE(profile, nullptr);
    ASSERT_EQ(TLIBCSzHashSetValue(&profile, "real_path_profile", directory.c_str()), 0);
    FolderHandler *const before = folderHandler.get();
    // The profile has no real_path_date yet, so there is no directory to open; without a profile
    // there is none either. Each call logs one message.
    EXPECT_EQ(DBInit(profile, kCreate, nullptr), -1);
    EXPECT_EQ(DBInit(nullptr, kCreate, nullptr), -1);
    EXPECT_EQ(log.messages(), (Messages{"get profile path failed", "get profile path failed"}));
    // The refusal comes before a handler is made, so the global one is still the same object.
    EXPECT_EQ(folderHandler.get(), before);

    ASSERT_EQ(TLIBCSzHashSetValue(&profile, "real_path_date", directory.c_str()), 0);
    EXPECT_EQ(DBInit(profile, kCreate, nullptr), 0);
    // The profile can be freed while the database is open; the close that follows does not depend
    // on it.
    TLIBCSzHashFree(profile);
    EXPECT_EQ(DBClose(), 0);
    // The seven tables exist after opening and closing, although no record was put in.
    for (const char *table :
         {"share.db", "folder.db", "file.db", "dup.db", "size.db", "mtime.db", "atime.db"}) {
        EXPECT_TRUE(std::filesystem::exists(directory + "/" + table)) << table;
    }
}

// An empty directory names no folder: the tables would go to the root of the file system.
TEST_F(CollectionTest, DBInitRefusesAnEmptyDirectory) {
    TLIBC_SZHASH *profile = TLIBCSzHashAlloc(8);
    ASSERT_NE(profile, nullptr);
    ASSERT_EQ(TLIBCSzHashSetValue(&profile, "real_path_date", ""), 0);
    FolderHandler *const before = folderHandler.get();
    // The empty text is refused both as an argument and as the profile's value, with the same
    // message as a missing one.
    EXPECT_EQ(DBInit(nullptr, kCreate, ""), -1);
    EXPECT_EQ(DBInit(profile, kCreate, nullptr), -1);
    TLIBCSzHashFree(profile);
    EXPECT_EQ(log.messages(), (Messages{"get profile path failed", "get profile path failed"}));
    EXPECT_EQ(folderHandler.get(), before);
}

// Takes the addresses of the seven global handlers at the moment it is constructed, as the
// initializers of its members run then. It does not keep the handlers alive, so addresses are
// comparable just as long as something else holds the old objects.
struct HandlerPointers {
    void *folder = folderHandler.get();
    void *file = fileHandler.get();
    void *dup = dupHandler.get();
    void *share = shareHandler.get();
    void *size = sizeMap.get();
    void *mtime = mtimeMap.get();
    void *atime = atimeMap.get();
};

TEST_F(CollectionTest, DBInitOnAFolderThatCannotHoldTablesChangesNoHandler) {
    // A database is opened and closed first, so that the handlers exist but are closed when the
    // failing DBInit runs.
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    ASSERT_EQ(DBClose(), 0);
    const HandlerPointers before;
    const std::string missing = root.path() + "/missing";
    EXPECT_EQ(DBInit(nullptr, kCreate, missing.c_str()), -1);
    // The message names folder.db, the table opened first. As that one already fails, no handler
    // is replaced, which the comparison of the folder and atime handlers shows.
    EXPECT_EQ(log.messages(), (Messages{"open DB failed [" + missing + "/folder.db].",
                                        "failed to create db handler"}));
    const HandlerPointers after;
    EXPECT_EQ(after.folder, before.folder);
    EXPECT_EQ(after.atime, before.atime);

    log.clear();
    FileEntry file = FileEntry("f").In(0, 0);
    // The handlers left in place are those of the closed database, so each of the three calls is
    // stopped by the check at its start and logs one message.
    EXPECT_EQ(InsertFile(file.info()), -1);
    EXPECT_EQ(CommitFolder(0), -1);
    EXPECT_EQ(CommitShare(), -1);
    EXPECT_EQ(log.messages(),
              (Messages{"check sanity failed", "check sanity failed", "check sanity failed"}));
}

// The handlers made before the failing table replace those of the open database; the rest
// stay, and the mix of both takes no files.
TEST_F(CollectionTest, DBInitKeepsTheHandlersMadeBeforeTheFailingTable) {
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    const HandlerPointers before;
    // DBInit drops the handlers it replaces without closing them; the test closes them.
    const auto replacedFolders = folderHandler;
    // The copies keep the replaced handlers alive. That also makes the later comparison of
    // addresses valid, since a new object cannot take the place of one that still exists.
    const auto replacedFiles = fileHandler;
    const auto replacedCandidates = dupHandler;
    const std::string blocked = MakeDirectory("blocked");
    // A directory named like the table makes its opening fail. The folder, file and candidate
    // handlers are made before share.db, the three ranking maps after it, and this decides which
    // pointers change below.
    std::filesystem::create_directories(blocked + "/share.db");
    EXPECT_EQ(DBInit(nullptr, kCreate, blocked.c_str()), -1);
    EXPECT_EQ(log.messages(), (Messages{"open DB failed [" + blocked + "/share.db].",
                                        "failed to create db handler"}));
    const HandlerPointers after;
    EXPECT_NE(after.folder, before.folder);
    EXPECT_NE(after.file, before.file);
    EXPECT_NE(after.dup, before.dup);
    EXPECT_EQ(after.share, before.share);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.mtime, before.mtime);
    EXPECT_EQ(after.atime, before.atime);
    // The new handlers have to be linked to each other and not to the replaced ones, or files
    // would be counted in the folders of the old database.
    EXPECT_EQ(fileHandler->GetFolderHandler(), folderHandler);
    EXPECT_EQ(dupHandler->GetFileHandler(), fileHandler);

    FileEntry file = FileEntry("f").In(0, 0);
    // The new folder, file and candidate handlers now stand beside the share and ranking handlers
    // of the first database. The check notices the mix, so no file is split between two
    // directories.
    EXPECT_EQ(InsertFile(file.info()), -1);
    EXPECT_EQ(log.messages().back(), "check sanity failed");
    // This closes the handlers that are current, new and old together. The three replaced ones are
    // out of its reach and are closed by hand, in the reverse of the order in which they build on
    // each other.
    EXPECT_EQ(DBClose(), 0);
    EXPECT_TRUE(replacedCandidates->Close());
    EXPECT_TRUE(replacedFiles->Close());
    EXPECT_TRUE(replacedFolders->Close());
}

TEST_F(CollectionTest, ClosedDatabaseIsNotTouchedAgain) {
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    const uint32_t shareId = StartShare("/volume1/c", "c");
    ASSERT_EQ(DBClose(), 0);
    const uint32_t before = fileIdx;
    FileEntry file = FileEntry("late").In(shareId, shareId);
    EXPECT_EQ(InsertFile(file.info()), -1);
    EXPECT_EQ(CommitFolder(shareId), -1);
    // Closing again is no error and logs nothing: the two messages below come from InsertFile and
    // CommitFolder.
    EXPECT_EQ(DBClose(), 0);
    EXPECT_EQ(log.messages(), (Messages{"check sanity failed", "check sanity failed"}));
    EXPECT_EQ(fileIdx, before);
    // The root was inserted but not committed before the close. A folder's record is written by
    // its commit, so the table is empty.
    EXPECT_TRUE(ReadFolders(directory).empty());
}

TEST_F(CollectionTest, DBCloseClosesTheOtherTablesWhenOneFails) {
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    const uint32_t shareId = StartShare("/volume1/e", "e");
    // An access time of 100 seconds after 1970 is far beyond the 90 days, so this one file is
    // offered to atime.db as well and can be looked for in each ranking.
    const uint32_t id = Insert(FileEntry("old").Size(4).Atime(100).In(shareId, shareId));
    ASSERT_EQ(CommitFolder(shareId), 0);
    ASSERT_EQ(CommitShare(), 0);
    {
        // The fault covers just the close. The block ends it before the tables are read back.
        TableFault fault("share.db", TableFaultKind::kClose);
        EXPECT_EQ(DBClose(), -1);
    }
    EXPECT_EQ(log.messages(), (Messages{"close db failed.", "close db handler failed"}));
    EXPECT_EQ(ReadFiles(directory).count(id), 1u);
    EXPECT_EQ(ReadFolders(directory).count(shareId), 1u);
    // The file is a candidate because the duplicate search is on; this test does not set the
    // option and takes it as it finds it.
    EXPECT_EQ(IdsOf(ReadIdLists(directory + "/dup.db")), std::multiset<uint32_t>{id});
    for (const char *map : {"/size.db", "/mtime.db", "/atime.db"}) {
        EXPECT_EQ(IdsOf(ReadIdLists(directory + map)), std::multiset<uint32_t>{id}) << map;
    }
}

// ---- failed writes ----

// The file is in its folder's sums already; the next file takes its id.
TEST_F(CollectionTest, UnwrittenFileKeepsItsIdForTheNextOne) {
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    const uint32_t shareId = StartShare("/volume1/w", "w");
    const uint32_t before = fileIdx;
    {
        // The fault ends with the block, so the next file is written normally under the id the
        // lost one did not use up.
        TableFault fault("file.db", TableFaultKind::kWrite);
        FileEntry lost = FileEntry("lost").Size(7).In(shareId, shareId);
        EXPECT_EQ(InsertFile(lost.info()), -1);
    }
    // Stops the test before back() is called on an empty list.
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back(), "insert file record failed [" + std::to_string(before) + "]");
    EXPECT_EQ(fileIdx, before);
    EXPECT_EQ(Insert(FileEntry("kept").Size(1).In(shareId, shareId)), before);
    ASSERT_EQ(CommitFolder(shareId), 0);
    ASSERT_EQ(CommitShare(), 0);
    ASSERT_EQ(DBClose(), 0);
    const auto files = ReadFiles(directory);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.at(before).name, "kept");
    // Two files with 8 bytes are the lost one (7) and the kept one (1): the sum is not taken back
    // when the record cannot be written.
    EXPECT_EQ(Sum(ReadFolders(directory).at(shareId).sum), SumTuple(2, 8, 0, 0));
}

// Candidates are written at every 10000th addition; when that write fails, the file stays
// stored under an id that the next file will take again. A dup.db that holds a record already
// takes each batch itself (one found empty takes them as runs beside it, and AddFile reports a
// run that cannot be written alike).
TEST_F(CollectionTest, UnregisteredCandidateKeepsTheFileIdForTheNextOne) {
    TARNBDB *held = TLIBCBdbOpen((directory + "/dup.db").c_str(), kCreate, 0);
    ASSERT_NE(held, nullptr);
    // The lengths include the NUL: 15 digits and the NUL make 16 bytes for the key, one digit and
    // the NUL make 2 for the value.
    ASSERT_EQ(TLIBCBdbSet(held, "000000000000001", 16, "1", 2), 0);
    ASSERT_EQ(TLIBCBdbClose(held), 0);
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    blFindDup = true;
    classifier = Classifier{};
    const uint32_t shareId = StartShare("/volume1/c", "c");
    const uint32_t first = fileIdx;
    TableFault fault("dup.db", TableFaultKind::kWrite);
    // These additions succeed in spite of the fault, as they are just collected. The 10000th,
    // inserted below, is the first that has to write.
    for (int i = 0; i < 9999; ++i) {
        FileEntry file = FileEntry("file" + std::to_string(i)).Size(i).In(shareId, shareId);
        ASSERT_EQ(InsertFile(file.info()), 0) << i;
    }
    log.clear();
    FileEntry last = FileEntry("last").Size(1).In(shareId, shareId);
    EXPECT_EQ(InsertFile(last.info()), -1);
    // The 9999 files before took the ids from first on, so the failing one has first + 9999, and
    // the counter still shows that id after the failure.
    const uint32_t lastId = first + 9999;
    EXPECT_EQ(fileIdx, lastId);
    const unsigned long key = tarn::dup::CandidateKey(last.info(), classifier);
    EXPECT_EQ(log.messages().back(), "failed to add duplicate file candidate record [" +
                                         std::to_string(key) + ", " + std::to_string(lastId) + "]");
    FileEntry next = FileEntry("next").Size(2).In(shareId, shareId);
    // The next file meets the failing write again, is refused too and leaves the counter where it
    // was.
    EXPECT_EQ(InsertFile(next.info()), -1);
    EXPECT_EQ(fileIdx, lastId);
}

// ---- the stored texts, seen through the standard dump tool ----

// The dump of a table with every byte printable but the NUL at the end of keys and values.
std::string Dump(const std::string &table) {
    const std::string output = table + ".dump";
    // The standard output of the tool is redirected into a file beside the table, which is read
    // once the tool has ended.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = "/usr/bin/mdb_dump";
    // With -n the path is the database file itself and not a directory; -p prints printable bytes
    // as they are and the others as two hex digits after a backslash.
    std::string noSubdir = "-n";
    std::string printable = "-p";
    std::string path = table;
    char *argv[] = {program.data(), noSubdir.data(), printable.data(), path.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number and not -1. The empty result then fails the searches for
    // the expected text in the callers.
    if (spawned != 0)
        return "";
    int status = 0;
    // The tool has to be waited for before its output is read, as the file may be incomplete until
    // then.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mdb_dump " << table;
    return ReadFile(output);
}

std::string Record(const std::string &key, const std::string &value) {
    // The dump gives a record two lines, key and value, each starting with a space. The \00 is how
    // it prints the NUL stored at the end of both.
    return " " + key + "\\00\n " + value + "\\00\n";
}

std::string KeyOf(uint32_t id) {
    std::string text = std::to_string(id);
    // Keys are padded with zeros to 15 digits, so 42 becomes 000000000000042. A 32-bit id has at
    // most 10 digits, so the width is never exceeded, and the byte order of the keys is the order
    // of the ids.
    return std::string(15 - text.size(), '0') + text;
}

// The worked example of the stored formats: a folder "2018" of three images by one owner, one
// of them flagged, with two empty sub-folders, in the share "photo".
TEST_F(CollectionTest, TablesHoldTheStoredTexts) {
    if (access("/usr/bin/mdb_dump", X_OK) != 0)
        GTEST_SKIP() << "mdb_dump is not installed";
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    const uint32_t shareId = StartShare("/data/photo", "photo");
    const uint32_t folderId = InsertFolder(FolderInfo("/data/photo/2018", "2018", shareId, 0));
    auto image = [&](const char *name) {
        return FileEntry(name).Ext("jpg").Type(kImage).Size(2348544).Uid(1026).In(folderId,
                                                                                  shareId);
    };
    // The one file whose whole record is compared gets its times spelled out, so the expected text
    // below can be read against this line.
    const uint32_t fileId = Insert(image("IMG_0001.JPG").Mtime(1514764800).Atime(1514851200));
    Insert(image("IMG_0002.JPG").Flagged());
    Insert(image("IMG_0003.JPG"));
    const uint32_t first = InsertFolder(FolderInfo("/data/photo/2018/a", "a", folderId, 0));
    ASSERT_EQ(CommitFolder(first), 0);
    const uint32_t second = InsertFolder(FolderInfo("/data/photo/2018/b", "b", folderId, 0));
    ASSERT_EQ(CommitFolder(second), 0);
    ASSERT_EQ(CommitFolder(folderId), 0);
    ASSERT_EQ(CommitFolder(shareId), 0);
    ASSERT_EQ(CommitShare(), 0);
    ASSERT_EQ(DBClose(), 0);

    const std::string id = std::to_string(folderId);
    const std::string share = std::to_string(shareId);
    const std::string files = Dump(directory + "/file.db");
    EXPECT_EQ(files.rfind("VERSION=3\n", 0), 0u) << files;
    EXPECT_NE(files.find("HEADER=END\n"), std::string::npos) << files;
    // The value is an object with the name as its one member: folder id, share id, modification
    // time, access time, and the size as a double, hence the .0.
    EXPECT_NE(files.find(Record(KeyOf(fileId), "{\"IMG_0001.JPG\":[" + id + "," + share +
                                                   ",1514764800,1514851200,2348544.0]}")),
              std::string::npos)
        << files;
    const std::string folders = Dump(directory + "/folder.db");
    // After the path come bytes, flagged bytes, files and flagged files: three images of 2348544
    // make 7045632, one of them is flagged. The parent id, the sub-folders in insertion order and
    // the sums by owner follow.
    EXPECT_NE(
        folders.find(Record(KeyOf(folderId),
                            "{\"2018\":[\"/data/photo/2018\",7045632.0,2348544.0,3,1," + share +
                                ",[" + std::to_string(first) + "," + std::to_string(second) +
                                "],{\"1026\":[7045632.0,2348544.0,3,1]}]}")),
        std::string::npos)
        << folders;
    const std::string zero = "[0.0,0.0,0,0]";
    const std::string images = "[7045632.0,2348544.0,3,1]";
    const std::string shares = Dump(directory + "/share.db");
    // The share holds an array of nine sums for each owner, then nine maps by extension. Images
    // stand at index 2 in both; types without files are zeros in the first and empty objects in
    // the second.
    EXPECT_NE(
        shares.find(Record(KeyOf(shareId),
                           "{\"photo\":[{\"1026\":[" + zero + "," + zero + "," + images + "," +
                               zero + "," + zero + "," + zero + "," + zero + "," + zero + "," +
                               zero + "]},[{},{},{\"jpg\":" + images + "},{},{},{},{},{},{}]]}")),
        std::string::npos)
        << shares;
}

// ---- files prepared off the feeding thread ----

// Every value each stored field can take at its ends, and texts with every byte the writer
// escapes: the files combine them, each field's values in turn.
std::vector<FileEntry> ExtremeFiles() {
    std::string controls;
    // The loop starts at 1, since a NUL would end a C string. It yields the 31 control bytes, and
    // 0x7F is added after them.
    for (char c = 1; c < 0x20; ++c)
        controls += c;
    controls += "\x7F";
    const std::vector<std::string> names = {"",
                                            "\"quoted\\\\back\"",
                                            controls,
                                            "caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x99\x82",
                                            "bad\xFF\xFE utf8",
                                            std::string(255, 'n'),
                                            ".",
                                            "same.name"};
    // Sizes are stored as doubles, which hold whole numbers exactly up to 2^53. The values on both
    // sides of that limit and at the top of 64 bits take the other forms of the number's text.
    const std::vector<uint64_t> sizes = {0,
                                         1,
                                         (uint64_t{1} << 53) - 1,
                                         uint64_t{1} << 53,
                                         (uint64_t{1} << 53) + 1,
                                         uint64_t{1} << 63,
                                         UINT64_MAX,
                                         4096};
    const std::vector<int64_t> times = {0,         -1,         INT32_MIN,
                                        INT32_MAX, UINT32_MAX, int64_t{1} << 32,
                                        INT64_MIN, INT64_MAX,  1514764800};
    const std::vector<uint32_t> uids = {0, 1, 65534, UINT32_MAX - 1, UINT32_MAX};
    const std::vector<std::optional<std::string>> types = {
        std::nullopt, "reportUI_file_type_zip", "reportUI_file_type_image", "no such key"};
    const std::vector<std::optional<std::string>> extensions = {std::nullopt, "", "jpg",
                                                                std::string(40, 'e')};
    std::vector<FileEntry> files;
    // With 8 names and 9 times, 72 files pair each name with each modification time once. The
    // sizes run with the names; dividing the index for access times and extensions keeps them from
    // running in step with the other fields.
    for (std::size_t i = 0; i < 72; ++i) {
        FileEntry file(names[i % names.size()]);
        file.Size(sizes[i % sizes.size()])
            .Mtime(times[i % times.size()])
            .Atime(times[(i / 2) % times.size()])
            .Uid(uids[i % uids.size()])
            .Type(types[i % types.size()]);
        file.ext = extensions[(i / 3) % extensions.size()];
        // The step equals the number of uids, so the 15 flagged files belong to uid 0.
        if (i % 5 == 0)
            file.Flagged();
        files.push_back(file);
    }
    return files;
}

enum class FeedWay { kOneByOne, kPrepared, kAlternating };

// Two shares, the first with a sub-folder, the files spread over the three folders; folder and
// file ids start near 2^32, so that the stored ids take their widest form.
void FeedExtremeTree(const std::string &directory, FeedWay way, std::vector<FileEntry> files) {
    // Setting the counters also gives each feed the same ids, without which the dumps could not be
    // alike. The distance to the limit leaves room for the 3 folders and 72 files, so no id wraps
    // to 0.
    folderIdx = UINT32_MAX - 8;
    fileIdx = UINT32_MAX - 200;
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    const uint32_t first = InsertFolder(FolderInfo("/volume1/\"x\\", "x\n\x01", 0, 1));
    NewShare(first, "x\n\x01");
    const uint32_t sub = InsertFolder(FolderInfo("/volume1/\"x\\/sub", "sub", first, 0));
    std::vector<uint32_t> folders;
    for (std::size_t i = 0; i < files.size(); ++i)
        folders.push_back(i < files.size() / 3 ? sub : first);
    // Feeds the files from index from up to, but not including, to into one folder, in the given
    // way. Whichever way is taken, the files go in by index, so ids and stored texts can be
    // compared between the ways.
    const auto feed = [&](uint32_t folderId, uint32_t shareId, std::size_t from, std::size_t to) {
        // The vector has its full size from the start, so the pointers taken into it below stay
        // valid until the batch is inserted.
        std::vector<PreparedFile> prepared(to - from);
        std::vector<const PreparedFile *> pointers;
        for (std::size_t i = from; i < to; ++i) {
            files[i].In(folderId, shareId);
            // Alternating prepares the files with an even index and sends the odd ones through
            // InsertFile, so the two ways meet within one folder and must share counters and sums.
            const bool prepare =
                way == FeedWay::kPrepared || (way == FeedWay::kAlternating && i % 2 == 0);
            if (!prepare) {
                ASSERT_EQ(InsertFile(files[i].info()), 0) << i;
                continue;
            }
            // The ids of the record are the call's, not those of the status.
            FileEntry other = files[i];
            prepared[i - from].Prepare(other.In(7, 7).info());
            std::size_t stored = 0;
            const PreparedFile *one = &prepared[i - from];
            // When alternating, a prepared file has to go in at once, as a batch of one; collected
            // until the end, it would be stored after its successors and get another id.
            if (way == FeedWay::kAlternating) {
                ASSERT_EQ(InsertPreparedFiles(folderId, shareId, &one, 1, &stored), 0) << i;
                EXPECT_EQ(stored, 1u);
            } else {
                pointers.push_back(one);
            }
        }
        if (!pointers.empty()) {
            std::size_t stored = 0;
            ASSERT_EQ(
                InsertPreparedFiles(folderId, shareId, pointers.data(), pointers.size(), &stored),
                0);
            EXPECT_EQ(stored, pointers.size());
        }
    };
    // The 72 files make three parts of 24: the sub-folder, the first root and the second share.
    // The sub-folder is committed before the root receives its own files.
    const std::size_t third = files.size() / 3;
    feed(sub, first, 0, third);
    ASSERT_EQ(CommitFolder(sub), 0);
    feed(first, first, third, 2 * third);
    ASSERT_EQ(CommitFolder(first), 0);
    ASSERT_EQ(CommitShare(), 0);
    const uint32_t second = InsertFolder(FolderInfo("/volume1/y", "y", 0, 1));
    NewShare(second, "y");
    feed(second, second, 2 * third, files.size());
    ASSERT_EQ(CommitFolder(second), 0);
    ASSERT_EQ(CommitShare(), 0);
    ASSERT_EQ(DBClose(), 0);
}

// The tables a collection writes, as the standard dump tool shows them, byte for byte alike
// whichever way the files came in.
TEST_F(CollectionTest, PreparedFilesStoreWhatInsertFileStores) {
    if (access("/usr/bin/mdb_dump", X_OK) != 0)
        GTEST_SKIP() << "mdb_dump is not installed";
    // The feeds set the counters to values near their limit, so they are put back at the end;
    // tests that follow would otherwise soon run into the wrap.
    const uint32_t savedFolderIdx = folderIdx;
    const uint32_t savedFileIdx = fileIdx;
    // The candidate keys depend on the criteria, so dup.db is compared with both fields at 0 and
    // with each of them set alone.
    const std::vector<Classifier> criteria = {{0, 0}, {1, 0}, {0, 1}};
    for (std::size_t c = 0; c < criteria.size(); ++c) {
        blFindDup = true;
        classifier = criteria[c];
        const std::string reference = MakeDirectory("reference" + std::to_string(c));
        FeedExtremeTree(reference, FeedWay::kOneByOne, ExtremeFiles());
        for (const FeedWay way : {FeedWay::kPrepared, FeedWay::kAlternating}) {
            const std::string fed =
                MakeDirectory("fed" + std::to_string(c) + "-" + std::to_string(int(way)));
            FeedExtremeTree(fed, way, ExtremeFiles());
            for (const char *table : {"file.db", "folder.db", "share.db", "dup.db", "size.db",
                                      "mtime.db", "atime.db"}) {
                const std::string expected = Dump(reference + "/" + table);
                // A space right after the header starts the first record. Without this check two
                // empty tables, or two dumps that failed and gave an empty text, would count as
                // equal.
                EXPECT_NE(expected.find("HEADER=END\n "), std::string::npos)
                    << table << " holds no record";
                EXPECT_EQ(Dump(fed + "/" + table), expected)
                    << table << ", criteria " << c << ", way " << int(way);
            }
        }
    }
    folderIdx = savedFolderIdx;
    fileIdx = savedFileIdx;
}

TEST_F(CollectionTest, PreparedFilesAreRefusedAsInsertFileRefusesThem) {
    FileEntry file = FileEntry("f").Size(3);
    PreparedFile prepared;
    prepared.Prepare(file.info());
    const PreparedFile *files[] = {&prepared};
    // The 9 is there to be overwritten: a 0 after the refused call shows that the function sets
    // the count on failure too.
    std::size_t stored = 9;
    EXPECT_EQ(InsertPreparedFiles(0, 0, files, 1, &stored), -1);  // no database open
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(log.messages().back(), "check sanity failed");

    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    const uint32_t shareId = StartShare("/volume1/r", "r");
    const uint32_t before = fileIdx;
    // The limit is the same as for InsertFile: an id above the folder counter is refused, with
    // nothing stored.
    EXPECT_EQ(InsertPreparedFiles(folderIdx + 1, shareId, files, 1, &stored), -1);
    EXPECT_EQ(stored, 0u);
    // The same prepared file is inserted several times in this test, and each accepted call gives
    // it a new id.
    EXPECT_EQ(InsertPreparedFiles(shareId, shareId, files, 1, &stored), 0);
    EXPECT_EQ(stored, 1u);
    // The end of the share waits for the puts under way, so this record has reached the table
    // before the fault below begins.
    ASSERT_EQ(CommitShare(), 0);  // the file is stored
    // The text names the ids of the call, as the prepared file carries none of its own that count,
    // and the size 3 as 3.0.
    const std::string text = "{\"f\":[" + std::to_string(shareId) + "," + std::to_string(shareId) +
                             ",1514764800,1514851200,3.0]}";
    {
        // The record is put on another thread: the failure shows at the share's end.
        TableFault fault("file.db", TableFaultKind::kWrite);
        EXPECT_EQ(InsertPreparedFiles(shareId, shareId, files, 1, &stored), 0);
        EXPECT_EQ(stored, 1u);
        EXPECT_EQ(CommitShare(), -1);
        // The key is that of the second file, before + 1; the first one has been written.
        EXPECT_EQ(log.messages().back(),
                  "set DB failed [" + KeyOf(before + 1) + ", " + text + "].");
    }
    // From then on the file table refuses everything, as a table whose commit failed does.
    EXPECT_EQ(InsertPreparedFiles(shareId, shareId, files, 1, &stored), -1);
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(log.messages().back(),
              "insert file record failed [" + std::to_string(before + 2) + "]");
    // Two calls moved the counter, the stored file and the one lost on the other thread. The
    // refused third did not, so an id can be used up without a record behind it.
    EXPECT_EQ(fileIdx, before + 2);
    // The failed file table makes the close fail as well. The table can still be read afterwards
    // and holds the first file alone.
    EXPECT_EQ(DBClose(), -1);
    const auto storedFiles = ReadFiles(directory);
    ASSERT_EQ(storedFiles.size(), 1u);
    EXPECT_EQ(storedFiles.at(before).name, "f");
    EXPECT_EQ(storedFiles.at(before).folderId, shareId);
}

// A batch that fails halfway keeps the files before the failure, and says how many.
TEST_F(CollectionTest, PreparedBatchStopsAtTheFirstRefusal) {
    // The record put in beforehand makes dup.db take each batch of candidates itself, so the fault
    // on this table strikes at the 10,000th candidate.
    TARNBDB *held = TLIBCBdbOpen((directory + "/dup.db").c_str(), kCreate, 0);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(TLIBCBdbSet(held, "000000000000001", 16, "1", 2), 0);
    ASSERT_EQ(TLIBCBdbClose(held), 0);
    ASSERT_EQ(DBInit(nullptr, kCreate, directory.c_str()), 0);
    blFindDup = true;
    classifier = Classifier{};
    const uint32_t shareId = StartShare("/volume1/c", "c");
    const uint32_t first = fileIdx;
    // The 10,000th candidate writes the batch, which fails.
    std::vector<PreparedFile> prepared(10001);
    std::vector<const PreparedFile *> pointers;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        // This entry is gone at the end of each round, while the batch is inserted after the loop:
        // a prepared file has to hold what it needs itself.
        FileEntry file = FileEntry("file" + std::to_string(i)).Size(i);
        prepared[i].Prepare(file.info());
        pointers.push_back(&prepared[i]);
    }
    TableFault fault("dup.db", TableFaultKind::kWrite);
    std::size_t stored = 0;
    EXPECT_EQ(InsertPreparedFiles(shareId, shareId, pointers.data(), pointers.size(), &stored), -1);
    // 9999 files went in, the 10,000th failed on its candidate, and the last of the 10001 was not
    // tried. The counter moved by the same 9999.
    EXPECT_EQ(stored, 9999u);
    EXPECT_EQ(fileIdx, first + 9999);
    // The candidates cannot be written; the file records are put before the close, the last
    // one too, whose id the next file would take again (as with InsertFile).
    EXPECT_EQ(DBClose(), -1);
    // The 9999 stored files and the one that failed on its candidate make 10000: its file record
    // had been handed over before the candidate was refused.
    EXPECT_EQ(ReadFiles(directory).size(), 10000u);
}
}  // namespace
}  // namespace tarn::test
