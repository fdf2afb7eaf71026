// The pure text rules of the streaming server: queries, colour stripping, UTF-8 repair,
// terminal message kinds, line gathering and the pod list facts.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "backend/services/line_reader.h"
#include "backend/services/log_text.h"
#include "backend/services/pod_list.h"
#include "backend/services/query_params.h"
#include "backend/services/terminal_message.h"

namespace tavrin::services {
namespace {

// Each case gives a request target, a key and the value Get should return. An absent key, a key
// with no "=", and a pair whose escape is broken or cut short all expect the empty string. A later
// pair with the same key then supplies the value, as "ok" does after "%zz".
TEST(QueryParamsTest, DecodesAndTakesFirstValue) {
  struct Case {
    const char* target;
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {"/api/pods/logs?name=a&name=b", "name", "a"},
      {"/x?contextName=kind%2Dprod&ns=x", "contextName", "kind-prod"},
      {"/x?q=a+b%20c", "q", "a b c"},
      {"/x?q", "q", ""},
      {"/x?other=1", "q", ""},
      {"/x", "q", ""},
      {"/x?q=%zz&q=ok", "q", "ok"},          // a broken escape drops its pair only
      {"/x?q=%4", "q", ""},                  // truncated escape
      {"/x?a=1;q=2&q=3", "q", "3"},          // semicolon pairs are dropped whole
      {"/x?&&q=v&&", "q", "v"},
      {"/x?q=%E2%9C%93", "q", "\xE2\x9C\x93"},
      {"/x?q=a=b", "q", "a=b"},
  };
  // The target is streamed into the assertion so that a failing case names itself in the test
  // output.
  for (const auto& c : cases) {
    EXPECT_EQ(QueryParams::FromTarget(c.target).Get(c.key), c.want) << c.target;
  }
  // TargetPath is expected to cut at "?" and keep a trailing slash as it is.
  EXPECT_EQ(TargetPath("/api/pods/logs/?x=1"), "/api/pods/logs/");
}

// The named value is expected with its surrounding double quotes removed. Both an empty header and
// a cookie whose name merely ends with the wanted one are expected to give the empty string.
TEST(QueryParamsTest, CookieValue) {
  EXPECT_EQ(CookieValue("a=1; tavrin_token=abc; b=2", "tavrin_token"), "abc");
  EXPECT_EQ(CookieValue("tavrin_token=\"q\"", "tavrin_token"), "q");
  EXPECT_EQ(CookieValue("xtavrin_token=abc", "tavrin_token"), "");
  EXPECT_EQ(CookieValue("", "tavrin_token"), "");
}

// An ESC "[" sequence ending in a letter, with or without digits and semicolons, is expected to be
// removed. ESC followed by anything else, or digits followed by "?", is expected to stay byte for
// byte. In "a\x1b\x1b[2Jb", the first ESC has no "[" after it, so only the second sequence goes.
TEST(LogTextTest, StripColors) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\x1b[31mred\x1b[0m text\n", "red text\n"},
      {"\x1b[1;32mbold green\x1b[m\n", "bold green\n"},
      {"\x1b[0m\x1b[K\n", "\n"},                      // colour codes only: the newline stays
      {"\x1b]0;title\x07 x\n", "\x1b]0;title\x07 x\n"},  // not "[": stays
      {"\x1b[12?h\n", "\x1b[12?h\n"},                  // no letter after the digits: stays
      {"a\x1b\x1b[2Jb\n", "a\x1b" "b\n"},
      {"plain\n", "plain\n"},
      {"\x1b[", "\x1b["},
  };
  for (const auto& c : cases) {
    // StripColors changes its argument in place, so each case copies its input first.
    std::string s = c.in;
    StripColors(s);
    EXPECT_EQ(s, c.want);
  }
}

// r is U+FFFD in UTF-8. The cases count replacements: a valid lead byte with valid continuations
// that is then cut short, as "\xE2\x9C" before "x", gives one r. Bytes that can neither start nor
// continue a valid sequence each give an r of their own.
TEST(LogTextTest, RepairUtf8ReplacesEachBadSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80\n", "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80\n"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                                     // cut short at the end
      {"\xE2\x9C" "x", r + "x"},                        // maximal subpart: one replacement
      {"\xED\xA0\x80", r + r + r},                      // surrogate: E D then two strays
      {"\xC0\xAF", r + r},                              // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},              // beyond U+10FFFF
      {"\x80\x80", r + r},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    RepairUtf8(s);
    EXPECT_EQ(s, c.want);
  }
}

// Kind depends on the first byte and the frame type. JSON resize keys match in any case, but the
// "resize" value must match exactly, and cols and rows must be whole numbers. Widths wrap to 16
// bits, so 70000 gives 4464 and -1 gives 65535. A leading blank or trailing text makes the message
// input.
TEST(TerminalMessageTest, Classify) {
  using K = TerminalMessage::Kind;
  struct Case {
    std::string bytes;
    bool binary;
    K kind;
    int width, height;
  };
  const Case cases[] = {
      {std::string("\x01\x18\x50", 3), true, K::kByteResize, 80, 24},
      {std::string("\x01\x18\x50zz", 5), false, K::kByteResize, 80, 24},  // extra bytes ignored
      {std::string("\x01\xFF\xFF", 3), false, K::kByteResize, 255, 255},
      {std::string("\x01\x18", 2), true, K::kInput, 0, 0},                // too short: input
      {R"({"type":"resize","cols":132,"rows":43})", false, K::kJsonResize, 132, 43},
      {R"({"TYPE":"resize","Cols":70000,"ROWS":5,"x":[1]})", false, K::kJsonResize, 70000 & 0xFFFF, 5},
      {R"({"type":"resize","rows":10})", false, K::kJsonResize, 0, 10},
      {R"({"type":"resize","cols":-1,"rows":1})", false, K::kJsonResize, 65535, 1},
      {R"({"type":"Resize","cols":1,"rows":1})", false, K::kInput, 0, 0},
      {R"({"type":"resize","cols":"80","rows":24})", false, K::kInput, 0, 0},
      {R"({"type":"resize","cols":80.5,"rows":24})", false, K::kInput, 0, 0},
      {R"({"type":"input","data":"x"})", false, K::kInput, 0, 0},
      {R"( {"type":"resize","cols":1,"rows":1})", false, K::kInput, 0, 0},  // leading blank
      {R"({"type":"resize","cols":1,"rows":1} x)", false, K::kInput, 0, 0},
      {"{", false, K::kInput, 0, 0},                                         // a typed brace
      {"[1]", false, K::kInput, 0, 0},
      {std::string("\x02", 1), true, K::kKeepAlive, 0, 0},
      {std::string("\x02", 1), false, K::kInput, 0, 0},                      // Ctrl-B keystroke
      {std::string("\x02\x02", 2), true, K::kInput, 0, 0},
      {std::string("\x01", 1), false, K::kInput, 0, 0},                      // Ctrl-A keystroke
      {"", false, K::kInput, 0, 0},
  };
  for (const auto& c : cases) {
    TerminalMessage m = ClassifyTerminalMessage(c.bytes, c.binary);
    EXPECT_EQ(m.kind, c.kind) << c.bytes;
    // Only the resize kinds carry a size, so the zeros given for the other kinds are not compared.
    if (m.kind == K::kByteResize || m.kind == K::kJsonResize) {
      EXPECT_EQ(m.width, c.width) << c.bytes;
      EXPECT_EQ(m.height, c.height) << c.bytes;
    }
  }
}

// A LogStream fake. Read hands out the queued chunks front first, at most n bytes per call,
// splitting a chunk that does not fit. Once the queue is empty it reports 0 bytes, or an error
// when fail_at_end is set.
class ScriptedLog : public kube::LogStream {
 public:
  std::deque<std::string> chunks;
  bool fail_at_end = false;
  bool received = false;  // the next chunk counts as already received
  // The rest of the front chunk is visible only while received is set, which lets a test choose
  // whether the reader can see bytes without performing a read.
  std::string_view Buffered() const override {
    return received && !chunks.empty() ? std::string_view(chunks.front()) : std::string_view();
  }
  kube::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (chunks.empty()) {
      if (fail_at_end) return kube::MakeError("context deadline exceeded");
      return kube::Result<std::size_t>(boost::system::in_place_value, 0);
    }
    std::string& c = chunks.front();
    std::size_t k = std::min(n, c.size());
    std::memcpy(buf, c.data(), k);
    c.erase(0, k);
    if (c.empty()) chunks.pop_front();
    return kube::Result<std::size_t>(boost::system::in_place_value, k);
  }
  void Cancel() override {}
};

