// libFuzzer target for the native-messaging host: any bytes on its standard input (length-framed
// JSON messages) must be answered or refused without reading outside them, allocating without
// bound or crashing.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "QuillbeamIEPlugin/host/NativeHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::FILE* const out = std::fopen("/dev/null", "wb");
    if (!out) __builtin_trap();
    std::FILE* in = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (!in) __builtin_trap();
    {
        plugin::CNativeHost host;
        (void)host.Run(in, out);
    }
    std::fclose(in);
    return 0;
}
