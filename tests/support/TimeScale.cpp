/*
 * Turns an environment variable into a whole factor, fixed at the first call of TimeScale, that
 * multiplies the tests' time limits.
 */
#include "tests/support/TimeScale.h"

#include <cerrno>
#include <cstdlib>

namespace qbtest {

int ParseTimeScale(const char* text) {
    if (!text || !*text) return 1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // strtol reports overflow only through errno, hence the reset above.
    if (errno != 0 || *end != '\0' || value < 1 || value > 100) return 1;
    return static_cast<int>(value);
}

int TimeScale() {
    static const int scale = ParseTimeScale(std::getenv("QB_TEST_TIME_SCALE"));
    return scale;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds bound) { return bound * TimeScale(); }

int32_t ScaledCount(int32_t bound) { return bound > 0 ? bound * TimeScale() : bound; }

}  // namespace qbtest
