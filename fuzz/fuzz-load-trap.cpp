// load/trap over arbitrary text, through the system's trapper or one that declines the
// events the first byte picks: every input gives the values, the error's position and the
// error, never a crash or a hang (a declined token, opener or closer is skipped); with the
// system's trapper and no error, the values are what transcode gives.
#include "fuzz/fuzz-text-codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_text_codec::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_text_codec::test_one_input(fuzz_text_codec::check_script, "fuzz-load-trap", data,
                                           size, true);
}
