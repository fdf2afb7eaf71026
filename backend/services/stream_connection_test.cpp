// The stream connection's hand-made frames and the WebSocket's own control frames share one
// socket; a standard client must read every message whole, in order, with its type.
#include "backend/services/stream_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <future>
#include <thread>

namespace tavrin::services {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

class StreamConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acceptor_.open(tcp::v4());
    acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    work_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    guard_.reset();
    if (conn_) conn_->Abort();
    conn_.reset();
    ioc_.stop();
    work_.join();
    // As the server does when it stops: run out what is queued, so handlers that hold the
    // connection (a write waiting for the socket) let go of it.
    ioc_.restart();
    ioc_.poll();
  }

  // Connects a client and returns once the server side finished its handshake.
  void connect(websocket::stream<tcp::socket>& client) {
    std::promise<beast::error_code> accepted;
    acceptor_.async_accept(net::make_strand(ioc_), [&](beast::error_code ec, tcp::socket s) {
      if (ec) {
        accepted.set_value(ec);
        return;
      }
      auto stream = std::make_shared<beast::tcp_stream>(std::move(s));
      auto buf = std::make_shared<beast::flat_buffer>();
      auto req = std::make_shared<StreamConnection::Request>();
      beast::http::async_read(*stream, *buf, *req, [&, stream, buf, req](beast::error_code ec, std::size_t) {
        if (ec) {
          accepted.set_value(ec);
          return;
        }
        conn_ = std::make_shared<StreamConnection>(std::move(*stream));
        conn_->Accept(std::move(*req), 0, [&](beast::error_code ec) { accepted.set_value(ec); });
      });
    });
    client.next_layer().connect(acceptor_.local_endpoint());
    client.handshake("127.0.0.1", "/stream");
    ASSERT_FALSE(accepted.get_future().get());
  }

  net::io_context ioc_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard_{ioc_.get_executor()};
  tcp::acceptor acceptor_{ioc_};
  std::thread work_;
  std::shared_ptr<StreamConnection> conn_;
};

TEST_F(StreamConnectionTest, MessagesOfEveryLengthArriveWholeInOrderBesideControlFrames) {
  net::io_context client_ioc;
  websocket::stream<tcp::socket> client(client_ioc);
  connect(client);
  conn_->Watch([] {});  // the server reads, so it answers pings
  int pongs = 0;
  client.control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ++pongs;
  });

  // Each length at a boundary of the frame's length encoding, text and binary in turn.
  const std::vector<std::size_t> lengths = {0, 1, 125, 126, 127, 65535, 65536, 70000, 3};
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < 400; ++i) {
    std::size_t n = lengths[i % lengths.size()];
    std::string m(n, static_cast<char>('a' + i % 26));
    if (n >= 8) m.replace(0, 8, std::to_string(10000000 + i));
    sent.push_back(std::move(m));
  }
  std::thread producer([&] {
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_TRUE(conn_->Send(sent[i], i % 2 == 1));
  });
  // Pings while the burst is under way: their pongs go through the same gathering layer.
  for (int i = 0; i < 5; ++i) client.ping({});

  beast::flat_buffer buf;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    buf.clear();
    client.read(buf);
    ASSERT_EQ(client.got_binary(), i % 2 == 1) << "message " << i;
    ASSERT_EQ(beast::buffers_to_string(buf.data()), sent[i]) << "message " << i;
  }
  producer.join();
  // The pongs may trail the last message; another message behind them brings them in.
  ASSERT_TRUE(conn_->SendText("last"));
  buf.clear();
  client.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "last");
  EXPECT_EQ(pongs, 5);
}

TEST_F(StreamConnectionTest, CloseSendsWhatIsQueuedThenDropsTheConnection) {
  net::io_context client_ioc;
  websocket::stream<tcp::socket> client(client_ioc);
  connect(client);
  // Single messages and producer-framed bursts interleave in order.
  for (int i = 0; i < 1000;) {
    if (i % 200 == 0) {
      std::string frames;
      for (int k = 0; k < 100; ++k, ++i) StreamConnection::AppendTextFrame(frames, "line " + std::to_string(i) + "\n");
      ASSERT_TRUE(conn_->SendFrames(std::move(frames)));
    } else {
      ASSERT_TRUE(conn_->SendText("line " + std::to_string(i++) + "\n"));
    }
  }
  conn_->Close();
  beast::flat_buffer buf;
  for (int i = 0; i < 1000; ++i) {
    buf.clear();
    client.read(buf);
    ASSERT_EQ(beast::buffers_to_string(buf.data()), "line " + std::to_string(i) + "\n");
  }
  beast::error_code ec;
  buf.clear();
  client.read(buf, ec);
  EXPECT_TRUE(ec) << "the connection should end after the queued messages";
  EXPECT_FALSE(conn_->SendText("late"));
}

}  // namespace
}  // namespace tavrin::services