TEST(LineReaderTest, GathersWholeLinesAndDropsTheUnfinishedTail) {
  ScriptedLog log;
  std::string long_line(10000, 'x');
  // The 10000-byte line arrives across two chunks. The final "parti" and "al" never get a newline,
  // so they are expected to be dropped at end of stream rather than returned as a line.
  log.chunks = {"one\ntw", "o\n", long_line.substr(0, 5000), long_line.substr(5000) + "\nthree\nfour\nparti", "al"};
  LineReader r(log);
  std::vector<std::string> got;
  std::string line;
  for (;;) {
    // Next gives an error result on failure, true with a line, and false at end of stream; the
    // loop stops on false.
    auto more = r.Next(line);
    ASSERT_TRUE(more);
    if (!*more) break;
    got.push_back(line);
  }
  std::vector<std::string> want = {"one\n", "two\n", long_line + "\n", "three\n", "four\n"};
  EXPECT_EQ(got, want);
}

// HasLine lets the caller send what arrived together before the next read can block.
TEST(LineReaderTest, HasLineTellsWhetherTheNextLineIsAlreadyRead) {
  ScriptedLog log;
  // The first read takes "a\nb\nc" whole. So after "a", the line "b" is already held, while "c"
  // must wait for the second chunk's newline.
  log.chunks = {"a\nb\nc", "\n"};
  LineReader r(log);
  std::string line;
  EXPECT_FALSE(r.HasLine());
  ASSERT_TRUE(r.Next(line).value());
  EXPECT_EQ(line, "a\n");
  EXPECT_TRUE(r.HasLine());
  EXPECT_TRUE(r.HasLine());
  ASSERT_TRUE(r.Next(line).value());
  EXPECT_EQ(line, "b\n");
  EXPECT_FALSE(r.HasLine()) << "only the unfinished 'c' is read";
  ASSERT_TRUE(r.Next(line).value());
  EXPECT_EQ(line, "c\n");
  EXPECT_FALSE(r.HasLine());
  // After the last newline the stream is empty, so Next reports the end without a line.
  EXPECT_FALSE(r.Next(line).value());

  // A line that ends in bytes the stream already holds can be read without waiting; one whose
  // end has not arrived cannot.
  ScriptedLog held;
  // With received set, HasLine may count bytes the stream buffers: after "a", the held "b" has no
  // newline, but "c\n" sits in the next chunk.
  held.chunks = {"a\nb", "c\nd", "e\n"};
  held.received = true;
  LineReader h(held);
  ASSERT_TRUE(h.Next(line).value());
  EXPECT_TRUE(h.HasLine());
  ASSERT_TRUE(h.Next(line).value());
  EXPECT_EQ(line, "bc\n");
  // Clearing received hides "e\n" in the stream, so the held "d" alone cannot make a line.
  held.received = false;
  EXPECT_FALSE(h.HasLine());
}

