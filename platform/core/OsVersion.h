// The operating system as one line of text, for crash reports.
#pragma once

#include <cstddef>

// The distribution's name from os-release (/etc/os-release, else /usr/lib/os-release: its
// PRETTY_NAME, else NAME and VERSION), a comma, then the kernel as uname gives it: name,
// release, version and machine, e.g.
//   Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC ... x86_64
// Without os-release the text is the kernel part alone. False (and the text empty) when uname
// fails. The text is cut to fit `size`. Uses only system calls, so a signal handler may call it.
bool GetOsVersionText(char* text, size_t size);

namespace platform {

// The same, with the os-release file named (tests).
bool GetOsVersionTextFrom(const char* osReleasePath, char* text, size_t size);

}  // namespace platform
