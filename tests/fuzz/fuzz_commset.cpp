// comm.set: any content reads without fault and as the reference reads it,
// as text and as a file; numbers from the input are saved as exactly their
// line over whatever stands at the path, and read back.
#include "fuzz/invariants.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const kpfuzz::ScratchDir dir;
    std::string why = kpfuzz::CheckCommSetInput({data, size});
    if (why.empty()) why = kpfuzz::CheckCommSetFilesInput({data, size}, dir.path());
    if (!why.empty()) {
        std::fprintf(stderr, "property failed: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