TEST(LineReaderTest, ReadErrorAfterPartialLine) {
  ScriptedLog log;
  // The partial "b" is still pending when the read fails. The error comes back instead of "b",
  // with its message unchanged.
  log.chunks = {"a\nb"};
  log.fail_at_end = true;
  LineReader r(log);
  std::string line;
  auto first = r.Next(line);
  ASSERT_TRUE(first && *first);
  auto second = r.Next(line);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "context deadline exceeded");
}

TEST(PodListTest, NamesContainersAndInitContainersInOrder) {
  std::string body = R"({"kind":"PodList","items":[
    {"metadata":{"name":"web-1","labels":{"app":"web"}},"spec":{"initContainers":[{"name":"init"}],
      "containers":[{"name":"app","image":"x"},{"name":"sidecar"}]},"status":{}},
    {"spec":{"containers":[{"name":"c"}]},"metadata":{"namespace":"d","name":"web-2"}}]})";
  // Keys are expected to be accepted in any order within a pod; the second item gives metadata
  // after spec. Extra fields such as labels, image and status are expected to be ignored.
  auto pods = ParsePodList(body);
  ASSERT_TRUE(pods) << pods.error().message;
  ASSERT_EQ(pods->size(), 2u);
  EXPECT_EQ((*pods)[0].name, "web-1");
  EXPECT_EQ((*pods)[0].containers, (std::vector<std::string>{"app", "sidecar"}));
  EXPECT_EQ((*pods)[0].init_containers, (std::vector<std::string>{"init"}));
  EXPECT_EQ((*pods)[1].name, "web-2");
  EXPECT_TRUE((*pods)[1].init_containers.empty());

  auto empty = ParsePodList(R"({"kind":"PodList","items":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Malformed JSON is expected to give an error result rather than an empty list.
  EXPECT_FALSE(ParsePodList("{not json"));
}

}  // namespace
}  // namespace tavrin::services
