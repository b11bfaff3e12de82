// printf-style formatting into a std::string, for log lines and notice texts.
#pragma once

#include <string>

// The text that std::printf would print for `format` and its arguments; empty when the format
// yields nothing or is invalid.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
