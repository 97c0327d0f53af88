// The libFuzzer program of one fuzz entry point, named at compile time (fuzz_targets.cmake).
// The .cc name keeps it out of the tests_fuzz program, which replays the seed corpora.
#include "fuzz/fuzz_drivers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return OMBRIX_FUZZ_DRIVER(data, size); }
