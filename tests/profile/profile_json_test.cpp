/*
 * Exercises report profiles, which are sections of tarnreport.conf, and their exchange as JSON.
 * Saving a profile writes its members as keys and hands the two schedule members to the scheduler,
 * leaving just task ids in the file; reading it back replaces each known id with the text of its
 * task. The tests therefore watch three things together: the configuration file, the scheduler's
 * store and the log. Read and Task look at the stored state without going through the profile
 * calls, so a mistake in saving cannot be hidden by the same mistake in loading.
 */
#include <tarn/services.h>
#include <tarnreport/profiles.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "common/sz_handles.h"
#include "support/in_child.h"
#include "support/test_env.h"

namespace tarn {
namespace {

using test::ReadFile;
using test::TarnTest;
using test::WriteFile;

using Section = std::map<std::string, std::string>;

class ProfileJsonTest : public TarnTest {
  protected:
    // root belongs to the base class, which is constructed before this member, so its path can be
    // used here.
    ProfileJsonTest() : conf(root.make("usr/tarn/etc/tarnreport.conf")) {}

    // Copies a section into a map, whose equality does not depend on the order in which the hash
    // gives its keys. A section that cannot be read and one without keys both come back empty.
    Section Read(const char *profile) const {
        SzHash hash(TLIBCSzHashAlloc(512));
        Section section;
        if (TLIBCFileGetSection(conf.c_str(), profile, hash.address()) < 0)
            return section;
        SzList keys(TLIBCSzListAlloc(512));
        TLIBCSzHashEnumKey(hash.get(), keys.address());
        for (int i = 0; i < keys.get()->nCount; ++i) {
            const char *key = TLIBCSzListGet(keys.get(), i);
            section[key] = TLIBCSzHashGetValue(hash.get(), key);
        }
        return section;
    }

    Json::Value ToJson(const char *profile) {
        // This is the smallest buffer the call accepts; ToJsonRefusals shows that one byte less is
        // refused.
        std::vector<char> out(TARN_PROFILE_JSON_MIN_SIZE);
        EXPECT_EQ(TarnDarProfileToJson(profile, out.data(), static_cast<int>(out.size())), 0);
        Json::Value object;
        EXPECT_TRUE(Json::Reader().parse(out.data(), object)) << out.data();
        return object;
    }

    // Gives a null value when the scheduler cannot supply the task, which is how the tests
    // recognise a removed one.
    static Json::Value Task(long id) {
        char out[81920];
        if (TARNSchedTaskConvertToJsonById(id, out, sizeof out) != 0)
            return Json::Value();
        Json::Value task;
        Json::Reader().parse(out, task);
        return task;
    }

    std::string SchedulerStore() const { return root.path() + "/etc/tarn/scheduler.json"; }

