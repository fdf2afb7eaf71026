/*
 * Checks that Quantity parses text and prints it back in canonical form, rejects malformed text,
 * rounds values up, and compares and adds across formats. Each canonical case parses its input
 * first, and a failed parse stops that case before String() is reached.
 */
#include "backend/describe/quantity.h"

#include <gtest/gtest.h>

namespace tavrin::describe {
namespace {

// One input and the exact text String() must produce for it.
struct Canon {
  const char* in;
  const char* out;
};

class QuantityCanonicalTest : public ::testing::TestWithParam<Canon> {};

TEST_P(QuantityCanonicalTest, PrintsCanonicalForm) {
  auto q = Quantity::Parse(GetParam().in);
  ASSERT_TRUE(q.has_value()) << GetParam().in;
  EXPECT_EQ(q->String(), GetParam().out) << GetParam().in;
}

// "1.5Gi" is 1536 Mi, not a whole Gi, so it prints as "1536Mi". "0.5Ki" is 512 bytes, not a whole
// Ki, so it prints in decimal as "512".
INSTANTIATE_TEST_SUITE_P(
    Cases, QuantityCanonicalTest,
    ::testing::Values(Canon{"1000m", "1"}, Canon{"1024Mi", "1Gi"}, Canon{"0.5", "500m"}, Canon{"100m", "100m"},
                      Canon{"1500m", "1500m"}, Canon{"1000", "1k"}, Canon{"15000", "15k"}, Canon{"1500", "1500"},
                      Canon{"0.1", "100m"}, Canon{"2G", "2G"}, Canon{"1e3", "1e3"}, Canon{"1.5e3", "1500"},
                      Canon{"12e6", "12e6"}, Canon{"0", "0"}, Canon{"0m", "0"}, Canon{"0Gi", "0"},
                      // Binary amounts that are not whole multiples fall back to decimal.
                      Canon{"1536Mi", "1536Mi"}, Canon{"1.5Gi", "1536Mi"}, Canon{"0.5Ki", "512"},
                      Canon{"1Ki", "1Ki"}, Canon{"1.5Ki", "1536"}, Canon{"0.5Mi", "512Ki"},
                      Canon{"128974848", "128974848"}, Canon{"129e6", "129e6"}, Canon{"123Mi", "123Mi"},
                      // Below a nano the amount rounds up, away from zero.
                      Canon{"0.1n", "1n"}, Canon{"1.5n", "2n"}, Canon{"-1.5", "-1500m"}, Canon{"+2", "2"},
                      Canon{"1E", "1E"}, Canon{"0.000001", "1u"}, Canon{"1Ei", "1Ei"}));

TEST(QuantityTest, RejectsWhatIsNotAQuantity) {
  for (const char* bad : {"", "abc", "1x", "1Qi", "--1", "1e", "m", "1.2.3"}) {
    EXPECT_FALSE(Quantity::Parse(bad).has_value()) << bad;
  }
  // Text that does not parse passes through CanonicalQuantity unchanged.
  EXPECT_EQ(CanonicalQuantity("lots"), "lots");
}

TEST(QuantityTest, ValuesRoundUpAndCompareAcrossFormats) {
  // 1500m is 1.5, which Value rounds up to 2. "1Ki" and "1024" compare equal although their
  // formats differ.
  EXPECT_EQ(Quantity::Parse("1500m")->Value(), 2);
  EXPECT_EQ(Quantity::Parse("1.5")->MilliValue(), 1500);
  EXPECT_EQ(Quantity::Parse("1Ki")->Compare(*Quantity::Parse("1024")), 0);
  EXPECT_LT(Quantity::Parse("999m")->Compare(*Quantity::Parse("1")), 0);
  Quantity sum = *Quantity::Parse("500m");
  sum += *Quantity::Parse("0.5");
  EXPECT_EQ(sum.String(), "1");
}

}  // namespace
}  // namespace tavrin::describe
