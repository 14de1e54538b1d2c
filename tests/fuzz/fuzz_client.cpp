// The request/reply client's framing: a line that holds bytes before a
// request, bytes while none waits, replies in pieces, a lost line; each
// request finishes once, with bytes that came after it only.
#include "fuzz/client_invariants.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_client";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const std::string why = kpfuzz::CheckClientInput({data, size});
    if (!why.empty()) {
        std::fprintf(stderr, "property failed: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
