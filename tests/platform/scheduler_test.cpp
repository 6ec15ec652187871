/*
 * Saves, reads back and removes scheduler tasks as JSON and checks how ids are given out. A save
 * returns the task's id, which later calls use to fetch, change or remove it, and the store lives
 * in a file below the test root. Further tests let several processes save at once and compare a
 * long random run with a map in memory. The expected ids count up by one from the first save, so
 * the order of saves within a test matters.
 */
#include <tarn/services.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <json/json.h>

#include "support/in_child.h"
#include "support/test_env.h"

namespace tarn {
namespace {

using test::TarnTest;

class SchedulerTest : public TarnTest {
  protected:
    // The stored description, parsed; null when there is none.
    Json::Value Describe(long id) {
        char out[81920];
        if (TARNSchedTaskConvertToJsonById(id, out, sizeof out) != 0) {
            // A failed call must leave an empty string, so that no caller reads leftover bytes.
            EXPECT_STREQ(out, "");
            return Json::Value();
        }
        Json::Value task;
        Json::Reader reader;
        EXPECT_TRUE(reader.parse(out, task)) << out;
        EXPECT_EQ(std::string(out).find('\n'), std::string::npos);  // compact
        return task;
    }
};

TEST_F(SchedulerTest, NewTasksGetFreshIdsAndUpsertKeepsTheirs) {
    const long first = TARNSchedTaskSaveFromJson(R"({"name":"collect","hour":"3"})", 1);
    const long second = TARNSchedTaskSaveFromJson(R"({"name":"create"})", 1);
    ASSERT_GE(first, 1);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Describe(first)["name"].asString(), "collect");
    EXPECT_EQ(Describe(first)["id"].asInt64(), first);

    // The fetched description carries its id, which is what makes saving it again an upsert and
    // not a new task.
    Json::Value changed = Describe(first);
    changed["hour"] = "4";
    EXPECT_EQ(TARNSchedTaskSaveFromJson(Json::FastWriter().write(changed).c_str(), 1), first);
    EXPECT_EQ(Describe(first)["hour"].asString(), "4");
    // The id may also be given as text, here "2" if the second task got id 2.
    const std::string byText = R"({"id":")" + std::to_string(second) + R"(","name":"again"})";
    EXPECT_EQ(TARNSchedTaskSaveFromJson(byText.c_str(), 1), second);
    EXPECT_EQ(Describe(second)["name"].asString(), "again");

    // Without the upsert flag, or naming an id that is not stored, the task is a new one.
    EXPECT_EQ(TARNSchedTaskSaveFromJson(Json::FastWriter().write(changed).c_str(), 0), second + 1);
    // The id 999 is not taken over: the task gets the next free id, so 999 stays unknown.
    EXPECT_EQ(TARNSchedTaskSaveFromJson(R"({"id":999,"name":"x"})", 1), second + 2);
    EXPECT_TRUE(Describe(999).isNull());
}

TEST_F(SchedulerTest, RemovedIdsAreNeverHandedOutAgain) {
    const long id = TARNSchedTaskSaveFromJson(R"({"name":"a"})", 1);
    ASSERT_EQ(TARNSchedTaskRemove(id), 0);
    EXPECT_TRUE(Describe(id).isNull());
    EXPECT_EQ(TARNSchedTaskRemove(id), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    // The store is empty again at this point, yet the next id goes on counting. It therefore
    // cannot be derived from the highest task still stored.
    EXPECT_EQ(TARNSchedTaskSaveFromJson(R"({"name":"b"})", 1), id + 1);
}

TEST_F(SchedulerTest, BadDescriptionsAndSmallBuffersFail) {
    // The array and the string are valid JSON but not objects, and the last text is cut off. All
    // are refused with the same code.
    for (const char *bad : {"", "not json", "[1,2]", "\"text\"", "{\"a\":"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(TARNSchedTaskSaveFromJson(bad, 1), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    }
    const long id = TARNSchedTaskSaveFromJson(R"({"name":"abcdef"})", 1);
    // The name and id alone need more than 10 bytes. The buffer starts as "x" so that the check
    // below shows it was emptied and not left as it was.
    char small[10] = "x";
    EXPECT_EQ(TARNSchedTaskConvertToJsonById(id, small, sizeof small), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(TARNSchedTaskRemove(-1), -1);
}

TEST_F(SchedulerTest, ConcurrentSaversKeepEveryTask) {
    constexpr int kChildren = 4;
    constexpr int kTasksEach = 15;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        // Each saver is a process of its own, so the store must be protected between processes,
        // not just between threads. The index is captured by value because the loop goes on
        // changing it.
        children.push_back(test::StartChild([c] {
            for (int i = 0; i < kTasksEach; ++i) {
                // The task names no id, so each save must add one, even with the upsert flag set.
                const std::string task = R"({"child":)" + std::to_string(c) + "}";
                ASSERT_GE(TARNSchedTaskSaveFromJson(task.c_str(), 1), 1);
            }
        }));
    }
    for (pid_t child : children)
        EXPECT_EQ(test::WaitChild(child), 0);
    int stored = 0;
    // 4 children with 15 tasks each give 60, looked for under the ids 1 to 61; the one beyond
    // would reveal a surplus task. If two savers got the same id, or one overwrote the other's
    // file, fewer than 60 would be found.
    for (long id = 1; id <= kChildren * kTasksEach + 1; ++id)
        stored += Describe(id).isNull() ? 0 : 1;
    EXPECT_EQ(stored, kChildren * kTasksEach);
}

// Random saves, upserts, removals and descriptions against a plain map of what must be stored.
TEST_F(SchedulerTest, RandomOperationsMatchAPlainModel) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::map<long, std::string> model;  // id -> the task's "value" member
        long nextId = 1;
        // Deleting the file also resets the id counter, which is why nextId starts at 1 for each
        // seed.
        std::filesystem::remove(root.path() + "/etc/tarn/scheduler.json");
        for (int step = 0; step < 100; ++step) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            // The range is 0 to nextId + 1, so it covers stored and removed ids as well as ones
            // not handed out yet. With nextId at 1 the choice is 0, 1 or 2.
            const long id = static_cast<long>(random() % (nextId + 2));
            const std::string value = "v" + std::to_string(random() % 1000);
            switch (random() % 4) {
                case 0: {  // a new task
                    const std::string task = R"({"value":")" + value + R"("})";
                    ASSERT_EQ(TARNSchedTaskSaveFromJson(task.c_str(), 1), nextId);
                    model[nextId++] = value;
                    break;
                }
                case 1: {  // an upsert of some id, stored or not
                    const std::string task =
                        R"({"id":)" + std::to_string(id) + R"(,"value":")" + value + R"("})";
                    // nextId moves on only if the id is not stored. A removed id counts as not
                    // stored, so its upsert gets a fresh one.
                    const long expected = model.count(id) ? id : nextId++;
                    ASSERT_EQ(TARNSchedTaskSaveFromJson(task.c_str(), 1), expected);
                    model[expected] = value;
                    break;
                }
                case 2:
                    // erase returns how many entries it removed, so the model is updated and the
                    // expected result chosen in one step.
                    ASSERT_EQ(TARNSchedTaskRemove(id), model.erase(id) ? 0 : -1);
                    break;
                default: {
                    const Json::Value task = Describe(id);
                    if (model.count(id)) {
                        ASSERT_EQ(task["value"].asString(), model[id]);
                        ASSERT_EQ(task["id"].asInt64(), id);
                    } else {
                        ASSERT_TRUE(task.isNull());
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarn
