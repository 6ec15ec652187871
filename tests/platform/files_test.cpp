/*
 * Checks the file system helpers: whether a path exists, how much space is available and which
 * names a folder holds. The tests build small trees under the test root and tell an ordinary
 * answer from a failure by the result and TLIBCErrGet.
 */
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <tarn/tlibc.h>

#include "support/test_env.h"

namespace tarn {
namespace {

using test::WriteFile;

class FilesTest : public test::TarnTest {};

TEST_F(FilesTest, ExistenceDoesNotFollowTheLastLink) {
    const std::string file = WriteFile(root.make("a/file"), "x");
    const std::string dangling = root.path() + "/a/dangling";
    ASSERT_EQ(::symlink("/no/such/target", dangling.c_str()), 0);
    EXPECT_NE(TLIBCFileExist(file.c_str()), 0);
    EXPECT_NE(TLIBCFileExist((root.path() + "/a").c_str()), 0);
    // The link itself counts, though its target is missing.
    EXPECT_NE(TLIBCFileExist(dangling.c_str()), 0);
    EXPECT_EQ(TLIBCFileExist((root.path() + "/a/missing").c_str()), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    // A path below a plain file cannot exist, and is reported as missing too.
    EXPECT_EQ(TLIBCFileExist((file + "/below").c_str()), 0);
}

TEST_F(FilesTest, AvailableSizeOfTheFileSystem) {
    EXPECT_GT(TLIBGetFsAvailSize(root.path().c_str()), 0);
    EXPECT_EQ(TLIBGetFsAvailSize((root.path() + "/missing").c_str()), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
}

// Sorted, because a folder lists its entries in no fixed order.
std::vector<std::string> Names(TLIBC_SZLIST *list) {
    std::vector<std::string> names;
    for (int i = 0; i < list->nCount; ++i)
        names.emplace_back(TLIBCSzListGet(list, i));
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FilesTest, EnumeratesEntryNamesUpToTheLimit) {
    // "d/sub/deeper" is there to create "sub": the folder is listed, what lies inside it is not.
    for (const char *name : {"d/one", "d/two", "d/.hidden", "d/sub/deeper", "d/with\nnewline"}) {
        WriteFile(root.make(name), "");
    }
    const std::string folder = root.path() + "/d";
    TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
    // A limit of 0 means no limit. The five names include the hidden one but not "." and "..".
    ASSERT_EQ(TLIBCFileEnumDir(folder.c_str(), 0, &list, 0), 5);
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{".hidden", "one", "sub", "two", "with\nnewline"}));
    TLIBCSzListFree(list);

    list = TLIBCSzListAlloc(512);
    // Which two names come back depends on the folder's order, so only their number is checked.
    EXPECT_EQ(TLIBCFileEnumDir(folder.c_str(), 0, &list, 2), 2);
    EXPECT_EQ(list->nCount, 2);
    EXPECT_EQ(TLIBCFileEnumDir((folder + "/missing").c_str(), 0, &list, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    TLIBCSzListFree(list);
}

}  // namespace
}  // namespace tarn
