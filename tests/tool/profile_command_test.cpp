// tarnreport profile list | get | set | delete through the library's profile JSON, with the
// profiles' scheduled tasks.
#include <unistd.h>

#include <string>
#include <vector>

#include <json/json.h>
#include <tarn/tlibc.h>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// Runs the tool's profile commands and checks exit status, output and the two files they change
// under the test's root: the configuration and the scheduler's store. Set and Get wrap commands
// that must succeed, while tests of failures call RunTool themselves. Status 1 stands for a
// request refused or done in part, 2 for bad input. Tasks reads the scheduler's store directly, so
// that a task's removal is seen there and not only in the profile. SetUp has to come first,
// because it runs the first command and fills in both paths.
class ProfileCommandTest : public TarnTest {
  protected:
    void SetUp() override {
        // The first command sets the root up.
        ASSERT_EQ(RunTool({"profile", "list"}).status, 0);
        config = root.path() + "/usr/tarn/etc/tarnreport.conf";
        scheduler = root.path() + "/etc/tarn/scheduler.json";
    }

    // The ASSERT leaves only this helper, not the test that called it, so a failed save is
    // reported and the test goes on. A save that is only partly done ends with status 1 and fails
    // here too.
    void Set(const std::string &name, const std::string &json) {
        const ToolResult set = RunTool({"profile", "set", name, json});
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.out, "");
    }

    // Uses EXPECT throughout, because gtest's ASSERT macros return without a value and need a void
    // function.
    Json::Value Get(const std::string &name) {
        const ToolResult get = RunTool({"profile", "get", name});
        EXPECT_EQ(get.status, 0) << get.err;
        Json::Value object;
        EXPECT_TRUE(Json::Reader().parse(get.out, object)) << get.out;
        // The first line break must also be the last character, so the JSON can neither span lines
        // nor be followed by other text.
        EXPECT_EQ(get.out.find('\n'), get.out.size() - 1) << "one line";
        return object;
    }

    // The stored tasks, by id.
    Json::Value Tasks() {
        Json::Value store;
        // The parse result is not checked: where the text has no "tasks" member, the lookup gives
        // a null value of size 0.
        Json::Reader().parse(ReadFile(scheduler), store);
        return store["tasks"];
    }

    std::string config, scheduler;
};

TEST_F(ProfileCommandTest, SavedProfileReadsBack) {
    Set("weekly", R"({"mail":"a@b.example", "limit_share":"photos", "hour":"3", "week_day":"1",
                      "minute":"0", /* the reader allows comments */ "duplicate_number":"50"})");
    const Json::Value profile = Get("weekly");
    EXPECT_EQ(profile["mail"].asString(), "a@b.example");
    EXPECT_EQ(profile["limit_share"].asString(), "photos");
    EXPECT_EQ(profile["duplicate_number"].asString(), "50");
    // The schedule's parts are accepted in the object but are no members of the stored profile.
    for (const char *unstored : {"hour", "week_day", "minute"})
        EXPECT_FALSE(profile.isMember(unstored)) << unstored;

    // Keys the object leaves out keep their values.
    Set("weekly", R"({"mail":"c@d.example"})");
    EXPECT_EQ(Get("weekly")["mail"].asString(), "c@d.example");
    EXPECT_EQ(Get("weekly")["limit_share"].asString(), "photos");

    // An empty object is enough to create a profile. The list keeps the order of creation: sorted
    // names would put "daily" first.
    Set("daily", R"({})");
    const ToolResult list = RunTool({"profile", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "weekly\ndaily\n");
}

TEST_F(ProfileCommandTest, ListEscapesNamesAndLeavesGlobalOut) {
    Set("two words", R"({"mail":""})");
    // A lone 0xE9 is no valid UTF-8, so the list shows it in octal: 3*64 + 5*8 + 1 = 233 = 0xE9.
    Set("caf\xe9", R"({"mail":""})");
    const ToolResult list = RunTool({"profile", "list"});
    EXPECT_EQ(list.out, "two\\ words\ncaf\\351\n");
}

