/*
 * Keeps the latest figures of the duplicate passes in atomics and words them on request. The
 * constructor registers a static callback with the object as its context; each call overwrites the
 * fields, and Line reads them, possibly on another thread. No lock joins the fields, so one line
 * may mix figures of two calls.
 */
#include "run/pass_progress.h"

#include "base/progress_line.h"
#include "text/byte_text.h"

namespace tarn::tool {

PassProgress::PassProgress() {
    TarnDarSetProgressHook(&PassProgress::Receive, this);
}

PassProgress::~PassProgress() {
    // The hook holds a bare pointer to this object, so it must be cleared before the fields go.
    TarnDarSetProgressHook(nullptr, nullptr);
}

void PassProgress::Receive(const TARN_PROGRESS *progress, void *context) {
    auto *self = static_cast<PassProgress *>(context);
    // Until a set is done, each call restarts the clock, even within the same step.
    if (self->step_.load() != progress->nStep || progress->setsDone == 0) {
        // Stored before the step: a reader that sees the new step never pairs it with the old
        // step's start.
        self->stepStart_.store(std::chrono::steady_clock::now().time_since_epoch().count());
        self->step_.store(progress->nStep);
    }
    self->setsDone_.store(progress->setsDone);
    self->filesDone_.store(progress->filesDone);
    self->filesTotal_.store(progress->filesTotal);
    self->bytesDone_.store(progress->bytesDone);
    self->bytesTotal_.store(progress->bytesTotal);
}

// The sample pass reads three small blocks of each file: its pace is one of files, the full
// pass's one of bytes.
std::string PassProgress::Line() const {
    const int step = step_.load();
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() -
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stepStart_)));
    if (step == TARN_PROGRESS_RANKING) {
        return "duplicates, ranking the candidates: " + Counted(setsDone_.load(), "set", "sets") +
               ", " + DurationText(elapsed);
    }
    if (step != TARN_PROGRESS_SAMPLE_PASS && step != TARN_PROGRESS_FULL_PASS)
        return "duplicates: starting";
    // Each figure is loaded once, so the checks and the division below see the same values.
    const uint64_t files = filesDone_.load();
    const uint64_t filesTotal = filesTotal_.load();
    const uint64_t bytes = bytesDone_.load();
    const uint64_t bytesTotal = bytesTotal_.load();
    std::string line =
        std::string("duplicates, ") +
        (step == TARN_PROGRESS_SAMPLE_PASS ? "comparing samples" : "comparing whole contents") +
        ": ";
    if (filesTotal == 0)
        return line + Counted(files, "file", "files") + ", " + DurationText(elapsed);
    line += GroupedNumber(files) + " of " + Counted(filesTotal, "file", "files") + ", " +
            HumanBytes(bytes) + " of " + HumanBytes(bytesTotal);
    const bool byBytes = step == TARN_PROGRESS_FULL_PASS;
    const double done = static_cast<double>(byBytes ? bytes : files);
    const double total = static_cast<double>(byBytes ? bytesTotal : filesTotal);
    if (done > 0 && done < total && elapsed.count() > 0) {
        // Assumes a steady pace: 1,000 of 5,000 files after 3 s gives 4,000 / 1,000 * 3 = 12 s.
        const double left = (total - done) / done * static_cast<double>(elapsed.count());
        line += ", " + DurationText(std::chrono::seconds(static_cast<long long>(left))) + " left";
    }
    return line;
}

}  // namespace tarn::tool
