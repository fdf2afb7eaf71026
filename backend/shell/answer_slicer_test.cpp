/*
 * Tests that AnswerSlicer turns an answer envelope into script calls that the page can only read
 * as data. readCall parses each script as strictly as the page's engine would. drain pulls every
 * call from a slicer and checks the count against Calls(). replay rebuilds the envelope from the
 * part() items and the final end() call, or takes a lone resolve() as it is. The cases cover
 * answers under and over the slice limit, text that tries to leave the literal, the escaping
 * Reject writes, and a broken answer that cannot be scanned.
 */
#include "backend/shell/answer_slicer.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>

namespace tavrin::shell {
namespace {

namespace json = boost::json;

// One parsed call: the inbox method's name, the id it answers and the literal's decoded value.
struct Call {
  std::string name;
  std::uint64_t id = 0;
  std::string text;  // the literal's value
};

void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads a script as the page's engine would, strictly: it must be exactly
// window.__tavrin.<name>({"id":<id>,"text":'<literal>'}) with nothing before or after, the
// literal holding no raw single quote, backslash, control character, U+2028/U+2029 or invalid
// UTF-8. Anything else could end the literal early or be refused by the engine.
std::optional<Call> readCall(const std::string& s) {
  const std::string prefix = "window.__tavrin.";
  if (s.rfind(prefix, 0) != 0) return std::nullopt;
  Call c;
  std::size_t i = prefix.size();
  while (i < s.size() && s[i] >= 'a' && s[i] <= 'z') c.name += s[i++];
  if (s.compare(i, 7, "({\"id\":") != 0) return std::nullopt;
  i += 7;
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') c.id = c.id * 10 + static_cast<unsigned>(s[i++] - '0');
  // At least one digit is required, so an empty id is refused.
  if (i == digits || s.compare(i, 9, ",\"text\":'") != 0) return std::nullopt;
  i += 9;
  // The only ways out of the literal are its closing quote and the end of the call.
  if (s.size() < i + 3 || s.compare(s.size() - 3, 3, "'})") != 0) return std::nullopt;
  // The scan stops at the closing quote, so the three suffix bytes are never read as text.
  const std::size_t end = s.size() - 3;
  while (i < end) {
    const auto b = static_cast<unsigned char>(s[i]);
    // A raw quote would close the literal early, and a raw control byte is refused.
    if (b == '\'' || b < 0x20) return std::nullopt;
    if (b == '\\') {
      // A backslash directly before the closing quote would escape that quote, so it is refused.
      if (i + 1 >= end) return std::nullopt;
      const char e = s[i + 1];
      i += 2;
      switch (e) {
        case '\'': c.text += '\''; break;
        case '\\': c.text += '\\'; break;
        case 'n': c.text += '\n'; break;
        case 'r': c.text += '\r'; break;
        case 't': c.text += '\t'; break;
        case 'u': {
          if (i + 4 > end) return std::nullopt;
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s[i++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return std::nullopt;
            cp = cp * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
          appendUtf8(c.text, cp);
          break;
        }
        default: return std::nullopt;
      }
      continue;
    }
    if (b < 0x80) {
      c.text += static_cast<char>(b);
      ++i;
      continue;
    }
    // Non-ASCII passes as it is, but only as well-formed UTF-8 and never as a line separator.
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || b > 0xF4 || i + n > end) return std::nullopt;
    // The mask keeps the lead byte's payload bits: 0x1F for n=2, 0x0F for n=3, 0x07 for n=4.
    // Example: for E2 80 A8, cp goes 0x2, then 0x80, then 0x2028, which the check below refuses.
    unsigned cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cb & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, values past U+10FFFF, encoded surrogates and
    // both line separators.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF) ||
        cp == 0x2028 || cp == 0x2029) {
      return std::nullopt;
    }
    c.text.append(s, i, n);
    i += n;
  }
  return c;
}

// Calls() is read before draining and must equal the number of calls Next produced before Done.
// Once Done, Next must return an empty string. The first call that readCall refuses ends the drain
// with a failure.
std::vector<Call> drain(AnswerSlicer& slicer) {
  std::vector<Call> calls;
  const std::size_t expected = slicer.Calls();
  while (!slicer.Done()) {
    const std::string s = slicer.Next();
    auto c = readCall(s);
    if (!c) {
      ADD_FAILURE() << "not one call with one literal: " << s.substr(0, 200);
      return calls;
    }
    calls.push_back(*c);
  }
  EXPECT_EQ(calls.size(), expected);
  EXPECT_EQ(slicer.Next(), "") << "a call after the last";
  return calls;
}

// Plays the page's side: collects part() items and rebuilds the envelope at end()/resolve().
json::value replay(const std::vector<Call>& calls, std::uint64_t id) {
  // Items from part calls are collected in arrival order and later placed into end's data.
  json::array items;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    EXPECT_EQ(c.id, id);
    json::value v = json::parse(c.text);
    if (c.name == "part") {
      // A part is never last: a sliced answer must close with end.
      EXPECT_LT(i + 1, calls.size()) << "a part came last";
      for (auto& x : v.as_array()) items.push_back(x);
    } else if (c.name == "end") {
      EXPECT_EQ(i + 1, calls.size());
      // End carries the envelope with an empty data array, because the items came in the parts.
      EXPECT_TRUE(v.at("data").as_array().empty());
      v.as_object()["data"] = items;
      return v;
    } else {
      EXPECT_EQ(c.name, "resolve");
      // Resolve is only valid as the whole answer in a single call.
      EXPECT_EQ(calls.size(), 1u);
      return v;
    }
  }
  // Reached when no end or resolve appears, for example when every call is a part.
  ADD_FAILURE() << "no final call";
  return nullptr;
}

