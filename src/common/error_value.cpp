/*
 * Keeps one error value per thread and turns it into text for callers. Constructing an ErrorStep
 * pushes its words, RecordFailure stores the step, message and codes of the most severe failure,
 * and RecordReason may add words to it directly afterwards. The value outlives the steps, so a
 * caller can read it after the call has returned, through TarnDarLastError or the copy LastError
 * makes. The next outermost step on the thread clears it, so it must be read before then.
 */
#include "common/error_value.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <tarn/tlibc.h>
#include <tarnreport/errors.h>

#include "common/log.h"

namespace tarn {

namespace {

struct ThreadErrors {
    TARN_ERROR value{};
    int level = 0;             // of the failure kept in value
    bool reasonTaken = false;  // a reason was given for it
    bool lastKept = false;     // the failure logged last is the one kept
    std::vector<const char *> steps;
};

// On the heap: the library is loaded with dlopen, where thread-local blocks must stay small.
ThreadErrors &Errors() {
    thread_local std::unique_ptr<ThreadErrors> errors;
    if (!errors)
        errors = std::make_unique<ThreadErrors>();
    return *errors;
}

// Leaves steps and lastKept alone: the steps belong to live ErrorStep objects, and RecordFailure
// sets lastKept just before it calls this.
void Clear(ThreadErrors &errors) {
    errors.value.blFailed = 0;
    errors.value.nErrno = 0;
    errors.value.nPlatformCode = 0;
    errors.value.szStep[0] = '\0';
    errors.value.szMessage[0] = '\0';
    errors.value.szReason[0] = '\0';
    errors.level = 0;
    errors.reasonTaken = false;
}

void CopyText(char *target, std::size_t size, std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // With a size of 8, ten characters are cut to seven and the terminator goes to index 7; size
    // must be at least 1, or size - 1 wraps around.
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

}  // namespace

ErrorStep::ErrorStep(const char *words) {
    Enter(words);
}

// The stack holds bare pointers, so owned_ keeps the words alive until the destructor pops them.
ErrorStep::ErrorStep(std::string words) : owned_(std::move(words)) {
    Enter(owned_.c_str());
}

void ErrorStep::Enter(const char *words) {
    ThreadErrors &errors = Errors();
    if (errors.steps.empty())
        Clear(errors);
    // A code recorded before the step (a probe that found nothing) tells nothing of its failure.
    TLIBCErrSetEx(TLIBC_ERR_NONE, "", 0);
    errors.steps.push_back(words);
}

// Pops the top entry whatever it is, so steps must end in reverse order, on the thread that began
// them.
ErrorStep::~ErrorStep() {
    Errors().steps.pop_back();
}

void RecordFailure(int level, const std::string &message, int error, int platformCode) {
    if (level != kLogMinor && level != kLogError)
        return;
    ThreadErrors &errors = Errors();
    TARN_ERROR &value = errors.value;
    errors.lastKept = false;
    // After a level 3 failure a level 2 one stops here; a second level 3 one skips the block below
    // and can only fill codes that are still 0. As lastKept is then false, a reason that follows
    // it is dropped.
    if (level < errors.level)
        return;
    if (level > errors.level) {
        errors.lastKept = true;
        Clear(errors);
        errors.level = level;
        value.blFailed = 1;
        CopyText(value.szStep, sizeof value.szStep,
                 errors.steps.empty() ? "" : errors.steps.back());
        CopyText(value.szMessage, sizeof value.szMessage, message);
    }
    if (value.nErrno == 0)
        value.nErrno = error;
    if (value.nPlatformCode == 0)
        value.nPlatformCode = platformCode;
}

void RecordReason(const std::string &words) {
    ThreadErrors &errors = Errors();
    if (!errors.lastKept || errors.reasonTaken)
        return;
    CopyText(errors.value.szReason, sizeof errors.value.szReason, words);
    errors.reasonTaken = true;
}

}  // namespace tarn

extern "C" const TARN_ERROR *TarnDarLastError(void) {
    return &tarn::Errors().value;
}

extern "C" void TarnDarClearError(void) {
    tarn::Clear(tarn::Errors());
}

extern "C" const char *TarnDarPlatformCodeText(int code) {
    switch (code) {
        case TLIBC_ERR_NONE:
            return "";
        case TLIBC_ERR_PARAM:
            return "an argument was not valid";
        case TLIBC_ERR_NOMEM:
            return "out of memory";
        case TLIBC_ERR_IO:
            return "a file could not be read or written";
        case TLIBC_ERR_NOT_FOUND:
            return "not found";
        case TLIBC_ERR_EXISTS:
            return "it exists already";
        case TLIBC_ERR_EXEC:
            return "a program could not be started";
        case TLIBC_ERR_BDB_NOKEY:
            return "a record is missing from a table";
        case TLIBC_ERR_BDB:
            return "a table file is damaged or cannot be used";
        case TLIBC_ERR_BDB_END:
            return "a table ended before its last record";
        default:
            return "the platform refused the call";
    }
}

namespace tarnreport {

std::string Error::Cause() const {
    if (systemError != 0)
        return std::strerror(systemError);
    if (!reason.empty())
        return reason;
    return TarnDarPlatformCodeText(platformCode);
}

// With no system error, the reason "not a folder" and the step "opening x" give "not a folder
// (opening x)"; a failure with neither code nor reason gives "failed (opening x)".
std::string Error::Describe() const {
    if (!failed && systemError == 0 && platformCode == 0)
        return "";
    std::string cause = Cause();
    if (cause.empty())
        cause = "failed";
    return step.empty() ? cause : cause + " (" + step + ")";
}

Error LastError() {
    const TARN_ERROR &value = *TarnDarLastError();
    Error error;
    error.failed = value.blFailed != 0;
    error.systemError = value.nErrno;
    error.platformCode = value.nPlatformCode;
    error.step = value.szStep;
    error.reason = value.szReason;
    error.message = value.szMessage;
    return error;
}

// Reads the platform's state directly, so step and reason are not filled in and Describe gives the
// cause alone. Entering an ErrorStep resets that code, so call this before another step begins.
Error LastPlatformError() {
    Error error;
    error.platformCode = TLIBCErrGet();
    error.systemError = TLIBCErrGetErrno();
    error.failed = error.platformCode != TLIBC_ERR_NONE;
    return error;
}

}  // namespace tarnreport
