#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "dup/candidate_key.h"
#include "support/test_env.h"

namespace tarn::dup {
namespace {

using test::TarnTest;

// The key written out step by step, apart from the library's combining helper.
uint64_t ReferenceKey(uint64_t size, const std::string &name, int64_t mtime, bool withName,
                      bool withMtime) {
    const uint64_t k = 0x9e3779b9;
    uint64_t seed = size + k;
    if (withName) {
        uint64_t n = 0;
        for (unsigned char byte : name) {
            const uint64_t b = byte < 0x80 ? byte : static_cast<uint64_t>(int64_t{byte} - 256);
            n = n ^ (b + k + (n << 6) + (n >> 2));
        }
        seed = seed ^ (n + k + (seed << 6) + (seed >> 2));
    }
    if (withMtime) {
        seed = seed ^ ((static_cast<uint64_t>(mtime) + k) + (seed << 6) + (seed >> 2));
    }
    return seed & 0xffffffffu;
}

struct FileFixture {
    struct stat status {};
    std::string name;
    REP_FILE_INFO info{};

    FileFixture(uint64_t size, std::string fileName, int64_t mtime, uint32_t folder = 1)
        : name(std::move(fileName)) {
        status.st_size = static_cast<off_t>(size);
        status.st_mtim.tv_sec = mtime;
        info.szName = name.c_str();
        info.pStat = &status;
        info.folderId = folder;
    }
};

Classifier Criteria(uint32_t anyFileName, uint32_t anyMtime) {
    Classifier criteria;
    criteria.anyFileName = anyFileName;
    criteria.anyMtime = anyMtime;
    return criteria;
}

class CandidateKeyTest : public TarnTest {};

TEST_F(CandidateKeyTest, FollowsTheFormulaForEveryCriteriaCombination) {
    struct Case {
        uint64_t size;
        std::string name;
        int64_t mtime;
        uint32_t anyFileName;
        uint32_t anyMtime;
        uint64_t expected;
    };
    const std::string utf8Name = "caf\xc3\xa9.txt";
    const Case cases[] = {
        {0, "a", 0, 0, 0, 0xdaacef3f},
        {0, "a", 0, 0, 1, 0x6fec3938},
        {0, "a", 0, 1, 0, 0xcd94bfde},
        {0, "a", 0, 1, 1, 0x9e3779b9},
        {2348544, "IMG_0001.JPG", 1514764800, 0, 0, 0xd363ef70},
        {2348544, "IMG_0001.JPG", 1514764800, 0, 1, 0x24d8140b},
        {2348544, "IMG_0001.JPG", 1514764800, 1, 0, 0x28b0fa5e},
        {2348544, "IMG_0001.JPG", 1514764800, 1, 1, 0x9e5b4fb9},
        {12, utf8Name, -1, 0, 0, 0xf4eaaa4d},
        {12, utf8Name, -1, 0, 1, 0xd4365f91},
        {12, utf8Name, -1, 1, 0, 0xcd94b0ac},
        {12, utf8Name, -1, 1, 1, 0x9e3779c5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " criteria " + std::to_string(c.anyFileName) +
                     std::to_string(c.anyMtime));
        FileFixture file(c.size, c.name, c.mtime);
        const uint64_t key = CandidateKey(file.info, Criteria(c.anyFileName, c.anyMtime));
        EXPECT_EQ(key, c.expected);
        EXPECT_EQ(key, ReferenceKey(c.size, c.name, c.mtime, c.anyFileName == 0, c.anyMtime == 0));
    }
}

TEST_F(CandidateKeyTest, NameBytesAboveAsciiCountAsNegative) {
    const std::string name = "\xe6\x97\xa5\xe6\x9c\xac.doc";
    FileFixture file(100, name, 7);
    const uint64_t key = CandidateKey(file.info, Criteria(0, 1));
    EXPECT_EQ(key, ReferenceKey(100, name, 7, true, false));

    // The same bytes taken as unsigned values would give another key.
    const uint64_t k = 0x9e3779b9;
    uint64_t n = 0;
    for (unsigned char byte : name)
        n = n ^ (byte + k + (n << 6) + (n >> 2));
    uint64_t seed = 100 + k;
    seed = seed ^ (n + k + (seed << 6) + (seed >> 2));
    EXPECT_NE(key, seed & 0xffffffffu);
}

TEST_F(CandidateKeyTest, EqualNamesInDifferentFoldersMatchAndARenameSeparates) {
    const Classifier defaults = Criteria(0, 1);
    FileFixture first(4096, "report.pdf", 1000, 3);
    FileFixture second(4096, "report.pdf", 2000, 9);
    FileFixture renamed(4096, "report (1).pdf", 2000, 9);
    EXPECT_EQ(CandidateKey(first.info, defaults), CandidateKey(second.info, defaults));
    EXPECT_NE(CandidateKey(first.info, defaults), CandidateKey(renamed.info, defaults));
    EXPECT_EQ(CandidateKey(first.info, Criteria(1, 1)), CandidateKey(renamed.info, Criteria(1, 1)));
    EXPECT_NE(CandidateKey(first.info, Criteria(0, 0)), CandidateKey(second.info, Criteria(0, 0)));
}

}  // namespace
}  // namespace tarn::dup
