#include "backend/describe/tab_aligner.h"

#include <gtest/gtest.h>

namespace tavrin::describe {
namespace {

struct AlignCase {
  const char* name;
  const char* in;
  const char* out;
};

class TabAlignerTest : public ::testing::TestWithParam<AlignCase> {};

TEST_P(TabAlignerTest, MatchesTabwriterLayout) {
  EXPECT_EQ(TabAligner::Align(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TabAlignerTest,
    ::testing::Values(
        AlignCase{"WidestPlusTwo", "Name:\tx\nNamespace:\ty\n", "Name:       x\nNamespace:  y\n"},
        // A line without a tab ends the block: the lines after it align on their own.
        AlignCase{"BlockBrokenByPlainLine", "A:\t1\nheading\nLonger:\t2\n", "A:  1\nheading\nLonger:  2\n"},
        // The text after the last tab is not a column and is never padded.
        AlignCase{"LastCellNotPadded", "a\tbb\nccc\td\n", "a    bb\nccc  d\n"},
        // Column 2 only spans the lines that have a third cell.
        AlignCase{"NestedColumns", "T\tS\tR\nlonger\tx\tyy\nz\tonly\n",
                  "T       S  R\nlonger  x  yy\nz       only\n"},
        AlignCase{"EmptyCellsStillPad", "\tx\n\ty\n", "  x\n  y\n"},
        // Width counts code points, not bytes.
        AlignCase{"Utf8Width", "\xc3\xa9\xc3\xa9:\t1\nabc:\t2\n", "\xc3\xa9\xc3\xa9:   1\nabc:  2\n"},
        AlignCase{"UnterminatedLastLine", "a:\t1\nbb:\t2", "a:   1\nbb:  2"},
        AlignCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::describe
