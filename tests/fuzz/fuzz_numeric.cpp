// The number rules: what ParseNumber accepts, and the texts and roundings of
// what it reads, read back within their precision.
#include "fuzz/invariants.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string why = kpfuzz::CheckNumericInput({data, size});
    if (!why.empty()) {
        std::fprintf(stderr, "property failed: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
