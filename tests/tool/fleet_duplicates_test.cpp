// tarnreport fleet duplicates over two servers (two roots, each exporting its runs to one local
// ClickHouse), checked against an independent walk of their trees with planted copies.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "clickhouse_server.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// A group as the test sees it: its size, its copies as "server share path", the bytes to save.
struct Group {
    uint64_t size = 0;
    std::set<std::string> copies;
    uint64_t saved = 0;
    bool operator==(const Group &other) const {
        return size == other.size && copies == other.copies && saved == other.saved;
    }
};

std::ostream &operator<<(std::ostream &out, const Group &group) {
    out << group.size << " bytes, save " << group.saved << ":";
    for (const std::string &copy : group.copies)
        out << " [" << copy << "]";
    return out;
}

// The groups of the JSON answer (the test's names need no JSON escapes).
std::set<std::pair<uint64_t, std::set<std::string>>> Shapes(const std::vector<Group> &groups) {
    std::set<std::pair<uint64_t, std::set<std::string>>> shapes;
    for (const Group &group : groups)
        shapes.insert({group.size, group.copies});
    return shapes;
}

std::vector<Group> ParseAnswer(const std::string &json, std::set<std::string> &hashes) {
    std::vector<Group> groups;
    const std::regex groupPattern(
        R"re(\{"hash":"([0-9a-f]{16})","size":(\d+),"copies":(\d+),"places":(\d+),)re"
        R"re("saved_bytes":(\d+),"files":\[([^\]]*)\]\})re");
    const std::regex filePattern(
        R"re(\{"server":"([^"]*)","share":"([^"]*)","path":"([^"]*)"\})re");
    for (auto match = std::sregex_iterator(json.begin(), json.end(), groupPattern);
         match != std::sregex_iterator(); ++match) {
        Group group;
        hashes.insert((*match)[1]);
        group.size = std::stoull((*match)[2]);
        group.saved = std::stoull((*match)[5]);
        const std::string files = (*match)[6];
        for (auto file = std::sregex_iterator(files.begin(), files.end(), filePattern);
             file != std::sregex_iterator(); ++file)
            group.copies.insert((*file)[1].str() + " " + (*file)[2].str() + " " + (*file)[3].str());
        EXPECT_EQ(std::stoull((*match)[3]), group.copies.size()) << json;
        groups.push_back(std::move(group));
    }
    return groups;
}

class FleetDuplicatesTest : public TarnTest {
  protected:
    struct Server {
        std::string name;
        std::string root;                 // its TARN_ROOT
        std::vector<std::string> shares;  // the tops of its shares
    };

    void SetUp() override {
        if (!tarn::test::ClickHouseInstalled())
            GTEST_SKIP() << "clickhouse-server is not installed (Debian package clickhouse-server)";
        clickhouse = std::make_unique<tarn::test::ClickHouseServer>(root.make("clickhouse"));
        ASSERT_TRUE(clickhouse->Start()) << "the local ClickHouse server did not start";
        const std::string same(5000, 's');    // on both servers, twice on each
        const std::string shared(3000, 'h');  // once in each share of nas1, twice on nas2
        servers = {{"nas1",
                    root.make("nas1"),
                    {root.make("trees/nas1/projects"), root.make("trees/nas1/home")}},
                   {"nas2", root.make("nas2"), {root.make("trees/nas2/archive")}}};
        WriteFile(servers[0].shares[0] + "/setup/tool.bin", same);
        WriteFile(servers[0].shares[0] + "/setup/old/tool.bin", same);
        WriteFile(servers[1].shares[0] + "/tools/tool-copy.bin", same);
        WriteFile(servers[1].shares[0] + "/tools/again/tool.bin", same);
        WriteFile(servers[0].shares[0] + "/papers/draft.txt", shared);
        WriteFile(servers[0].shares[1] + "/alice/draft-copy.txt", shared);
        WriteFile(servers[1].shares[0] + "/papers/draft.txt", shared);
        WriteFile(servers[1].shares[0] + "/papers/draft (2).txt", shared);
        // Alike on one share only: no copy elsewhere to save.
        WriteFile(servers[0].shares[0] + "/local/a.dat", std::string(4000, 'l'));
        WriteFile(servers[0].shares[0] + "/local/b.dat", std::string(4000, 'l'));
        // The same size and alike on each server, but another content on the other one.
        WriteFile(servers[0].shares[1] + "/bob/one.log", std::string(2000, '1'));
        WriteFile(servers[0].shares[1] + "/bob/two.log", std::string(2000, '1'));
        WriteFile(servers[1].shares[0] + "/logs/one.log", std::string(2000, '2'));
        WriteFile(servers[1].shares[0] + "/logs/two.log", std::string(2000, '2'));
        // Unique files, empty files alike everywhere.
        WriteFile(servers[0].shares[0] + "/readme.txt", "projects of nas1");
        WriteFile(servers[1].shares[0] + "/readme.txt", "archive of nas2");
        WriteFile(servers[0].shares[1] + "/empty", "");
        WriteFile(servers[1].shares[0] + "/empty", "");
        // A hash is kept only of a file whose change time is a second old: written since, it
        // could change again within the same tick of the clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        for (const Server &server : servers) {
            std::vector<std::string> scan = {"scan",
                                             "--profile",
                                             "weekly",
                                             "--full",
                                             "--any-name",
                                             "--set",
                                             "export_url=" + clickhouse->Url(),
                                             "--set",
                                             "export_server=" + server.name};
            scan.insert(scan.end(), server.shares.begin(), server.shares.end());
            const ToolResult scanned = RunTool(scan, {"TARN_ROOT=" + server.root});
            ASSERT_EQ(scanned.status, 0) << scanned.err;
        }
    }

    // What the walk says: every content that a server holds twice or more is hashed there (the
    // duplicate passes of a full comparison); such contents on several servers or shares form
    // the groups, saving the size of all copies but one.
    std::vector<Group> Expected() const {
        std::map<std::string, std::set<std::string>> copiesOf;  // content -> copies hashed
        std::map<std::string, std::set<std::string>> placesOf;  // content -> "server share"
        for (const Server &server : servers) {
            std::map<std::string, std::set<std::pair<std::string, std::string>>> onServer;
            for (const std::string &top : server.shares) {
                const std::string share = fs::path(top).filename().string();
                for (const auto &entry : fs::recursive_directory_iterator(top)) {
                    if (entry.is_regular_file())
                        onServer[ReadFile(entry.path())].insert({share, entry.path().string()});
                }
            }
            for (const auto &[content, copies] : onServer) {
                if (copies.size() < 2 || content.empty())
                    continue;
                for (const auto &[share, path] : copies) {
                    copiesOf[content].insert(server.name + " " + share + " " + path);
                    placesOf[content].insert(server.name + " " + share);
                }
            }
        }
        std::vector<Group> groups;
        for (const auto &[content, copies] : copiesOf) {
            if (placesOf.at(content).size() >= 2)
                groups.push_back({content.size(), copies, content.size() * (copies.size() - 1)});
        }
        return groups;
    }

    ToolResult Duplicates(const std::vector<std::string> &options = {}) {
        std::vector<std::string> args = {"fleet", "--to", clickhouse->Url(), "duplicates"};
        args.insert(args.end(), options.begin(), options.end());
        return RunTool(args, {"TARN_ROOT=" + servers[0].root});
    }

    std::unique_ptr<tarn::test::ClickHouseServer> clickhouse;
    std::vector<Server> servers;
};

