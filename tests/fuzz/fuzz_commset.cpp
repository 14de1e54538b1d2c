// comm.set: any content reads without fault and as the reference reads it;
// the written line of two numbers from the input reads back as them.
#include "fuzz/invariants.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string why = kpfuzz::CheckCommSetInput({data, size});
    if (!why.empty()) {
        std::fprintf(stderr, "property failed: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
