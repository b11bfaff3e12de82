// One call that puts the engine's process-wide state back as a fresh process has it, for test
// fixtures and benchmarks that share one process: each starts from the same state whatever ran
// before it.
#pragma once

namespace qbtest {

// Resets, in this order:
// - proxies: taken out of the environment, so transfers to 127.0.0.1 go straight there;
// - the settings store `theSettings`: emptied, so every setting reads as not set;
// - the network benchmark: no samples, the starting average;
// - the HTTP client kit: no cookies in the process-wide store, the default options of a new
//   client as the kit starts with them;
// - the first-refresh wait count of the auction workers: 0.
// Call it only while no engine thread runs.
void ResetEngineState();

}  // namespace qbtest
