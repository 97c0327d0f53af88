// The fuzz entry points over a few crafted inputs: they must accept anything and hold their
// own checks (a violation aborts the program).
#include "fuzz/fuzz_drivers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int feed(int (*driver)(const uint8_t*, size_t), const std::string& bytes) {
  return driver(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(FuzzDrivers, JsonAndRedactorHoldOnCraftedInputs) {
  std::string deep(100'000, '[');
  deep += std::string(100'000, ']');
  const std::string inputs[] = {
      "",
      "{\"a\":[1,2,{\"b\":null}],\"c\":\"\\u00e9\"}",
      deep,
      std::string(64, '[') + std::string(64, ']'),
      "{\"password\":\"x\\\"y\",\"n\":1e400}",
      "http://u:p@h/live/u/p/1.ts?token=t&x=%3D%26%2F\n\r\x1b\x7f\xc2\x85\xe2\x80\xa8",
      "\xff\xfe{\"a\":\"\xc3\x28\"}",
      "GET /a/b/1 apikey: k Authorization: Basic x \"token\":\"t\" %2Flive%2Fa%2Fb%2F",
  };
  for (const std::string& in : inputs) {
    EXPECT_EQ(feed(ombrix::fuzz::jsonDepth, in), 0);
    EXPECT_EQ(feed(ombrix::fuzz::redactor, in), 0);
  }
}

}  // namespace