    const std::string conf;
};

TEST_F(ProfileJsonTest, EnumListsProfilesWithOrWithoutGlobal) {
    // Section b has no keys and must still be listed, because a profile exists by its section
    // header alone.
    WriteFile(conf, "[global]\n\treport_location = Public\n[a]\n\tmail = x\n[b]\n");
    struct Case {
        int includeGlobal;
        std::vector<std::string> names;
    };
    for (const Case &c : {Case{0, {"a", "b"}}, Case{1, {"global", "a", "b"}}}) {
        SzList list(TLIBCSzListAlloc(512));
        ASSERT_EQ(TarnDarEnumProfile(list.address(), c.includeGlobal), 0);
        std::vector<std::string> names;
        for (int i = 0; i < list.get()->nCount; ++i)
            names.push_back(TLIBCSzListGet(list.get(), i));
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(ProfileJsonTest, EnumOfMissingFileLeavesTheListAsItIs) {
    SzList list(TLIBCSzListAlloc(512));
    // The entry put in beforehand shows that the call adds to the list and does not clear it. A
    // missing file and a file with just [global] both succeed and add nothing.
    ASSERT_EQ(TLIBCSzListAdd(list.address(), "kept"), 0);
    EXPECT_EQ(TarnDarEnumProfile(list.address(), 0), 0);
    EXPECT_EQ(list.get()->nCount, 1);
    WriteFile(conf, "[global]\n");
    EXPECT_EQ(TarnDarEnumProfile(list.address(), 0), 0);
    EXPECT_EQ(list.get()->nCount, 1);
    EXPECT_EQ(TarnDarEnumProfile(nullptr, 0), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"bad parameter\n"});
}

TEST_F(ProfileJsonTest, ToJsonRefusals) {
    WriteFile(conf, "[p1]\n\tmail = a@example.com\n");
    std::vector<char> out(TARN_PROFILE_JSON_MIN_SIZE);
    // The text for p1 would fit easily; the buffer is refused for its stated size, before the
    // length of the text matters.
    EXPECT_EQ(TarnDarProfileToJson("p1", out.data(), TARN_PROFILE_JSON_MIN_SIZE - 1), -1);
    EXPECT_EQ(TarnDarProfileToJson("p1", nullptr, TARN_PROFILE_JSON_MIN_SIZE), -1);
    EXPECT_EQ(TarnDarProfileToJson("p9", out.data(), TARN_PROFILE_JSON_MIN_SIZE), -1);
    WriteFile(conf, "[p1]\n\tmail = a@example.com\n[empty]\n");
    // A section that exists without keys fails just like the missing p9, down to the same log
    // line.
    EXPECT_EQ(TarnDarProfileToJson("empty", out.data(), TARN_PROFILE_JSON_MIN_SIZE), -1);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"bad parameter\n", "bad parameter\n",
                                                        "Get section failed, section=p9\n",
                                                        "Get section failed, section=empty\n"}));
}

TEST_F(ProfileJsonTest, ToJsonGivesStringMembersAndAsksNoSchedulerForEmptyIds) {
    // An empty schedule id passes through as an empty text, and the absent schedule_collect_id is
    // not made up, which leaves four members.
    WriteFile(conf,
              "[p1]\n\tmail = a@example.com,b@example.com\n\tduplicate_number = 300\n"
              "\tschedule_create_id = \n\tlimit_share = \n");
    const Json::Value object = ToJson("p1");
    EXPECT_EQ(object["mail"], "a@example.com,b@example.com");
    EXPECT_EQ(object["duplicate_number"], "300");
    EXPECT_EQ(object["schedule_create_id"], "");
    EXPECT_EQ(object["limit_share"], "");
    EXPECT_FALSE(object.isMember("schedule_collect_id"));
    EXPECT_EQ(object.size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(SchedulerStore()));  // the scheduler was never asked
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ProfileJsonTest, ToJsonDescribesStoredTasksAndKeepsUnknownIds) {
    const long id = TARNSchedTaskSaveFromJson(R"({"name":"collect p1","hour":"2"})", 1);
    ASSERT_GE(id, 1);
    WriteFile(conf, "[p1]\n\tschedule_collect_id = " + std::to_string(id) +
                        "\n\tschedule_create_id = 77\n");
    const Json::Value object = ToJson("p1");
    ASSERT_TRUE(object["schedule_collect_id"].isString());  // a text, not a nested object
    Json::Value task;
    ASSERT_TRUE(Json::Reader().parse(object["schedule_collect_id"].asString(), task));
    EXPECT_EQ(task["name"], "collect p1");
    EXPECT_EQ(task["id"].asInt64(), id);
    // An id the scheduler does not know goes out as it is and the call still succeeds, so the log
    // record is the one sign of the failed lookup.
    EXPECT_EQ(object["schedule_create_id"], "77");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, 2);
    EXPECT_EQ(log.records()[0].message, "get task by id failed, id=77\n");
}

TEST_F(ProfileJsonTest, ToJsonNeverCutsItsText) {
    // The logged length 50012 is the 50000 letters, the 11 characters of {"mail":""} around them
    // and one more. A buffer too small for the text gives an error instead of cut JSON, and 60000
    // bytes are enough.
    const std::string big(50000, 'x');
    WriteFile(conf, "[p1]\n\tmail = " + big + "\n");
    std::vector<char> out(TARN_PROFILE_JSON_MIN_SIZE);
    EXPECT_EQ(TarnDarProfileToJson("p1", out.data(), static_cast<int>(out.size())), -1);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"profile json too long, profile=p1, length=50012\n"});
    std::vector<char> larger(60000);
    EXPECT_EQ(TarnDarProfileToJson("p1", larger.data(), static_cast<int>(larger.size())), 0);
}

