// The heap of a k-way merge whose top is replaced by its successor after every step: a sift
// down from the top takes about half the comparisons of a pop followed by a push. A platform
// extension: the table layer's sorted runs and the library's candidate runs merge with it.
#ifndef TARN_MERGE_HEAP_H
#define TARN_MERGE_HEAP_H

#include <cstddef>
#include <vector>

namespace tarn::platform {

// Moves the top of a heap (ordered by `later`, as std::make_heap orders it) whose top alone may
// be out of place down to where it belongs.
template <typename Front, typename Later>
void SiftDownTop(std::vector<Front> &heap, const Later &later) {
    const std::size_t size = heap.size();
    std::size_t at = 0;
    const Front moving = heap[0];
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= size)
            break;
        if (child + 1 < size && later(heap[child], heap[child + 1]))
            ++child;
        if (!later(moving, heap[child]))
            break;
        heap[at] = heap[child];
        at = child;
    }
    heap[at] = moving;
}

}  // namespace tarn::platform

#endif
