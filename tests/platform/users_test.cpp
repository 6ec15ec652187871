/*
 * Checks how TLIBUserEnum lists local user names, first from a passwd file placed below the test
 * root and then from the live user database when the root has none. Each test allocates a string
 * list, passes the address of a pointer to it and reads the names back from that list. ListFree
 * ties the release to the scope, so a failed ASSERT that leaves a test early still frees the list.
 */
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <tarn/services.h>

#include "support/test_env.h"

namespace tarn {
namespace {

class UsersTest : public test::TarnTest {};

struct ListFree {
    void operator()(TLIBC_SZLIST *list) const { TLIBCSzListFree(list); }
};

std::vector<std::string> Items(const TLIBC_SZLIST *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->nCount; ++i)
        items.emplace_back(TLIBCSzListGet(list, i));
    return items;
}

TEST_F(UsersTest, ListsThePasswdFileBelowTheRootInFileOrder) {
    test::WriteFile(root.make("etc/passwd"),
                    "admin:x:1000:100::/home/admin:/bin/sh\n"
                    "Jürgen:x:1001:100::/home/j:/bin/sh\n"
                    "guest:x:1002:100::/home/guest:/bin/false\n");
    std::unique_ptr<TLIBC_SZLIST, ListFree> owned(TLIBCSzListAlloc(512));
    // The call takes the address of a list pointer, which unique_ptr does not give out, so a raw
    // copy stands beside the owner.
    TLIBC_SZLIST *list = owned.get();
    EXPECT_EQ(TLIBUserEnum(&list, TLIB_USER_ENUM_LOCAL, 0), 3);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"admin", "Jürgen", "guest"}));
}

TEST_F(UsersTest, FallsBackToTheLiveUserDatabase) {
    std::unique_ptr<TLIBC_SZLIST, ListFree> owned(TLIBCSzListAlloc(512));
    TLIBC_SZLIST *list = owned.get();
    ASSERT_GT(TLIBUserEnum(&list, TLIB_USER_ENUM_LOCAL, 0), 0);
    const passwd *self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    EXPECT_GE(TLIBCSzListFind(list, self->pw_name), 0);
}

TEST_F(UsersTest, RefusesOtherSelectorsAndAnUnreadableFile) {
    std::unique_ptr<TLIBC_SZLIST, ListFree> owned(TLIBCSzListAlloc(512));
    TLIBC_SZLIST *list = owned.get();
    EXPECT_EQ(TLIBUserEnum(&list, 1, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    EXPECT_EQ(TLIBUserEnum(nullptr, TLIB_USER_ENUM_LOCAL, 0), -1);
    // A folder where the file should be cannot be read: a failure, not the live database.
    root.make("etc/passwd/x");
    EXPECT_EQ(TLIBUserEnum(&list, TLIB_USER_ENUM_LOCAL, 0), -1);
    // After three refused calls the list is still empty, so a failure adds no names.
    EXPECT_EQ(list->nCount, 0);
}

}  // namespace
}  // namespace tarn
