/*
 * Tests the levelled logger and its line writer. They cover which levels let each kind through,
 * the shapes of lines under various flag words, caller locations, the header formatter on a fixed
 * instant in UTC and in local time, writers that fail or throw, and lines from several threads.
 * Each test takes fresh logger names because the registry never forgets one.
 */
#include "backend/logwrap/log_wrap.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <thread>

namespace tavrin::logwrap {
namespace {

// The registry is process-wide and never forgets a name: each test takes fresh ones.
std::string freshName(const std::string& base) {
  // The counter gives each call a new suffix, e.g. "levels-1", then "levels-2".
  static int n = 0;
  return base + "-" + std::to_string(++n);
}

// Splits on line breaks. An empty final piece after a closing break is dropped, but empty lines in
// the middle are kept.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

TEST(LogWrapTest, LevelDecidesWhichKindsAreWritten) {
  struct Case {
    std::optional<long> level;  // nullopt: never set
    bool debug, info, error;
  };
  // The levels sit on each side of the thresholds 0, 10 and 30, so each boundary is tested both
  // ways.
  const Case cases[] = {
      {std::nullopt, true, true, true},
      {-5, true, true, true},
      {0, true, true, true},
      {1, false, true, true},
      {10, false, true, true},
      {11, false, false, true},
      {30, false, false, true},
      {31, false, false, false},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    auto log = LogWrap::New(freshName("levels"), out, false);
    if (c.level) log->SetLevel(*c.level);
    // An unset level reads as 0, the atomic's initial value.
    EXPECT_EQ(log->GetLevel(), c.level.value_or(0));
    log->Debug("d");
    log->Info("i");
    log->Error("e");
    std::string text = out.str();
    std::string where = "level " + (c.level ? std::to_string(*c.level) : std::string("unset"));
    EXPECT_EQ(text.find("DEBUG: d\n") != std::string::npos, c.debug) << where << "\n" << text;
    EXPECT_EQ(text.find("INFO: i\n") != std::string::npos, c.info) << where << "\n" << text;
    EXPECT_EQ(text.find("ERROR: e\n") != std::string::npos, c.error) << where << "\n" << text;
  }
}

TEST(LogWrapTest, DuplicateNameIsRefused) {
  std::ostringstream out;
  auto name = freshName("logger");
  auto first = LogWrap::New(name, out, true);
  try {
    // The return value is discarded; reaching the next line means no exception was thrown.
    LogWrap::New(name, out, true);
    FAIL() << "second logger with the same name was created";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create logger with " + name + ": name already in use");
  }
  // The failed attempt must not have poisoned the registry lock.
  EXPECT_NO_THROW(LogWrap::New(freshName("logger"), out, true));
}

TEST(LogWrapTest, DefaultLineFormat) {
  std::ostringstream out;
  auto log = LogWrap::New(freshName("format"), out, true);
  // clang-format off
  log->Info("ready"); int line = __LINE__;
  // clang-format on
  std::regex want(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} INFO: log_wrap_test\.cpp:)" + std::to_string(line) +
                  R"(: ready\n$)");
  EXPECT_TRUE(std::regex_match(out.str(), want)) << out.str();
}