// Each element's string holds "]},{\"[" and U+2028, followed by pad 'x' bytes. Anything that
// counted brackets inside strings, or passed the separator through raw, would cut wrongly or break
// the literal.
std::string pods(int n, std::size_t pad) {
  std::string s = R"({"success":true,"msg":"m","data":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ", ";
    // Brackets and a line separator inside strings: neither may move a cut or end a literal.
    s += R"({"name":"p)" + std::to_string(i) + R"(","s":"]},{\"[)" "\xE2\x80\xA8" + std::string(pad, 'x') + R"("})";
  }
  s += "]}";
  return s;
}

TEST(AnswerSlicerTest, EnvelopesArriveWhole) {
  struct Case {
    std::string name;
    std::string envelope;
    std::size_t slice;
    std::size_t min_calls;
  };
  // min_calls is a lower bound. Example: each of the 200 pods is over 100 bytes, so the data
  // exceeds 20000 bytes. That needs at least five 4096-byte parts plus the end, which is 6 calls.
  const Case cases[] = {
      {"small stays one call", pods(3, 10), 1 << 20, 1},
      {"sliced between pods", pods(200, 100), 4096, 6},
      {"one element larger than a slice", pods(3, 10000), 4096, 4},
      {"empty data", R"({"success":true,"msg":"","data":[]})", 8, 1},
      {"scalars and nesting", R"({"data":[1,"two",null,[3,[4]],{"a":{}},true,-2.5e3],"msg":"x","success":true})", 8, 3},
      {"data not an array", R"({"success":true,"msg":"","data":"a long describe text ................"})", 8, 1},
      {"failure envelope", R"({"success":false,"msg":"context does not exist","data":null})", 8, 1},
      {"whitespace around", " { \"success\" : true , \"data\" : [ {\"a\":1} , {\"b\":2} ] , \"msg\" : \"\" } ", 8, 3},
      {"non-ASCII and separators in the text", "{\"data\":[\"\xE2\x80\xA8\",\"\xE2\x80\xA9\xC3\xA4\",\"\xF0\x9F\x98\x80\"],\"msg\":\"\"}", 8, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The id 7 must come back in every call, and replay checks this.
    AnswerSlicer slicer(7, c.envelope, c.slice);
    auto calls = drain(slicer);
    EXPECT_GE(calls.size(), c.min_calls);
    EXPECT_EQ(replay(calls, 7), json::parse(c.envelope));
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
      // Parts hold whole elements, so one element of 10000 bytes exceeds a 4096 slice. The bound
      // allows the slice plus about one such element.
      EXPECT_LE(calls[i].text.size(), c.slice + 10200) << "part " << i << " far over the limit";
    }
  }
}

