#include "backend/config/unicode_lower.h"

#include <gtest/gtest.h>

#ifdef TAVRIN_HAVE_ICU
#include <unicode/uchar.h>
#endif

namespace tavrin::config {
namespace {

TEST(UnicodeLowerTest, Strings) {
  const std::pair<std::string, std::string> cases[] = {
      {"Prod", "prod"},
      {"admin@SIM-Upper_9", "admin@sim-upper_9"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ĀĂĄ", "āăą"},          // alternating pairs of Latin Extended-A
      {"ΣΑΣ", "σασ"},          // simple mapping: no final sigma
      {"İSTANBUL", "istanbul"}, // simple mapping: İ to plain i, no combining dot
      {"ǅ", "ǆ"},              // title-case letter
      {"K", "k"},              // Kelvin sign
      {"ДЕВ", "дев"},
      {"𐐀", "𐐨"},             // outside the basic plane
      {"ß", "ß"},              // no simple mapping changes it
      {"already lower", "already lower"},
      {"", ""},
      {"A\xff" "B\xc3", "a\xff" "b\xc3"},  // malformed bytes pass unchanged
      {"\xc0\xc1Z", "\xc0\xc1z"},           // overlong forms are not decoded
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ToLowerSimple(in), want) << in;
}

#ifdef TAVRIN_HAVE_ICU
TEST(UnicodeLowerTest, TableAgreesWithIcuForEveryCodePoint) {
  int differences = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    auto ours = ToLowerSimple(c);
    auto icu = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    if (ours != icu && ++differences < 10) ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c);
  }
  EXPECT_EQ(differences, 0);
}
#endif

}  // namespace
}  // namespace tavrin::config