TEST(LogWrapTest, LineShapes) {
  struct Case {
    const char* what;
    bool logfileinfo;
    std::vector<int> flags;
    std::string message;
    std::string pattern;  // whole output
  };
  const std::string date = R"(\d{4}/\d{2}/\d{2})";
  const std::string time = R"(\d{2}:\d{2}:\d{2})";
  // An empty flags list gives word 67: the date and time, then the prefix. {3} is date and time
  // without kMessagePrefix, so the prefix comes first.
  const Case cases[] = {
      {"no file info", false, {}, "hello", "^" + date + " " + time + " ERROR: hello\n$"},
      {"trailing line break gives an empty line", false, {}, "a\n", "^" + date + " " + time + " ERROR: a\n\n$"},
      {"inner line breaks keep one header", false, {}, "a\nb", "^" + date + " " + time + " ERROR: a\nb\n$"},
      {"flags 3 put the prefix first", false, {3}, "x", "^ERROR: " + date + " " + time + " x\n$"},
      {"only the first flag counts", false, {0, 67}, "x", "^ERROR: x\n$"},
      {"microseconds", false, {64 | 4}, "x", R"(^\d{2}:\d{2}:\d{2}\.\d{6} ERROR: x\n$)"},
      {"line logger's short file", false, {16}, "x", R"(^ERROR: log_wrap_test\.cpp:\d+: x\n$)"},
      {"line logger's long file", false, {8}, "x", R"(^ERROR: .*/log_wrap_test\.cpp:\d+: x\n$)"},
      {"empty message", false, {0}, "", "^ERROR: \n$"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    auto log = LogWrap::New(freshName("shapes"), out, c.logfileinfo, c.flags);
    log->Error(c.message);
    EXPECT_TRUE(std::regex_match(out.str(), std::regex(c.pattern))) << c.what << ": " << out.str();
  }
}

TEST(LogWrapTest, CallerLocation) {
  struct Case {
    std::source_location loc;
    std::string want;
  };
  const Case cases[] = {
      {std::source_location::current(), "log_wrap_test.cpp:" + std::to_string(__LINE__) + ": "},
      {std::source_location{}, "Unknown:0: "},  // location not known
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    // Flags {0} leave the header with only the prefix, so the output can be compared exactly.
    auto log = LogWrap::New(freshName("caller"), out, true, {0});
    log->Debug("m", c.loc);
    EXPECT_EQ(out.str(), "DEBUG: " + c.want + "m\n");
  }
}

TEST(LineLoggerTest, BaseNameAndHeader) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {"/a/b/c.cpp", "c.cpp"}, {"C:\\src\\x\\main.cpp", "main.cpp"}, {"a/b\\c.cpp", "c.cpp"},
      {"plain.cpp", "plain.cpp"}, {"dir/", ""},
  };
  // A path ending in a separator gives an empty name, because nothing follows the last separator.
  for (auto [in, want] : names) EXPECT_EQ(BaseName(in), want) << in;

  // 2025-03-04 12:34:56.000789 UTC
  const long long t = 1741091696LL * 1000000 + 789;
  // The instant has 789 microseconds, which shows up as .000789 only when kMicroseconds is set.
  EXPECT_EQ(LineLogger::Header("INFO: ", 67 | kUTC, "", 0, t), "2025/03/04 12:34:56 INFO: ");
  EXPECT_EQ(LineLogger::Header("INFO: ", 3 | kUTC, "", 0, t), "INFO: 2025/03/04 12:34:56 ");
  EXPECT_EQ(LineLogger::Header("P ", kMicroseconds | kUTC | kShortFile, "/x/y.cpp", 7, t), "P 12:34:56.000789 y.cpp:7: ");
}

TEST(LogWrapTest, LocalTimeIsUsed) {
  // Only meaningful when the zone differs from UTC; TZ is set for this process alone.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  const long long t = 1741091696LL * 1000000;
  EXPECT_EQ(LineLogger::Header("", kDate | kTime, "", 0, t), "2025/03/04 18:04:56 ");
  unsetenv("TZ");
  tzset();
}

// A stream buffer that fails every write until told otherwise.
class FlakyBuf : public std::stringbuf {
 public:
  bool fail = true;

 protected:
  // Returning 0 from xsputn makes the ostream set badbit, and overflow returning eof does the same
  // for single characters.
  std::streamsize xsputn(const char* s, std::streamsize n) override { return fail ? 0 : std::stringbuf::xsputn(s, n); }
  int overflow(int c) override { return fail ? traits_type::eof() : std::stringbuf::overflow(c); }
};

TEST(LogWrapTest, FailingWriterLosesTheLineOnly) {
  FlakyBuf buf;
  std::ostream out(&buf);
  auto log = LogWrap::New(freshName("flaky"), out, false, {0});
  // Without exceptions, the failed write leaves the stream bad; Output must clear it for "kept" to
  // get through.
  log->Error("lost");
  buf.fail = false;
  log->Error("kept");
  EXPECT_EQ(buf.str(), "ERROR: kept\n");

  FlakyBuf buf2;
  std::ostream throwing(&buf2);
  // With the exception mask set, the failed write throws std::ios_base::failure, which Output must
  // catch.
  throwing.exceptions(std::ios::badbit | std::ios::failbit);
  auto log2 = LogWrap::New(freshName("throwing"), throwing, false, {0});
  EXPECT_NO_THROW(log2->Error("lost"));
  buf2.fail = false;
  EXPECT_NO_THROW(log2->Error("kept"));
  EXPECT_EQ(buf2.str(), "ERROR: kept\n");
}

TEST(LogWrapTest, ConcurrentWritersNeverInterleave) {
  std::ostringstream out;
  auto log = LogWrap::New(freshName("threads"), out, true);
  const std::string payload(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Sets the level to 0 at i = 0 and 100 and to 5 at i = 50 and 150; both are below the
        // error threshold of 30, so all error lines are still written.
        if (i % 50 == 0) log->SetLevel(i % 100 == 0 ? 0 : 5);
        (void)log->GetLevel();
        log->Error(std::to_string(t) + payload);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto got = lines(out.str());
  // 4 threads times 200 lines each gives 800, so no line may be lost or split.
  ASSERT_EQ(got.size(), 800u);
  std::regex want(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ERROR: log_wrap_test\.cpp:\d+: [0-3]x{200}$)");
  for (const auto& l : got) ASSERT_TRUE(std::regex_match(l, want)) << l;
}

}  // namespace
}  // namespace tavrin::logwrap
