/*
 * Checks that FindFileMapping finds where an open file is mapped into this process, given only its
 * descriptor. It answers only when exactly one mapping of the file exists: none or two give false.
 * SetUp opens a small file whose descriptor serves both the mapping and the search, and each test
 * unmaps what it mapped.
 */
#include "core/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "support/test_env.h"

namespace tarn {
namespace {

using test::TarnTest;

class FileMappingTest : public TarnTest {
  protected:
    void SetUp() override {
        fd = ::open(test::WriteFile(root.make("mapped.bin"), std::string(3 * 4096, 'x')).c_str(),
                    O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }

    void *Map() { return ::mmap(nullptr, kLength, PROT_READ, MAP_SHARED, fd, 0); }

    // The tests never read through the mapping, as touching a page past the file's end would raise
    // SIGBUS.
    static constexpr size_t kLength = 1 << 20;  // beyond the file's end, as LMDB maps
    int fd = -1;
};

TEST_F(FileMappingTest, FindsTheOneMappingOfTheFile) {
    platform::FileMapping mapping;
    EXPECT_FALSE(platform::FindFileMapping(fd, mapping));
    void *map = Map();
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_TRUE(platform::FindFileMapping(fd, mapping));
    EXPECT_EQ(mapping.start, map);
    // The length is the mapping's 1048576 bytes, not the file's 12288.
    EXPECT_EQ(mapping.length, kLength);
    ::munmap(map, kLength);
}

// Two handles of one file: neither mapping may be taken for the other's.
TEST_F(FileMappingTest, TwoMappingsOfTheFileAreNoAnswer) {
    void *first = Map();
    void *second = Map();
    ASSERT_NE(first, MAP_FAILED);
    ASSERT_NE(second, MAP_FAILED);
    platform::FileMapping mapping;
    EXPECT_FALSE(platform::FindFileMapping(fd, mapping));
    ::munmap(first, kLength);
    // With one mapping gone the answer is unique again, and it must be the one that is left.
    ASSERT_TRUE(platform::FindFileMapping(fd, mapping));
    EXPECT_EQ(mapping.start, second);
    ::munmap(second, kLength);
}

}  // namespace
}  // namespace tarn
