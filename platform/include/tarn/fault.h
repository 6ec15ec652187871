// A fault seam of the platform stand-in, used only by tests and the command-line tool: makes
// the Nth table put, table commit, file write or program run fail as the system would fail
// it, or stop the process there so that a test can kill it at a known point.
//
// It exists only in a test build (CMake option TARN_TEST_SEAMS, on by default where the tests
// are built, off for Release and refused by install): elsewhere nothing is armed, TARN_FAULT is
// not read and every call passes.
//
// The environment variable TARN_FAULT arms points in a process that a test starts, read at the
// first call that passes a point: a comma-separated list of "<point>:<N>[:<action>]", points
// "bdb_put", "bdb_commit", "file_write", "exec", actions "fail" (the default), "once" and
// "pause". Each process counts its own calls, from 1.
#ifndef TARN_FAULT_H
#define TARN_FAULT_H

#include <cstdint>

namespace tarn::platform {

enum class FaultPoint {
    kTablePut,     // TLIBCBdbSet: fails the table, as a refused write does
    kTableCommit,  // every commit of a table's write transaction, the one at close included
    kFileWrite,    // the write of a file the platform replaces (configuration, status, mail)
    kProgramRun,   // starting a program (TLIBCExecl, TLIBCExecv, TLIBCPopen...)
};

enum class FaultAction {
    kFail,      // the Nth call and every later one fail: a disk that filled up stays full
    kFailOnce,  // only the Nth call fails
    kPause,     // the Nth call writes "fault: pause at <point> call <N>" to standard error and
                // stops the process (SIGSTOP); continued, the call goes on unharmed
};

// Whether this build has the seam; a test that injects faults skips without it.
bool FaultSeamBuilt();

// The failure a struck call reports: ENOSPC for puts, commits and file writes (a full disk),
// EAGAIN for program runs (no process could be started).
int FaultErrno(FaultPoint point);

// Arms the point to act at its Nth call from now (N >= 1), replacing what was armed there.
void ArmFault(FaultPoint point, std::uint64_t nthCall, FaultAction action = FaultAction::kFail);

// Disarms every point (those of TARN_FAULT too) and restarts every count.
void ClearFaults();

// The calls that passed the point since the process started or since ClearFaults.
std::uint64_t FaultPointCalls(FaultPoint point);

}  // namespace tarn::platform

#endif
