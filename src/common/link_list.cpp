// A singly linked list of caller items with optional ordered insertion.
#include <tarnreport/time_list.h>

#include <new>

#include "common/log.h"

// With compare, the list runs from greatest to least: if compare returns a - b, adding 7 to 9, 5
// gives 9, 7, 5. An item equal to stored ones goes after them. The node keeps the item's pointer,
// not a copy.
extern "C" int DARLLadd(DARLLNode **ppHead, void *item, DARLLCompare compare) {
    if (ppHead == nullptr || item == nullptr) {
        TARN_LOG(tarn::kLogError, "bad parameter\n");
        return -1;
    }
    DARLLNode *node = new (std::nothrow) DARLLNode{0, item, nullptr};
    if (node == nullptr) {
        TARN_LOG(tarn::kLogError, "malloc failed\n");
        return -1;
    }
    DARLLNode *head = *ppHead;
    // Without compare, each item goes in front, so the newest comes first.
    if (compare == nullptr || head == nullptr || compare(head->data, item) < 0) {
        node->next = head;
        node->count = head == nullptr ? 1 : head->count + 1;
        *ppHead = node;
        return 0;
    }
    DARLLNode *before = head;
    // The head already compared as not less than item, so the search starts at its successor.
    while (before->next != nullptr && compare(before->next->data, item) >= 0)
        before = before->next;
    node->next = before->next;
    node->count = before->count + 1;
    before->next = node;
    return 0;
}

extern "C" int DARLLremoveFirst(DARLLNode **ppHead, DARLLRelease release) {
    if (ppHead == nullptr || release == nullptr) {
        TARN_LOG(tarn::kLogError, "bad parameter");
        return -1;
    }
    DARLLNode *first = *ppHead;
    if (first == nullptr)
        return 0;
    *ppHead = first->next;
    if (first->data != nullptr)
        release(first->data);
    delete first;
    return 0;
}

extern "C" int DARLLfree(DARLLNode **ppHead, DARLLRelease release) {
    if (ppHead == nullptr || release == nullptr) {
        TARN_LOG(tarn::kLogError, "bad parameter");
        return -1;
    }
    // Each call moves *ppHead on, so the loop ends with it null and a second call does nothing.
    while (*ppHead != nullptr)
        DARLLremoveFirst(ppHead, release);
    return 0;
}
