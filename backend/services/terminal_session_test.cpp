// TerminalSession between a scripted peer and the exec pumps: the unbuffered size hand-over,
// the done signal, and input longer than the exec stream's buffer.
#include "backend/services/terminal_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

namespace tavrin::services {
namespace {

using namespace std::chrono_literals;

class ScriptedPeer : public TerminalSession::Source {
 public:
  std::deque<std::pair<std::string, bool>> messages;  // bytes, binary
  std::vector<std::string> sent;
  kube::Result<std::string> ReceiveMessage(bool& binary) override {
    if (messages.empty()) return kube::MakeError("websocket: close 1006 (abnormal closure)");
    auto [bytes, bin] = messages.front();
    messages.pop_front();
    binary = bin;
    return bytes;
  }
  kube::Result<void> SendBinary(std::string bytes) override {
    sent.push_back(std::move(bytes));
    return {};
  }
};

TEST(TerminalSessionTest, ResizeWaitsForNextAndInputFollows) {
  auto peer = std::make_shared<ScriptedPeer>();
  peer->messages = {{std::string("\x01\x18\x50", 3), true}, {"ls\r", false}};
  TerminalSession s(peer);
  char buf[16];
  // The resize is handed over without a buffer: Read does not return until Next took it.
  auto reader = std::async(std::launch::async, [&] { return s.Read(buf, sizeof buf); });
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
  auto size = s.Next();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (TerminalSize{80, 24}));
  auto n = reader.get();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  auto m = s.Read(buf, sizeof buf);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::string(buf, *m), "ls\r");
  // The peer gone: Read reports the error.
  EXPECT_FALSE(s.Read(buf, sizeof buf));
}

TEST(TerminalSessionTest, DoneSignalEndsNextAndDropsAWaitingSize) {
  auto peer = std::make_shared<ScriptedPeer>();
  peer->messages = {{R"({"type":"resize","cols":100,"rows":30})", false}};
  TerminalSession s(peer);
  char buf[8];
  auto reader = std::async(std::launch::async, [&] { return s.Read(buf, sizeof buf); });
  std::this_thread::sleep_for(50ms);
  s.Close();
  auto n = reader.get();  // the size is dropped, Read returns
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_FALSE(s.Next());
  EXPECT_FALSE(s.Next());
}

TEST(TerminalSessionTest, LongInputComesOverSeveralReads) {
  auto peer = std::make_shared<ScriptedPeer>();
  peer->messages = {{"abcdefghij", false}, {"k", false}};
  TerminalSession s(peer);
  char buf[4];
  std::string got;
  for (int i = 0; i < 4; ++i) {
    auto n = s.Read(buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_LE(*n, sizeof buf);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "abcdefghijk");
  auto w = s.Write("out");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, 3u);
  EXPECT_EQ(peer->sent, (std::vector<std::string>{"out"}));
}

}  // namespace
}  // namespace tavrin::services