TEST_F(FleetDuplicatesTest, FindsTheCopiesAnIndependentWalkFinds) {
    const ToolResult answer = Duplicates({"--json", "--top", "100"});
    ASSERT_EQ(answer.status, 0) << answer.err;
    std::set<std::string> hashes;
    const std::vector<Group> found = ParseAnswer(answer.out, hashes);
    const std::vector<Group> expected = Expected();
    ASSERT_EQ(expected.size(), 2u) << "the planted copies";
    EXPECT_EQ(Shapes(found), Shapes(expected)) << answer.out;
    for (const Group &group : expected) {
        const auto match = std::find(found.begin(), found.end(), group);
        EXPECT_NE(match, found.end()) << group << "\n" << answer.out;
    }
    EXPECT_EQ(hashes.size(), found.size()) << "one hash per content";
    // The most bytes to save first; --top counts groups.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_GE(found[0].saved, found[1].saved);
    const ToolResult top = Duplicates({"--json", "--top", "1"});
    ASSERT_EQ(top.status, 0) << top.err;
    std::set<std::string> ignored;
    const std::vector<Group> first = ParseAnswer(top.out, ignored);
    ASSERT_EQ(first.size(), 1u) << top.out;
    EXPECT_EQ(first[0], found[0]);

    // Only the groups with a copy on that server; a server without copies has none.
    const ToolResult only = Duplicates({"--json", "--only-server", "nas2"});
    ASSERT_EQ(only.status, 0) << only.err;
    EXPECT_EQ(ParseAnswer(only.out, ignored).size(), 2u) << only.out;
    const ToolResult none = Duplicates({"--json", "--only-server", "nas3"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "{\"duplicates\":[]}\n");

    const ToolResult text = Duplicates();
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("4 copies of "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" in 3 places, "), std::string::npos) << text.out;
    // Names are escaped on the terminal.
    EXPECT_NE(text.out.find("nas2  archive  " + servers[1].shares[0] + "/papers/draft\\ (2).txt"),
              std::string::npos)
        << text.out;
}

// A finished run exported again sends its complete file list, kept with it, hashes included.
TEST_F(FleetDuplicatesTest, AReexportKeepsTheHashes) {
    const ToolResult before = Duplicates({"--json"});
    ASSERT_EQ(before.status, 0) << before.err;
    for (const Server &server : servers) {
        const ToolResult again =
            RunTool({"export", "--profile", "weekly"}, {"TARN_ROOT=" + server.root});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_NE(again.out.find("complete file list"), std::string::npos) << again.out;
    }
    const ToolResult after = Duplicates({"--json"});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, before.out);
    EXPECT_NE(after.out.find("\"hash\""), std::string::npos) << after.out;
}

}  // namespace
