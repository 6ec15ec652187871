// Both libraries load at run time into a process that did not link them, as a scripting host or
// a plugin loader loads them: no initial-exec thread-local (which marks a library STATIC_TLS and
// fails once the process's static TLS room is used up) and no large thread-local block.
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tool_process.h"

namespace {

using tarn::test::FindOnPath;
using tarn::test::RunProgram;
using tarn::test::ToolResult;

std::string BuiltLibrary(const char *name) {
    const char *build = std::getenv("TARN_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/" + name;
}

const char *const kLibraries[] = {"libtarnplatform.so", "libtarnreport.so"};

// Whether the library needs a sanitizer's runtime, which must be the first library of a process
// and so cannot come with dlopen.
bool NeedsSanitizerRuntime(const std::string &library) {
    const std::string readelf = FindOnPath("readelf");
    if (readelf.empty())
        return false;
    const ToolResult dynamic = RunProgram({readelf, "-d", "-W", library});
    return dynamic.out.find("[libasan") != std::string::npos ||
           dynamic.out.find("[libtsan") != std::string::npos ||
           dynamic.out.find("[libubsan") != std::string::npos;
}

TEST(LoadableLibrariesTest, PythonLoadsBothWithCtypesAndNoTunable) {
    const std::string python = FindOnPath("python3");
    if (python.empty())
        GTEST_SKIP() << "python3 is not installed";
    if (NeedsSanitizerRuntime(BuiltLibrary("libtarnreport.so")))
        GTEST_SKIP() << "a sanitizer build's libraries need the sanitizer's runtime loaded first";
    for (const char *library : kLibraries) {
        const ToolResult load =
            RunProgram({"/usr/bin/env", "-u", "GLIBC_TUNABLES", python, "-c",
                        "import ctypes, sys; ctypes.CDLL(sys.argv[1]); print('loaded')",
                        BuiltLibrary(library)});
        EXPECT_EQ(load.status, 0) << library << ": " << load.err;
        EXPECT_EQ(load.out, "loaded\n") << library;
    }
}

TEST(LoadableLibrariesTest, NeitherIsMarkedStaticTls) {
    const std::string readelf = FindOnPath("readelf");
    if (readelf.empty())
        GTEST_SKIP() << "readelf (binutils) is not installed";
    for (const char *library : kLibraries) {
        const ToolResult dynamic = RunProgram({readelf, "-d", "-W", BuiltLibrary(library)});
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        EXPECT_NE(dynamic.out.find("(SONAME)"), std::string::npos) << dynamic.out;
        EXPECT_EQ(dynamic.out.find("STATIC_TLS"), std::string::npos) << library;
    }
}

// The thread-local block of each stays small: a per-thread random generator of 2.5 KB was one.
TEST(LoadableLibrariesTest, ThreadLocalBlocksAreSmall) {
    const std::string readelf = FindOnPath("readelf");
    if (readelf.empty())
        GTEST_SKIP() << "readelf (binutils) is not installed";
    for (const char *library : kLibraries) {
        const ToolResult headers = RunProgram({readelf, "-l", "-W", BuiltLibrary(library)});
        ASSERT_EQ(headers.status, 0) << headers.err;
        const size_t tls = headers.out.find("\n  TLS ");
        if (tls == std::string::npos)
            continue;
        // TLS Offset VirtAddr PhysAddr FileSiz MemSiz ...: the sixth field is the block's size.
        std::istringstream fields(headers.out.substr(tls + 1));
        std::string type, offset, virtualAddress, physicalAddress, fileSize, memorySize;
        fields >> type >> offset >> virtualAddress >> physicalAddress >> fileSize >> memorySize;
        EXPECT_LT(std::stoul(memorySize, nullptr, 16), 256u) << library << ": " << memorySize;
    }
}

}  // namespace
