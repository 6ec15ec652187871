// The fault seam: a count and an armed call per point, armed from TARN_FAULT at first use.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "fault_strike.h"

namespace tarn::platform {

namespace {

// Sizes both the state array and the name table, which are indexed by a FaultPoint's value, so a
// new point needs a larger count and a name.
constexpr std::size_t kPoints = 4;

struct PointState {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> armedAt{0};  // 0: not armed
    std::atomic<FaultAction> action{FaultAction::kFail};
};

struct Seam {
    std::array<PointState, kPoints> points;
    std::once_flag environmentRead;
};

Seam &TheSeam() {
    static Seam seam;
    return seam;
}

// A name's position is the numeric value of its FaultPoint: PointNamed casts the index to the enum
// and Pause looks the name up by the value, so the order must match the enum's.
constexpr std::array<std::string_view, kPoints> kPointNames = {"bdb_put", "bdb_commit",
                                                               "file_write", "exec"};

PointState &StateOf(FaultPoint point) {
    return TheSeam().points[static_cast<std::size_t>(point)];
}

bool PointNamed(std::string_view name, FaultPoint &point) {
    for (std::size_t i = 0; i < kPoints; ++i) {
        if (kPointNames[i] == name) {
            point = static_cast<FaultPoint>(i);
            return true;
        }
    }
    return false;
}

bool ActionNamed(std::string_view name, FaultAction &action) {
    if (name.empty() || name == "fail") {
        action = FaultAction::kFail;
    } else if (name == "once") {
        action = FaultAction::kFailOnce;
    } else if (name == "pause") {
        action = FaultAction::kPause;
    } else {
        return false;
    }
    return true;
}

// The number counts from now: with 5 calls already made, nthCall 2 stores 7, and the second call
// from here strikes. The point is disarmed first and the number stored last, so a call that sees
// the new number also sees its action.
void Arm(FaultPoint point, std::uint64_t nthCall, FaultAction action) {
    PointState &state = StateOf(point);
    state.armedAt.store(0);
    state.action.store(action);
    state.armedAt.store(state.calls.load() + nthCall);
}

bool CallNumber(std::string_view text, std::uint64_t &number) {
    // Eighteen digits reach at most 999999999999999999, below the 64-bit limit, so the sum below
    // cannot overflow.
    if (text.empty() || text.size() > 18)
        return false;
    number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Zero is refused, since a stored 0 means not armed.
    return number > 0;
}

// One "<point>:<N>[:<action>]" entry; false when it does not read as one.
bool ArmEntry(std::string_view entry) {
    // In "exec:3:once" first is 4 and second is 6, giving the number "3" and the action "once".
    // Without a second colon the action is empty, which ActionNamed takes as fail.
    const std::size_t first = entry.find(':');
    if (first == std::string_view::npos)
        return false;
    const std::size_t second = entry.find(':', first + 1);
    const std::string_view number = entry.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    const std::string_view action =
        second == std::string_view::npos ? std::string_view() : entry.substr(second + 1);
    FaultPoint point;
    std::uint64_t nth = 0;
    FaultAction chosen;
    if (!PointNamed(entry.substr(0, first), point) || !CallNumber(number, nth) ||
        !ActionNamed(action, chosen)) {
        return false;
    }
    Arm(point, nth, chosen);
    return true;
}

// A misspelt entry is said aloud: a test that meant to inject a fault must not pass unharmed
// in silence.
void ArmFromEnvironment() {
    if (!FaultSeamBuilt())
        return;
    const char *text = std::getenv("TARN_FAULT");
    if (text == nullptr)
        return;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        if (!entry.empty() && !ArmEntry(entry)) {
            std::fprintf(stderr, "fault: TARN_FAULT entry not understood: %.*s\n",
                         static_cast<int>(entry.size()), entry.data());
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
}

// ArmFromEnvironment uses Arm rather than ArmFault, which would come back here and enter the same
// once_flag while it is still running.
void ReadEnvironmentOnce() {
    std::call_once(TheSeam().environmentRead, ArmFromEnvironment);
}

void Pause(FaultPoint point, std::uint64_t call) {
    const std::string_view name = kPointNames[static_cast<std::size_t>(point)];
    std::fprintf(stderr, "fault: pause at %.*s call %llu\n", static_cast<int>(name.size()),
                 name.data(), static_cast<unsigned long long>(call));
    std::fflush(stderr);
    ::raise(SIGSTOP);
}

}  // namespace

bool FaultSeamBuilt() {
#if defined(TARN_TEST_SEAMS)
    return true;
#else
    return false;
#endif
}

int FaultErrno(FaultPoint point) {
    return point == FaultPoint::kProgramRun ? EAGAIN : ENOSPC;
}

void ArmFault(FaultPoint point, std::uint64_t nthCall, FaultAction action) {
    if (!FaultSeamBuilt())
        return;
    // Read first, or a later first read of TARN_FAULT could replace the arming made here.
    ReadEnvironmentOnce();
    Arm(point, nthCall, action);
}

void ClearFaults() {
    // TARN_FAULT must be spent before the reset; otherwise the next FaultStrikes would read it and
    // arm the points again.
    ReadEnvironmentOnce();
    for (PointState &state : TheSeam().points) {
        state.armedAt.store(0);
        state.calls.store(0);
    }
}

std::uint64_t FaultPointCalls(FaultPoint point) {
    return StateOf(point).calls.load();
}

bool FaultStrikes(FaultPoint point) {
    if (!FaultSeamBuilt())
        return false;
    ReadEnvironmentOnce();
    PointState &state = StateOf(point);
    // The atomic increment gives each call its own number, so between two resets at most one call
    // equals armedAt, even with several threads.
    const std::uint64_t call = ++state.calls;
    const std::uint64_t armedAt = state.armedAt.load();
    if (armedAt == 0 || call < armedAt)
        return false;
    const FaultAction action = state.action.load();
    // With armedAt 3, kFail fails call 3 and the ones after it, kFailOnce fails call 3 alone, and
    // kPause stops at call 3 and then lets it go ahead.
    if (call > armedAt && action != FaultAction::kFail)
        return false;
    if (action == FaultAction::kPause) {
        Pause(point, call);
        return false;
    }
    errno = FaultErrno(point);
    return true;
}

}  // namespace tarn::platform