// The answer's text is the API server's: whatever it holds, each call is one call with one
// literal whose value is exactly that text, for the page to parse or refuse.
TEST(AnswerSlicerTest, HostileTextStaysInsideTheLiteral) {
  // These answers try to close the literal, add calls of their own, end in a backslash, or carry
  // raw control bytes. Several are not valid JSON at all.
  const std::string hostile[] = {
      R"({"success":true,"msg":"","data":[{"a":alert(1)}]})",
      R"({"success":true,"msg":"","data":["x"),alert(1),("y"]})",
      R"({"success":true,"msg":"","data":[1]),fetch('//evil'),([2]})",
      R"({"success":true,"msg":"\"),alert(1),(\"","data":[]})",
      R"({"success":true,"msg":"'}),alert(1),({'","data":["'})//"]})",
      "{\"success\":true,\"msg\":\"a\tb\nc\r\x01\x1f\x7f\",\"data\":[\"\xE2\x80\xA8\xE2\x80\xA9\"]}",
      R"({"data":["ends in a backslash\","}\\"]}\)",
      R"({"data":["x"]}'})//)",
  };
  for (const auto& env : hostile) {
    // Each answer is tried with a 1 MiB slice (one call) and with a 4-byte slice, which forces a
    // cut wherever slicing is possible.
    for (std::size_t slice : {std::size_t{1} << 20, std::size_t{4}}) {
      SCOPED_TRACE(env + " / slice " + std::to_string(slice));
      AnswerSlicer slicer(9, env, slice);
      auto calls = drain(slicer);
      ASSERT_FALSE(calls.empty());
      // An answer sent in one call must come back byte for byte.
      if (calls.size() == 1) {
        EXPECT_EQ(calls[0].text, env);
        continue;
      }
      // Sliced: every part is a bracketed run of the envelope, in order, and the end is the
      // envelope with an empty data array in their place.
      std::size_t at = 0;
      for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        const std::string& t = calls[i].text;
        ASSERT_GE(t.size(), 2u);
        ASSERT_EQ(t.front(), '[');
        ASSERT_EQ(t.back(), ']');
        // Each part without its brackets must appear in the envelope at or after the previous
        // part's end. This keeps the parts in order and non-overlapping.
        const std::size_t found = env.find(t.substr(1, t.size() - 2), at);
        ASSERT_NE(found, std::string::npos) << "part " << i << " is not the answer's text";
        at = found + t.size() - 2;
      }
      const std::string& end = calls.back().text;
      std::size_t d = 0;
      while (d < end.size() && d < env.size() && end[d] == env[d]) ++d;
      ASSERT_GE(d, 1u);
      ASSERT_EQ(end.compare(d - 1, 2, "[]"), 0) << end;
      // Whatever follows "[]" in the end text must be exactly the envelope's own tail.
      const std::string tail = end.substr(d + 1);
      EXPECT_TRUE(env.size() >= tail.size() && env.compare(env.size() - tail.size(), tail.size(), tail) == 0) << end;
    }
  }
}

TEST(AnswerSlicerTest, LiteralEscapes) {
  struct Case {
    const char* name;
    std::string raw;
    std::string literal;
  };
  const Case cases[] = {
      {"plain", "pods \"a\" 'b' \\ c", R"(pods "a" \'b\' \\ c)"},
      {"controls", std::string("\n\r\t\b\f\x01\x1f", 7) + std::string(1, '\0'), R"(\n\r\t\u0008\u000c\u0001\u001f\u0000)"},
      {"delete and Latin-1 pass", "\x7f\xC3\xA4", "\x7f\xC3\xA4"},
      {"line separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", R"(a\u2028b\u2029)"},
      {"4-byte character passes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut short before a quote", "\xE2\x80'", "\xEF\xBF\xBD\\'"},
      {"cut short at the end", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
      {"invalid byte before a backslash", "\xFF\\", "\xEF\xBF\xBD\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = AnswerSlicer::Reject(3, c.raw);
    EXPECT_EQ(s, "window.__tavrin.reject({\"id\":3,\"text\":'" + c.literal + "'})");
    // Whatever Reject writes must also pass the strict reader.
    EXPECT_TRUE(readCall(s).has_value());
  }
}

TEST(AnswerSlicerTest, UnscannableLargeAnswerGoesWholeAsText) {
  // The envelope stops inside data with no closing brackets. Slicing is expected to give up and
  // send the text unchanged as one resolve, and the page's parser is then expected to refuse it.
  const std::string env = R"({"success":true,"msg":"","data":[{"a":1},{"b":)" + std::string(100, '2');
  AnswerSlicer slicer(1, env, 16);
  auto calls = drain(slicer);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "resolve");
  EXPECT_EQ(calls[0].text, env);
}

}  // namespace
}  // namespace tavrin::shell
