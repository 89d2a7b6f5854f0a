// The libFuzzer entry of one target, chosen at build time with
// BRIMPLE_FUZZ_TARGET (a function of fuzz/targets/Targets.h). A broken
// property or an error the reader should not let out is reported and ends
// the run as a crash, so that libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "fuzz/targets/FuzzCheck.h"
#include "fuzz/targets/Targets.h"

#ifndef BRIMPLE_FUZZ_TARGET
#error "BRIMPLE_FUZZ_TARGET names the target function"
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    fuzz::BRIMPLE_FUZZ_TARGET(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const fuzz::PropertyViolation& e) {
    std::fprintf(stderr, "==fuzz== property violated: %s\n", e.what());
    std::abort();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "==fuzz== the reader let out an unexpected error: %s\n", e.what());
    std::abort();
  }
  return 0;
}
