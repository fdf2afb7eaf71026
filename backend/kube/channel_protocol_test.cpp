/*
 * Checks channel framing byte for byte and maps sample Status bodies to success or to the expected
 * error text.
 */
#include "backend/kube/channel_protocol.h"

#include <gtest/gtest.h>

namespace tavrin::kube {
namespace {

TEST(ChannelProtocolTest, Frames) {
  // The expected strings pass explicit lengths because they start with a NUL channel byte.
  EXPECT_EQ(ChannelProtocol::Frame(0, "ls\r"), std::string("\0ls\r", 4));
  EXPECT_EQ(ChannelProtocol::Frame(0, std::string_view("\x01\x02", 2)), std::string("\0\x01\x02", 3));
  // The resize payload carries width and height as JSON after channel byte 4.
  EXPECT_EQ(ChannelProtocol::ResizeFrame(80, 24), "\x04{\"Width\":80,\"Height\":24}");
}

TEST(ChannelProtocolTest, Statuses) {
  struct Case {
    const char* json;
    bool ok;
    std::string message;
  } cases[] = {
      {R"({"metadata":{},"status":"Success"})", true, ""},
      {R"({"metadata":{},"status":"Failure","message":"command terminated with non-zero exit code: error executing command [sh -c exit 3], exit code 3","reason":"NonZeroExitCode","details":{"causes":[{"reason":"ExitCode","message":"3"}]}})",
       false, "command terminated with exit code 3"},
      {R"j({"status":"Failure","message":"container not found (\"web\")","reason":"BadRequest","code":400})j", false,
       "container not found (\"web\")"},
      {R"({"status":"Failure","reason":"NonZeroExitCode","details":{"causes":[{"reason":"ExitCode","message":"x"}]}})",
       false, "error stream protocol error: invalid exit code value \"x\""},
      {"not json", false, "error stream protocol error: unreadable status"},
  };
  // Each Status case checks for success and, on failure, the exact message. The cases cover an
  // exit-code cause, the server's own message, a non-numeric exit code and unparsable text.
  for (const auto& c : cases) {
    auto r = ChannelProtocol::ParseStatus(c.json);
    EXPECT_EQ(bool(r), c.ok) << c.json;
    if (!r) {
      EXPECT_EQ(r.error().message, c.message) << c.json;
    }
  }
}

}  // namespace
}  // namespace tavrin::kube
