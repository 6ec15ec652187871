// The run time, one instant per process that names a report run, the date texts of stored
// times, and a small singly linked list of caller items.
//
// The run time is taken at the first call that needs it and never changes afterwards; its two
// texts are cached on first success. Neither the run time nor the list functions are
// thread-safe: the calling programs take the run time on their main thread.
#ifndef TARNREPORT_TIME_LIST_H
#define TARNREPORT_TIME_LIST_H

#include <stdint.h>

#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// The run time as "%Y-%m-%d_%H-%M-%S" in local time (2024-03-07_21-05-09), cut to size once
// cached. 0, or -1 ("bad parameter", "strftime returned 0" when the first rendering does not
// fit; nothing is cached then, but the instant stays taken).
TARN_EXPORT int TarnDarGetTimeString(char *szOut, int size);
// The run time as decimal seconds since the epoch, with the same caching rules.
TARN_EXPORT int TarnDarGetTimeSecond(char *szOut, int size);
// Turns a decimal seconds text (anything after the leading number is ignored) into
// "%Y/%m/%d %H:%M:%S" in local time. Does not touch the run time. 0, or -1.
TARN_EXPORT int TarnDarTimeConvert(const char *szSeconds, char *szOut, int size);
// Logs "<label>=<processor ticks used so far>" (one million a second) at level 3; the
// logger's result.
TARN_EXPORT int TarnDarPrintTime(const char *szLabel);

// One node of a list; a list is the address of a variable pointing at its first node (null:
// empty). The list owns the nodes, the caller the items until a remove hands them back.
typedef struct DARLLNode {
    int32_t count;           // set once when linked in: the predecessor's count + 1, or, at the
                             // front, the former first node's count + 1 (1 in an empty list)
    void *data;              // the caller's item, never looked into
    struct DARLLNode *next;  // null at the end
} DARLLNode;

// Receives (item of an existing node, item being added); only the sign counts.
typedef int32_t (*DARLLCompare)(void *existing, void *added);
// Receives an item handed back by a remove; its result is ignored.
typedef int (*DARLLRelease)(void *item);

// Links the item in: without a comparison at the front; with one, before the first node whose
// item compares negative with it (so a sorted list stays sorted and ties keep their insertion
// order). 0, or -1 with the list unchanged.
TARN_EXPORT int DARLLadd(DARLLNode **ppHead, void *item, DARLLCompare compare);
// Unlinks the first node, hands its item (when not null) to release and frees the node; an
// empty list is left as it is. 0, or -1.
TARN_EXPORT int DARLLremoveFirst(DARLLNode **ppHead, DARLLRelease release);
// Removes every node as DARLLremoveFirst does; *ppHead ends null. 0, or -1.
TARN_EXPORT int DARLLfree(DARLLNode **ppHead, DARLLRelease release);

#ifdef __cplusplus
}
#endif

#endif
