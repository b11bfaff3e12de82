// The process's one watcher of the system's wall clock.
//
// Sleepers wait on the monotonic clock, which ignores a step of the wall clock and stands still
// while the machine is suspended; a sleep towards a moment of wall time would then end too late.
// The watcher is a thread that the kernel wakes when the wall clock is set (by hand, or by time
// synchronisation in a step) and when the machine resumes (the wall clock went on while the
// monotonic clock stood): a timer on the wall clock, set to the farthest moment and marked to be
// cancelled on such a change. The watcher then calls NotifyWallClockChanged, and the sleepers
// compute their sleeps again at once.
//
// The watcher has its own alternate signal stack (crash capture reports a stack overflow on it).
// It ends at StopWallClockWatch, which the main program calls in its shutdown, and at the latest
// when the process exits (an exit handler registered at its first start): before the statics that
// existed when it was started go, so that a clock step at exit reaches nothing already destroyed.
#pragma once

namespace platform {

// Starts the watcher for the process unless it runs; later calls only answer. False when the
// system offers no such timer or no thread could be made: the sleepers' own caps then bound how
// late a change is noticed.
bool StartWallClockWatch();

// Ends the watcher and waits until its thread has ended (a change it is passing on is passed on
// first); from then on it tells nobody anything, until somebody starts it again. False when it did
// not run.
bool StopWallClockWatch();

// Makes the watcher act as it does when the kernel reports a change (tests: a test never sets the
// machine's clock). False when the watcher does not run.
bool WakeWallClockWatch();

}  // namespace platform