// A task member the object leaves out keeps the task; "" removes it; a new description
// replaces it.
TEST_F(ProfileCommandTest, ScheduledTasks) {
    // Each task is JSON text inside a JSON string, hence the escaped quotes and the second parse
    // when it is read back.
    Set("weekly", R"({"schedule_create_id":"{\"name\":\"create weekly\"}",
                      "schedule_collect_id":"{\"name\":\"collect weekly\"}"})");
    Json::Value profile = Get("weekly");
    Json::Value task;
    ASSERT_TRUE(Json::Reader().parse(profile["schedule_create_id"].asString(), task));
    EXPECT_EQ(task["name"].asString(), "create weekly");
    // The description sent had no id; the one read back carries the id that is the task's key in
    // the scheduler's store.
    const std::string createId = task["id"].asString();
    ASSERT_TRUE(Tasks().isMember(createId));
    ASSERT_EQ(Tasks().size(), 2u);

    Set("weekly", R"({"mail":"a@b.example"})");
    EXPECT_EQ(Tasks().size(), 2u);
    // Compares the whole text, id included, so a task deleted and created anew under another id
    // would fail here even though the count stays 2.
    EXPECT_EQ(Get("weekly")["schedule_create_id"], profile["schedule_create_id"]);

    Set("weekly", R"({"schedule_collect_id":""})");
    EXPECT_EQ(Tasks().size(), 1u);
    // The count alone would not tell which task went; the one left must be the create task.
    EXPECT_TRUE(Tasks().isMember(createId));
    EXPECT_EQ(Get("weekly")["schedule_collect_id"].asString(), "");
}

