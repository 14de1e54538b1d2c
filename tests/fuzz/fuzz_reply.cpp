// Reply reception: the leading bytes set what the handler decodes with
// (kind, RecvLen, ParamIndex, start address, EventCount), the rest is the
// reply; the received text and the decoder the kind selects are checked.
#include "fuzz/invariants.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string why = kpfuzz::CheckReplyInput({data, size});
    if (!why.empty()) {
        std::fprintf(stderr, "property failed: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
