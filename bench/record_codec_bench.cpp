// Costs of the stored record texts: writing and reading a file and a folder record, and what
// reading numbers with full precision costs against rapidjson's default number reading.
#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <tarnreport/tables.h>

namespace {

File SampleFile() {
    File file;
    file.folderId = 48213;
    file.shareId = 3;
    file.name = "IMG_20180101_120000.JPG";
    file.mtime = 1514764800;
    file.atime = 1514851200;
    file.size = 2348544;
    return file;
}

Folder SampleFolder() {
    Folder folder;
    folder.parentId = 48200;
    folder.path = "/share/photo/2018/01";
    folder.name = "01";
    folder.subFolders = {48214, 48215, 48216};
    // The two owner sums below add up to this folder sum field by field: 300 + 12 = 312 and
    // 2123400000000 + 56789012 = 2123456789012. Keep them in step when changing a number.
    folder.sum = {312, 2123456789012ull, 4, 9876543};
    folder.ownerSums[1026] = {300, 2123400000000ull, 4, 9876543};
    folder.ownerSums[1027] = {12, 56789012ull, 0, 0};
    return folder;
}

template <typename V>
std::string Text(const V &value) {
    std::string text;
    Parsor<unsigned int, V>::genString(nullptr, 0, value, text);
    return text;
}

template <typename V>
void BM_Write(benchmark::State &state, V value) {
    // Declared outside the loop, so from the second iteration on genString writes into a string
    // that already has a buffer.
    std::string text;
    for (auto _ : state) {
        Parsor<unsigned int, V>::genString(nullptr, 0, value, text);
        benchmark::DoNotOptimize(text.data());
    }
}

template <typename V>
void BM_Read(benchmark::State &state, V value) {
    const std::string text = Text(value);
    for (auto _ : state) {
        // A fresh object per iteration keeps one reading from starting with the contents of the
        // last, so its construction and destruction are part of the measured time. The length
        // passed below counts the terminating NUL.
        V read;
        benchmark::DoNotOptimize(
            Parsor<unsigned int, V>::getDataObject(text.c_str(), text.size() + 1, read));
    }
}

// rapidjson takes its parse flags at compile time, hence a template parameter: the two
// registrations below parse the same folder text and differ in the flags alone.
template <unsigned Flags>
void BM_ParseFolderText(benchmark::State &state) {
    const std::string text = Text(SampleFolder());
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<Flags>(text.c_str(), text.size() + 1);
        benchmark::DoNotOptimize(document.HasParseError());
    }
}

BENCHMARK_CAPTURE(BM_Write, File, SampleFile());
BENCHMARK_CAPTURE(BM_Read, File, SampleFile());
BENCHMARK_CAPTURE(BM_Write, Folder, SampleFolder());
BENCHMARK_CAPTURE(BM_Read, Folder, SampleFolder());
BENCHMARK_TEMPLATE(BM_ParseFolderText, rapidjson::kParseDefaultFlags);
BENCHMARK_TEMPLATE(BM_ParseFolderText, rapidjson::kParseFullPrecisionFlag);

}  // namespace

BENCHMARK_MAIN();