TEST_F(ProfileCommandTest, TaskTheSchedulerRefuses) {
    // "every day" is a valid JSON string, so the object passes the input checks, and the refusal
    // comes only from the scheduler. That makes it status 1, with the rest of the profile saved.
    const ToolResult set =
        RunTool({"profile", "set", "weekly", R"({"schedule_create_id":"every day","mail":"m"})"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.err,
              "tarnreport profile set: the scheduler refused the task in schedule_create_id; "
              "the profile was saved without it\n");
    EXPECT_EQ(Get("weekly")["mail"].asString(), "m");
    EXPECT_EQ(Get("weekly")["schedule_create_id"].asString(), "");
}

// Delete removes the section and both tasks, also when one of them is gone already.
TEST_F(ProfileCommandTest, DeleteRemovesTheProfileAndItsTasks) {
    Set("weekly", R"({"mail":"m","schedule_create_id":"{\"name\":\"c\"}",
                      "schedule_collect_id":"{\"name\":\"k\"}"})");
    Set("daily", R"({"mail":"d","schedule_create_id":"{\"name\":\"d\"}"})");
    ASSERT_EQ(Tasks().size(), 3u);
    Json::Value collect;
    ASSERT_TRUE(Json::Reader().parse(Get("weekly")["schedule_collect_id"].asString(), collect));
    const std::string store = ReadFile(scheduler);
    Json::Value edited;
    Json::Reader().parse(store, edited);
    // Takes the collect task out of the store without the tool, so the profile still names a task
    // that no longer exists when it is deleted.
    edited["tasks"].removeMember(collect["id"].asString());
    WriteFile(scheduler, Json::FastWriter().write(edited));

    const ToolResult remove = RunTool({"profile", "delete", "weekly"});
    EXPECT_EQ(remove.status, 0) << remove.err;
    EXPECT_EQ(remove.err, "");
    // Of three tasks one was removed by hand and one by the delete; the task of "daily" is left.
    EXPECT_EQ(Tasks().size(), 1u);
    EXPECT_EQ(RunTool({"profile", "list"}).out, "daily\n");
    EXPECT_EQ(ReadFile(config).find("[weekly]"), std::string::npos);
    EXPECT_EQ(Get("daily")["mail"].asString(), "d");
}

TEST_F(ProfileCommandTest, DeleteRefusedWhileTheProfileRuns) {
    Set("weekly", R"({"mail":"m"})");
    // The entry names the test's own process, which is sure to be alive while the command runs. A
    // made-up process id might belong to nobody.
    const std::string line = std::to_string(::getpid()) + ",collect_data";
    ASSERT_EQ(TLIBCFileSetKeyValue((root.path() + "/tmp/tarnreport.status").c_str(), "weekly",
                                   line.c_str(), "%s=\"%s\"\n"),
              0);
    const ToolResult remove = RunTool({"profile", "delete", "weekly"});
    EXPECT_EQ(remove.status, 1);
    EXPECT_EQ(remove.err,
              "tarnreport profile delete: profile 'weekly' is running in another process; "
              "nothing was changed\n");
    EXPECT_EQ(Get("weekly")["mail"].asString(), "m");
}

// Bad input changes neither the configuration nor the scheduler, and says what is wrong.
TEST_F(ProfileCommandTest, BadInputChangesNothing) {
    Set("weekly", R"({"mail":"m","schedule_create_id":"{\"name\":\"c\"}"})");
    // Both files are read after the good save, so the comparison at the end covers only what the
    // bad commands did.
    const std::string configBefore = ReadFile(config);
    const std::string schedulerBefore = ReadFile(scheduler);
    const std::string setHelp = "'tarnreport profile set --help' lists the options.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Columns count from 1: in {"mail": } the closing brace is character 10. Several objects also
    // hold an empty schedule_create_id, which would remove the weekly task if members were applied
    // before the whole object was checked; the scheduler's unchanged store shows that they are
    // not.
    const Case cases[] = {
        {{"profile", "set", "weekly", "{\"mail\": }"},
         "tarnreport profile set: JSON: line 1, column 10: Syntax error: value, object or array "
         "expected; nothing was changed\n"},
        {{"profile", "set", "weekly", "{\"schedule_create_id\":\"\",\n\"mail\":\"x\""},
         "tarnreport profile set: JSON: line 2, column 11: Missing ',' or '}' in object "
         "declaration; nothing was changed\n"},
        {{"profile", "set", "weekly", "[\"mail\"]"},
         "tarnreport profile set: JSON: it is not a JSON object; nothing was changed\n"},
        {{"profile", "set", "weekly", ""},
         "tarnreport profile set: JSON: the text is empty; nothing was changed\n"},
        {{"profile", "set", "weekly", R"({"schedule_create_id":"","Mail Address":"x"})"},
         "tarnreport profile set: JSON: member 'Mail\\ Address': the key 'Mail Address' may "
         "hold only a-z, 0-9 and _; nothing was changed\n"},
        {{"profile", "set", "weekly", R"({"schedule_create_id":"","mail":"a\nb"})"},
         "tarnreport profile set: JSON: member 'mail': the value holds a line break; nothing "
         "was changed\n"},
        {{"profile", "set", "../weekly", "{}"},
         "tarnreport: NAME: '../weekly' holds '/'\n" + setHelp},
        {{"profile", "set", "global", "{}"},
         "tarnreport: NAME: 'global' holds the settings of all profiles, it is no profile\n" +
             setHelp},
        {{"profile", "get", "monthly"},
         "tarnreport profile get: profile 'monthly' does not exist\n"},
        {{"profile", "delete", "monthly"},
         "tarnreport profile delete: profile 'monthly' does not exist\n"},
        {{"profile", "delete", "a/b"},
         "tarnreport: NAME: 'a/b' holds '/'\n'tarnreport profile delete --help' lists the "
         "options.\n"},
        {{"profile", "set", "weekly"}, "tarnreport: JSON is required\n" + setHelp},
    };
    for (const Case &test : cases) {
        const ToolResult result = RunTool(test.args);
        EXPECT_EQ(result.status, 2) << test.args.back();
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(result.out, "");
    }
    // Compared once after all the cases, so a difference here does not tell which command made it.
    EXPECT_EQ(ReadFile(config), configBefore);
    EXPECT_EQ(ReadFile(scheduler), schedulerBefore);
}

TEST_F(ProfileCommandTest, Help) {
    for (const char *command : {"list", "get", "set", "delete"}) {
        const ToolResult help = RunTool({"profile", command, "--help"});
        EXPECT_EQ(help.status, 0);
        // The line break before "Usage:" requires it to start a line of its own below some earlier
        // text.
        EXPECT_NE(help.out.find(std::string("\nUsage: tarnreport profile ") + command),
                  std::string::npos)
            << help.out;
    }
}

}  // namespace
