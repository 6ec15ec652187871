// The three ways a duplicate stops taking room, each on a file checked against the kept one.
// None of them leaves a moment without the file's name or loses the file on a failure.
#ifndef TARN_TOOL_FILE_ACTIONS_H
#define TARN_TOOL_FILE_ACTIONS_H

#include <cstdint>
#include <string>

#include "dedupe/checked_file.h"

namespace tarn::tool {

enum class DedupeAction { kHardlink, kReflink, kDelete };

struct ActionResult {
    bool done = false;
    uint64_t freed = 0;  // bytes no longer taken
    std::string why;     // when not done
};

// Replaces copy's name by a hard link to kept: a link under a temporary name in copy's folder,
// then an exchange with copy's name (a rename where the file system cannot exchange), and
// copy's former file goes only once it is certain to be the one checked. Refused across file
// systems and when owner, group or mode differ.
ActionResult LinkToKept(const CheckedFile &kept, const CheckedFile &copy);

// Shares copy's extents with kept's (FIDEDUPERANGE): the kernel compares the bytes itself and
// copy stays a file of its own. Refused where the file system cannot share extents.
ActionResult ShareExtents(const CheckedFile &kept, const CheckedFile &copy, uint64_t size);

// Removes copy's name once it is certain to lead to the file checked (it is moved aside first).
ActionResult RemoveCopy(const CheckedFile &copy);

const char *ActionVerb(DedupeAction action, bool done);  // "link" / "linked", ...

}  // namespace tarn::tool

#endif