TEST_F(ProfileJsonTest, RoundTripWithScheduledTasks) {
    WriteFile(conf, "[global]\n\treport_location = Public\n");
    // The schedule members are texts that hold JSON themselves, hence the escaped quotes inside
    // the raw string.
    const char *json = R"({"mail":"a@example.com","week_day":"1","hour":"3","minute":"30",
        "schedule_create_id":"{\"name\":\"create\",\"hour\":\"3\"}",
        "schedule_collect_id":"{\"name\":\"collect\",\"hour\":\"1\"}"})";
    ASSERT_EQ(TarnDarProfileSaveByJson("p1", json), 0);
    Section stored = Read("p1");
    // week_day, hour and minute do not reach the file. The create task is saved before the collect
    // task, which gives them ids 1 and 2.
    EXPECT_EQ(stored, (Section{{"mail", "a@example.com"},
                               {"schedule_create_id", "1"},
                               {"schedule_collect_id", "2"}}));
    EXPECT_EQ(Task(1)["name"], "create");

    // What the interface got back, sent again unchanged: the scheduler keeps the ids.
    const std::string sentBack = Json::FastWriter().write(ToJson("p1"));
    ASSERT_EQ(TarnDarProfileSaveByJson("p1", sentBack.c_str()), 0);
    EXPECT_EQ(Read("p1"), stored);
    EXPECT_FALSE(Task(1).isNull());
    EXPECT_FALSE(Task(2).isNull());

    // A new schedule without an id: a new task, then the old one goes.
    ASSERT_EQ(TarnDarProfileSaveByJson(
                  "p1", R"({"schedule_create_id":"{\"name\":\"create\",\"hour\":\"5\"}",
                            "schedule_collect_id":"{\"id\":2,\"name\":\"collect\"}"})"),
              0);
    // The create text had no id, so it became task 3 and task 1 was removed. The collect text
    // names id 2 and so keeps its task, which is still there to be removed in the next step.
    EXPECT_EQ(Read("p1")["schedule_create_id"], "3");
    EXPECT_TRUE(Task(1).isNull());
    EXPECT_EQ(Task(3)["hour"], "5");

    // No member for the collect task: the task is removed, the id stored empty.
    ASSERT_EQ(TarnDarProfileSaveByJson("p1", R"({"mail":"b@example.com"})"), 0);
    // A schedule member that the JSON leaves out counts as a removal, unlike an ordinary key,
    // which keeps its stored value when it is not mentioned.
    EXPECT_EQ(Read("p1"), (Section{{"mail", "b@example.com"},
                                   {"schedule_create_id", ""},
                                   {"schedule_collect_id", ""}}));
    EXPECT_TRUE(Task(2).isNull());
    EXPECT_TRUE(Task(3).isNull());
    // The saves to p1 must leave the neighbouring section as it was.
    EXPECT_EQ(Read("global"), (Section{{"report_location", "Public"}}));
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ProfileJsonTest, ASchedulerRefusalKeepsTheOldTask) {
    ASSERT_EQ(TarnDarProfileSaveByJson("p1", R"({"schedule_create_id":"{\"name\":\"a\"}"})"), 0);
    ASSERT_EQ(Read("p1")["schedule_create_id"], "1");
    // A schedule text the scheduler refuses does not fail the save. The id is stored empty, a log
    // record is written, and task 1 stays in the scheduler because no new task has replaced it.
    ASSERT_EQ(TarnDarProfileSaveByJson("p1", R"({"schedule_create_id":"not a task"})"), 0);
    EXPECT_EQ(Read("p1")["schedule_create_id"], "");
    EXPECT_FALSE(Task(1).isNull());
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, 2);
    EXPECT_EQ(log.records()[0].message, "set scheduler for task failed, profile=p1\n");
}

