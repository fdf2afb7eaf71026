/*
 * Each case builds a fresh FlagSet through parse(), which registers three booleans and serve-port
 * with default 8090, then records the outcome, values, remaining arguments and error text. The
 * table test compares these to each row. The second test checks Usage's sorting, default text and
 * layout.
 */
#include "main/flag_set.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

struct Parsed {
  FlagSet::Outcome outcome;
  bool debug, trace, serve;
  int port;
  std::vector<std::string> rest;
  std::string error;
};

Parsed parse(std::vector<std::string> args) {
  // Value-initialization sets the booleans to false. Port is set before Int registers it, so 8090
  // becomes the recorded default.
  Parsed p{};
  p.port = 8090;
  FlagSet f("tavrin");
  f.Bool("debug", &p.debug, "debug");
  f.Bool("trace", &p.trace, "trace");
  f.Bool("serve", &p.serve, "serve");
  f.Int("serve-port", &p.port, "port");
  p.outcome = f.Parse(args);
  p.rest = f.Args();
  p.error = f.ErrorText();
  return p;
}

TEST(FlagSetTest, Table) {
  using O = FlagSet::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    bool debug, trace, serve;
    int port;
    std::size_t rest;
    const char* error;
  };
  // The rest column counts arguments left after the flags. {"x", "-debug"} leaves 2 because
  // parsing stops at "x", and "--" leaves 1.
  const Case cases[] = {
      {{}, O::Ok, false, false, false, 8090, 0, ""},
      {{"-debug"}, O::Ok, true, false, false, 8090, 0, ""},
      {{"--debug"}, O::Ok, true, false, false, 8090, 0, ""},
      {{"-debug=true", "-trace=1"}, O::Ok, true, true, false, 8090, 0, ""},
      {{"-debug=false"}, O::Ok, false, false, false, 8090, 0, ""},
      {{"-debug=T", "--trace=False"}, O::Ok, true, false, false, 8090, 0, ""},
      {{"-trace"}, O::Ok, false, true, false, 8090, 0, ""},
      // A boolean flag takes no separate value: "false" is the first non-flag.
      {{"-debug", "false", "-trace"}, O::Ok, true, false, false, 8090, 2, ""},
      {{"x", "-debug"}, O::Ok, false, false, false, 8090, 2, ""},
      {{"-", "-debug"}, O::Ok, false, false, false, 8090, 2, ""},
      {{"--", "-debug"}, O::Ok, false, false, false, 8090, 1, ""},
      {{"-serve", "-serve-port", "9000"}, O::Ok, false, false, true, 9000, 0, ""},
      {{"-serve-port=0x10"}, O::Ok, false, false, false, 16, 0, ""},
      {{"--serve-port=1_000"}, O::Ok, false, false, false, 1000, 0, ""},
      {{"-serve-port", "-5"}, O::Ok, false, false, false, -5, 0, ""},
      {{"-h"}, O::Help, false, false, false, 8090, 0, ""},
      {{"--help"}, O::Help, false, false, false, 8090, 0, ""},
      {{"-debug", "-help"}, O::Help, true, false, false, 8090, 0, ""},
      {{"-x", "-h"}, O::Error, false, false, false, 8090, 0, "flag provided but not defined: -x"},
      {{"-debug=maybe"}, O::Error, false, false, false, 8090, 0, "invalid boolean value \"maybe\" for -debug: parse error"},
      {{"-debug="}, O::Error, false, false, false, 8090, 0, "invalid boolean value \"\" for -debug: parse error"},
      {{"-serve-port=abc"}, O::Error, false, false, false, 8090, 0, "invalid value \"abc\" for flag -serve-port: parse error"},
      {{"-serve-port=99999999999"}, O::Error, false, false, false, 8090, 0, "invalid value \"99999999999\" for flag -serve-port: parse error"},
      {{"-serve-port"}, O::Error, false, false, false, 8090, 0, "flag needs an argument: -serve-port"},
      {{"---debug"}, O::Error, false, false, false, 8090, 0, "bad flag syntax: ---debug"},
      {{"-=x"}, O::Error, false, false, false, 8090, 0, "bad flag syntax: -=x"},
      {{"-Debug"}, O::Error, false, false, false, 8090, 0, "flag provided but not defined: -Debug"},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    Parsed p = parse(c.args);
    EXPECT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.error, c.error);
    // Variable values are compared only on rows that do not end in Error.
    if (c.outcome != O::Error) {
      EXPECT_EQ(p.debug, c.debug);
      EXPECT_EQ(p.trace, c.trace);
      EXPECT_EQ(p.serve, c.serve);
      EXPECT_EQ(p.port, c.port);
    }
    // Remaining arguments are compared only on Ok, because Help returns before rest_ is filled.
    if (c.outcome == O::Ok) {
      EXPECT_EQ(p.rest.size(), c.rest);
    }
  }
}

TEST(FlagSetTest, UsageListsEveryFlagSorted) {
  bool b = false;
  int port = 8090;
  // Flags are registered out of order to show that Usage sorts them. All booleans share a false
  // variable, so none prints a default, while serve-port prints 8090 and "x" stays on one line.
  FlagSet f("/usr/bin/tavrin");
  f.Bool("trace", &b, "trace");
  f.Bool("debug", &b, "debug");
  f.Int("serve-port", &port, "port of the server");
  f.Bool("x", &b, "short");
  EXPECT_EQ(f.Usage(),
            "Usage of /usr/bin/tavrin:\n"
            "  -debug\n    \tdebug\n"
            "  -serve-port int\n    \tport of the server (default 8090)\n"
            "  -trace\n    \ttrace\n"
            "  -x\tshort\n");
}

}  // namespace
}  // namespace tavrin
