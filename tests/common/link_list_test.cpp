#include <tarnreport/time_list.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

using tarn::test::TarnTest;

class LinkListTest : public TarnTest {
  protected:
    ~LinkListTest() override { DARLLfree(&head, Release); }

    static int Release(void *item) {
        released.push_back(*static_cast<int *>(item));
        return 0;
    }

    // The items and counts from the first node to the last.
    std::vector<std::pair<int, int>> Walk() const {
        std::vector<std::pair<int, int>> out;
        for (const DARLLNode *node = head; node != nullptr; node = node->next)
            out.emplace_back(*static_cast<int *>(node->data), node->count);
        return out;
    }

    static inline std::vector<int> released;
    DARLLNode *head = nullptr;
    int items[6] = {10, 20, 30, 40, 50, 60};
};

int32_t AlwaysTie(void *, void *) {
    return 0;
}

// Descending order: an existing item greater than or equal to the new one stays ahead.
int32_t Descending(void *existing, void *added) {
    return *static_cast<int *>(existing) - *static_cast<int *>(added);
}

TEST_F(LinkListTest, TiesAppendInInsertionOrder) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(DARLLadd(&head, &items[i], AlwaysTie), 0);
    EXPECT_EQ(Walk(), (std::vector<std::pair<int, int>>{{10, 1}, {20, 2}, {30, 3}}));
}

TEST_F(LinkListTest, WithoutComparisonItemsArePushedInFront) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(DARLLadd(&head, &items[i], nullptr), 0);
    EXPECT_EQ(Walk(), (std::vector<std::pair<int, int>>{{30, 3}, {20, 2}, {10, 1}}));
}

TEST_F(LinkListTest, OrderedInsertionKeepsTiesBehindAndCountsFromThePredecessor) {
    int five = 50;
    for (int *item : {&items[1], &items[4], &items[0], &five, &items[2]})
        ASSERT_EQ(DARLLadd(&head, item, Descending), 0);
    // 20 (1); 50 goes in front (2); 10 behind 20 (2); the second 50 behind the first (3);
    // 30 between 50 and 20, behind the second 50 (4).
    EXPECT_EQ(Walk(),
              (std::vector<std::pair<int, int>>{{50, 2}, {50, 3}, {30, 4}, {20, 1}, {10, 2}}));
    EXPECT_EQ(head->next->data, &five);
}

TEST_F(LinkListTest, RemovalsHandItemsBackAndSkipNullItems) {
    released.clear();
    EXPECT_EQ(DARLLremoveFirst(&head, Release), 0);  // empty: nothing to do
    ASSERT_EQ(DARLLadd(&head, &items[0], AlwaysTie), 0);
    ASSERT_EQ(DARLLadd(&head, &items[1], AlwaysTie), 0);
    ASSERT_EQ(DARLLadd(&head, &items[2], AlwaysTie), 0);
    head->next->data = nullptr;  // a node whose item the caller took away
    EXPECT_EQ(DARLLremoveFirst(&head, Release), 0);
    EXPECT_EQ(released, std::vector<int>{10});
    EXPECT_EQ(DARLLfree(&head, Release), 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(released, (std::vector<int>{10, 30}));
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(LinkListTest, BadParametersChangeNothing) {
    ASSERT_EQ(DARLLadd(&head, &items[0], nullptr), 0);
    EXPECT_EQ(DARLLadd(nullptr, &items[1], nullptr), -1);
    EXPECT_EQ(DARLLadd(&head, nullptr, nullptr), -1);
    EXPECT_EQ(DARLLremoveFirst(nullptr, Release), -1);
    EXPECT_EQ(DARLLremoveFirst(&head, nullptr), -1);
    EXPECT_EQ(DARLLfree(&head, nullptr), -1);
    EXPECT_EQ(Walk(), (std::vector<std::pair<int, int>>{{10, 1}}));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"bad parameter\n", "bad parameter\n", "bad parameter",
                                        "bad parameter", "bad parameter"}));
}

// Random ordered insertions against a plain model: each item goes behind every item that is
// greater than or equal to it, and its count is its predecessor's plus one.
TEST_F(LinkListTest, RandomOrderedInsertionsMatchAPlainModel) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        std::vector<int> values(100);
        std::vector<std::pair<int, int>> model;
        DARLLfree(&head, [](void *) { return 0; });
        for (size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<int>(random() % 10);
            size_t at = 0;
            if (!model.empty() && model[0].first >= values[i]) {
                at = 1;
                while (at < model.size() && model[at].first >= values[i])
                    ++at;
            }
            const int count =
                at == 0 ? (model.empty() ? 1 : model[0].second + 1) : model[at - 1].second + 1;
            model.insert(model.begin() + static_cast<long>(at), {values[i], count});
            ASSERT_EQ(DARLLadd(&head, &values[i], Descending), 0);
            ASSERT_EQ(Walk(), model) << "seed " << seed << " step " << i;
        }
        // The items are this pass's values: the list lets go of them before they go.
        DARLLfree(&head, [](void *) { return 0; });
    }
}

}  // namespace