TEST_F(ProfileJsonTest, SaveKeepsUnmentionedKeysAndOtherSections) {
    WriteFile(conf, "# profiles\n[p1]\n\tmail = a\n\tlimit_share = Photos\n[p2]\n\tmail = c\n");
    // mail changes in place, limit_share stays, and new keys go to the end of p1, ahead of [p2].
    // The comment line at the top survives too. Both schedule ids are written empty because the
    // JSON names neither.
    ASSERT_EQ(TarnDarProfileSaveByJson("p1", R"({"mail":"b","duplicate_number":"10"})"), 0);
    EXPECT_EQ(ReadFile(conf),
              "# profiles\n[p1]\n\tmail = b\n\tlimit_share = Photos\n"
              // new keys follow in the JSON library's member order
              "\tduplicate_number = 10\n\tschedule_collect_id = \n\tschedule_create_id = \n"
              "[p2]\n\tmail = c\n");
}

TEST_F(ProfileJsonTest, TextThatDoesNotParseChangesNothing) {
    ASSERT_EQ(TarnDarProfileSaveByJson("p1", R"({"schedule_create_id":"{\"name\":\"a\"}"})"), 0);
    // A stored task exists beforehand, so the comparison at the end would also notice a task that
    // was removed or added before the parse error was found.
    const std::string confBefore = ReadFile(conf);
    const std::string storeBefore = ReadFile(SchedulerStore());
    // "[1,2]" and "42" are valid JSON but not objects, and they are refused like the two texts
    // that break off. The last one mentions a schedule, which must not reach the scheduler.
    for (const char *bad : {R"({"mail":)", "[1,2]", "42", R"({"schedule_create_id":"")"}) {
        SCOPED_TRACE(bad);
        log.clear();
        EXPECT_EQ(TarnDarProfileSaveByJson("p1", bad), -1);
        EXPECT_EQ(log.messages(), std::vector<std::string>{
                                      std::string("parsing json failed, szJson=") + bad + "\n"});
    }
    EXPECT_EQ(ReadFile(conf), confBefore);
    EXPECT_EQ(ReadFile(SchedulerStore()), storeBefore);
}

TEST_F(ProfileJsonTest, ProfileNamesThatWouldLeaveTheirSectionAreRefused) {
    WriteFile(conf, "[global]\n\treport_location = Public\n");
    const std::string before = ReadFile(conf);
    std::vector<char> out(TARN_PROFILE_JSON_MIN_SIZE);
    // A bracket or line break could end the section header early, and the dots and slashes have
    // the form of path parts. Both directions refuse each name, which accounts for exactly two log
    // messages per round.
    for (const char *bad :
         {"", ".", "..", "a/b", "../global", "a]", "[a", "a\nb", "a\tb", "\x7f"}) {
        SCOPED_TRACE(bad);
        log.clear();
        EXPECT_EQ(TarnDarProfileSaveByJson(bad, R"({"mail":"x"})"), -1);
        EXPECT_EQ(TarnDarProfileToJson(bad, out.data(), static_cast<int>(out.size())), -1);
        EXPECT_EQ(log.messages(), std::vector<std::string>(2, "bad parameter\n"));
    }
    EXPECT_EQ(TarnDarProfileSaveByJson("p1", nullptr), -1);
    EXPECT_EQ(ReadFile(conf), before);
}

TEST_F(ProfileJsonTest, ValuesTheFileCannotHoldFailTheWholeSave) {
    WriteFile(conf, "[p1]\n\tmail = a\n");
    const std::string before = ReadFile(conf);
    // Inside the raw string \n is a JSON escape, so parsing turns it into a real line break.
    // Written out as it is, the first value would open a [global] section of its own. An equals
    // sign in a key would shift the split between key and value.
    for (const char *bad : {R"({"mail":"b\n[global]\nreport_location = Evil"})",
                            R"({"mail":"b","bad=key":"x"})", R"({"":"x"})"}) {
        SCOPED_TRACE(bad);
        log.clear();
        EXPECT_EQ(TarnDarProfileSaveByJson("p1", bad), -1);
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"TLIBCFileAddSection failed.(0x0001)\n"});
        // mail would have been a valid change to b, but one member the file cannot hold stops them
        // all.
        EXPECT_EQ(ReadFile(conf), before);
    }
}

TEST_F(ProfileJsonTest, ConcurrentReaderNeverSeesAHalfWrittenSection) {
    WriteFile(conf, "[global]\n\treport_location = Public\n");
    // All 200 values of a version repeat one letter, so a read that mixes two versions shows two
    // letters, and a partly written section shows missing keys.
    auto profileJson = [](char letter) {
        Json::Value object;
        for (int i = 0; i < 200; ++i)
            object["key" + std::to_string(i)] = std::string(100, letter);
        return Json::FastWriter().write(object);
    };
    const std::string a = profileJson('a'), b = profileJson('b');
    // The first version is stored before the child starts, so the reader finds a full section from
    // its first pass.
    ASSERT_EQ(TarnDarProfileSaveByJson("p1", a.c_str()), 0);
    // The child begins with b because a is already in the file; from then on each save changes
    // every value.
    const pid_t writer = test::StartChild([&] {
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(TarnDarProfileSaveByJson("p1", (i % 2 ? a : b).c_str()), 0);
    });
    int reads = 0;
    for (; reads < 400; ++reads) {
        const Section section = Read("p1");
        ASSERT_EQ(section.size(), 202u);  // 200 keys and the two task ids
        const char letter = section.at("key0")[0];
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(section.at("key" + std::to_string(i)), std::string(100, letter));
        // The other section must be whole in each pass as well, since it shares the file that is
        // being rewritten.
        ASSERT_EQ(Read("global").size(), 1u);
    }
    EXPECT_EQ(test::WaitChild(writer), 0);
}

TEST_F(ProfileJsonTest, ScheduleCleanRemovesOneTask) {
    const long id = TARNSchedTaskSaveFromJson(R"({"name":"create"})", 1);
    SzHash profile(TLIBCSzHashAlloc(512));
    ASSERT_EQ(
        TLIBCSzHashSetValue(profile.address(), "schedule_create_id", std::to_string(id).c_str()),
        0);
    // No task 99 was stored, so its removal has to fail.
    ASSERT_EQ(TLIBCSzHashSetValue(profile.address(), "schedule_collect_id", "99"), 0);
    // The result tells three outcomes apart: 0 when there was nothing to remove, 1 when a task was
    // removed, and -1 for a failure. A removal takes the key out of the hash too, so the same call
    // repeated gives 0.
    EXPECT_EQ(TarnDarScheduleClean("p1", profile.get(), "other_key"), 0);
    EXPECT_EQ(TarnDarScheduleClean("p1", profile.get(), "schedule_create_id"), 1);
    EXPECT_EQ(TLIBCSzHashGetValue(profile.get(), "schedule_create_id"), nullptr);
    EXPECT_TRUE(Task(id).isNull());
    EXPECT_EQ(TarnDarScheduleClean("p1", profile.get(), "schedule_create_id"), 0);
    EXPECT_EQ(TarnDarScheduleClean("p1", profile.get(), "schedule_collect_id"), -1);
    // The id stays in the hash after a failed removal, so the reference to the task is not lost.
    EXPECT_STREQ(TLIBCSzHashGetValue(profile.get(), "schedule_collect_id"), "99");
    EXPECT_EQ(TarnDarScheduleClean("", profile.get(), "schedule_collect_id"), -1);
    EXPECT_EQ(TarnDarScheduleClean("p1", nullptr, "schedule_collect_id"), -1);
    EXPECT_EQ(TarnDarScheduleClean("p1", profile.get(), ""), -1);
    // Only the four failures write to the log; the calls that found nothing to do are silent.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"remove schedule failed, id=99", "Bad parameter\n",
                                        "Bad parameter\n", "Bad parameter\n"}));
}

}  // namespace
}  // namespace tarn
