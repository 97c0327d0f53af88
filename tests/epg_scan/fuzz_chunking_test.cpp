// The chunking fuzz entry over a few crafted guides (a violation aborts the program).
#include "fuzz/fuzz_drivers.h"
#include "scan_support.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

using namespace ombrix::test;

TEST(FuzzEntries, ChunkingHoldsOnCraftedGuides) {
  // The guides cover a '<' inside an attribute value, a programme that is never closed, close tags
  // with blanks before the '>' and 3000 stray '<' before a bare name.
  const std::string guides[] = {
      guide(programme("a", test::kNowSec, test::kNowSec + 60, "x") + "<channel id=\"z\"><display-name>One"
            "</display-name></channel>" + programme("z", test::kNowSec, test::kNowSec + 60, "y")),
      "<programme a=\"<\" start=\"20240101120000\" stop=\"20240101130000\" channel=\"a\"><title>t</title>",
      "<channel id='b.uk'><display-name>News HD</display-name></channel  ><programme channel=\"b.uk\" "
      "start=\"20240101120000 +0100\" stop=\"2024010113\"><title><![CDATA[c]]></title></programme\t>",
      std::string(3000, '<') + "programme",
  };
  for (const std::string& g : guides) {
    for (uint32_t seed : {0u, 1u, 7u, 0xFFFFFFFFu}) {
      // Each input is the four raw bytes of the seed, in the machine's byte order, followed by the
      // guide text, so one guide runs under four seeds.
      std::string bytes(reinterpret_cast<const char*>(&seed), 4);
      bytes += g;
      EXPECT_EQ(fuzz::xmltvChunking(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
  }
}

}  // namespace
}  // namespace ombrix
