/*
 * Turns the duplicate groups of a run into a plan and then prints it or carries it out. PlanGroups
 * picks the kept file of each group and lists the others in two parallel vectors, paths and stored
 * states, which CarryOut walks by one index. CarryOut opens the kept file once per group, then
 * opens, checks, compares and acts on one copy at a time. A refusal ends only that copy, or the
 * group when its kept file is the one refused.
 */
#include "dedupe/dedupe_plan.h"

#include <fcntl.h>

#include "common/name_escape.h"
#include "dedupe/checked_file.h"
#include "text/byte_text.h"

namespace tarn::tool {

namespace {

// The prefix matches whole path parts: "/a/b" covers "/a/b" and "/a/b/c" but not "/a/bc".
bool Below(const std::string &path, const std::string &prefix) {
    if (prefix.empty())
        return true;
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

// Which of the candidates is kept: the first, or the one modified last or first.
size_t KeptIndex(const std::vector<size_t> &members, const DuplicateGroup &group, KeepRule rule) {
    // The comparisons are strict, so among equal times the earliest listed file stays kept; for
    // kFirst neither applies and the first member is returned.
    size_t kept = members.front();
    for (const size_t i : members) {
        const int64_t when = group.copies[i].mtimeNs;
        if ((rule == KeepRule::kNewest && when > group.copies[kept].mtimeNs) ||
            (rule == KeepRule::kOldest && when < group.copies[kept].mtimeNs))
            kept = i;
    }
    return kept;
}

// "  word" padded so that the paths of a group's lines start in one column.
std::string Column(const std::string &word) {
    // Words shorter than 9 fill a column of 11 characters with the indent: "keep" gets 5 spaces,
    // "refused" gets 2. A longer word still gets one space.
    return "  " + word + std::string(word.size() < 9 ? 9 - word.size() : 1, ' ');
}

// The log is flushed after each line, so that it already tells of the finished files if the
// process ends midway.
void Line(FILE *out, FILE *log, const std::string &text) {
    std::fputs(text.c_str(), out);
    if (log != nullptr) {
        std::fputs(text.c_str(), log);
        std::fflush(log);
    }
}

// The kept file is not in files, hence the 1 added: with two files to act on the line reads "3 x"
// the size and counts "2 files".
std::string GroupLine(const PlannedGroup &group, DedupeAction action) {
    return "group " + std::to_string(group.number) + ": " + std::to_string(group.files.size() + 1) +
           " x " + HumanBytes(group.size) + ", " + ActionVerb(action, false) + " " +
           Counted(group.files.size(), "file", "files") + "\n" + Column("keep") +
           EscapeName(group.keptFile.path) + "\n";
}

// Opens and checks one file against what the run stored; false with the reason.
bool OpenAsStored(CheckedFile &file, const std::string &path, const StoredCopy &stored,
                  uint64_t size, std::string &why) {
    return file.Open(path, O_RDONLY, why) && file.IsAsStored(stored, size, why);
}

// Expects copy to be checked already. The kept file is checked again for every copy, which also
// renews the snapshot SameContent relies on; its change time is left out because an earlier link
// in the group has altered it.
ActionResult Act(DedupeAction action, CheckedFile &kept, const StoredCopy &keptStored,
                 CheckedFile &copy, uint64_t size) {
    ActionResult refused;
    if (!kept.HoldsStoredContent(keptStored, size, refused.why) ||
        !SameContent(kept, copy, size, refused.why))
        return refused;
    switch (action) {
        case DedupeAction::kHardlink:
            return LinkToKept(kept, copy);
        case DedupeAction::kReflink:
            return ShareExtents(kept, copy, size);
        case DedupeAction::kDelete:
            return RemoveCopy(copy);
    }
    // Reached only with a value outside the enum; the result is then not done and has no reason.
    return refused;
}

}  // namespace

std::vector<PlannedGroup> PlanGroups(const ReportData &data, KeepRule rule,
                                     const std::string &prefix) {
    std::vector<PlannedGroup> plan;
    uint64_t number = 0;
    for (const DuplicateGroup &group : data.duplicates) {
        // Counted before any group is skipped, so a number means the same group whatever the
        // prefix.
        ++number;
        // Files and copies are paired by index, so a group whose lists differ in length cannot be
        // checked and is left out.
        if (group.copies.size() != group.files.size())
            continue;
        std::vector<size_t> members;
        for (size_t i = 0; i < group.files.size(); ++i) {
            if (Below(group.files[i].path, prefix))
                members.push_back(i);
        }
        // One file alone below the prefix has no partner there: a duplicate outside the prefix is
        // neither kept nor acted on.
        if (members.size() < 2)
            continue;
        const size_t kept = KeptIndex(members, group, rule);
        PlannedGroup planned;
        planned.number = number;
        planned.size = group.size;
        planned.keptFile = group.files[kept];
        planned.kept = group.copies[kept];
        for (const size_t i : members) {
            if (i == kept)
                continue;
            planned.files.push_back(group.files[i]);
            planned.copies.push_back(group.copies[i]);
        }
        plan.push_back(std::move(planned));
    }
    return plan;
}

DedupeCounts PrintPlan(const std::vector<PlannedGroup> &plan, DedupeAction action, FILE *out) {
    DedupeCounts counts;
    for (const PlannedGroup &group : plan) {
        std::string text = GroupLine(group, action);
        for (const ListedFile &file : group.files)
            text += Column(ActionVerb(action, false)) + EscapeName(file.path) + "\n";
        Line(out, nullptr, text);
        ++counts.groups;
        counts.files += group.files.size();
        // An upper estimate: every file counts with its full size, while CarryOut adds what each
        // action reports, which is 0 for a removed copy that has further hard links.
        counts.freed += group.size * group.files.size();
    }
    return counts;
}

DedupeCounts CarryOut(const std::vector<PlannedGroup> &plan, DedupeAction action, FILE *out,
                      FILE *log) {
    DedupeCounts counts;
    for (const PlannedGroup &group : plan) {
        Line(out, log, GroupLine(group, action));
        CheckedFile kept;
        std::string why;
        // The full check with change time is possible here because no link of this group has been
        // made yet.
        if (!OpenAsStored(kept, group.keptFile.path, group.kept, group.size, why)) {
            Line(out, log,
                 "  refused  the whole group: its kept file " + EscapeName(group.keptFile.path) +
                     ": " + why + "\n");
            counts.refused += group.files.size();
            continue;
        }
        bool acted = false;
        for (size_t i = 0; i < group.files.size(); ++i) {
            const std::string &path = group.files[i].path;
            CheckedFile copy;
            ActionResult result;
            // Both steps write their reason into result, and done stays false unless the action
            // itself succeeded.
            if (OpenAsStored(copy, path, group.copies[i], group.size, result.why))
                result = Act(action, kept, group.kept, copy, group.size);
            if (!result.done) {
                Line(out, log, Column("refused") + EscapeName(path) + ": " + result.why + "\n");
                ++counts.refused;
                continue;
            }
            // The inodes let every change be traced: the copy's former one, and the kept one
            // that a hard link now shares.
            Line(out, log,
                 Column(ActionVerb(action, true)) + EscapeName(path) + " (" +
                     HumanBytes(result.freed) + " freed; was inode " +
                     std::to_string(copy.status().st_ino) + ", kept file inode " +
                     std::to_string(kept.status().st_ino) + ")\n");
            acted = true;
            ++counts.files;
            counts.freed += result.freed;
        }
        // A group counts once, and only if at least one of its files was acted on.
        counts.groups += acted ? 1 : 0;
    }
    return counts;
}

}  // namespace tarn::tool
