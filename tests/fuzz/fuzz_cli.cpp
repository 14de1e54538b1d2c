// The command line's argument parser: any argument vector gives help, the
// version, options within their ranges, or a failure with exit status 2 or 7.
#include "fuzz/cli_invariants.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string why = kpfuzz::CheckCliInput({data, size});
    if (!why.empty()) {
        std::fprintf(stderr, "property failed: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
