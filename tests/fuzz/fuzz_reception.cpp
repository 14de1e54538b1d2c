// The receive path as the window runs it: chunks of bytes through the serial
// control's receive buffer (1024 bytes, overflow beyond), each event through
// the reception handler's steps and the decoder the request's kind selects.
#include "fuzz/invariants.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string why = kpfuzz::CheckReceptionInput({data, size});
    if (!why.empty()) {
        std::fprintf(stderr, "property failed: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
