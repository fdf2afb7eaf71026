#include "backend/kube/http_log_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

namespace tavrin::kube {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string& s) : s_(s) {}
  std::span<char> Prepare(std::size_t min_size) override {
    used_ = s_.size();
    s_.resize(used_ + min_size);
    return {s_.data() + used_, min_size};
  }
  void Commit(std::size_t n) override { s_.resize(used_ + n); }

 private:
  std::string& s_;
  std::size_t used_ = 0;
};
}  // namespace

HttpLogStream::HttpLogStream(std::shared_ptr<Transport> transport, std::shared_ptr<Connection> conn, std::string url,
                             Clock::time_point deadline)
    : transport_(std::move(transport)), conn_(std::move(conn)), url_(std::move(url)), deadline_(deadline) {
  if (beast::iequals(conn_->parser_->get()[http::field::content_encoding], "gzip")) gzip_.emplace();
  // Each read is a hand-over to the connection's strand and back; the reader asks for a few
  // kilobytes at a time, so take whatever has arrived, up to a TLS record or more, in one go.
  raw_.resize(64 * 1024);
}

HttpLogStream::~HttpLogStream() = default;

void HttpLogStream::Cancel() {
  cancelled_ = true;
  // Closing the socket (not just cancelling) also stops a read that is about to start.
  asio::post(conn_->strand_, [c = conn_] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(c->stream_).socket().close(ignored);
  });
}

Result<std::size_t> HttpLogStream::Read(char* buf, std::size_t n) {
  while (true) {
    if (cancelled_) return MakeError("context canceled");
    if (pending_off_ < pending_.size()) {
      std::size_t k = std::min(n, pending_.size() - pending_off_);
      std::memcpy(buf, pending_.data() + pending_off_, k);
      pending_off_ += k;
      if (pending_off_ == pending_.size()) {
        pending_.clear();
        pending_off_ = 0;
      }
      return Result<std::size_t>(boost::system::in_place_value, k);
    }
    if (failed_) return *failed_;
    if (ended_ || n == 0) return Result<std::size_t>(boost::system::in_place_value, 0);

    // Straight into the caller's buffer when it is as large as ours.
    const bool direct = !gzip_ && n >= raw_.size();
    char* dst = direct ? buf : raw_.data();
    std::size_t cap = direct ? n : raw_.size();
    auto step = transport_->RunOn<Result<Step>>(conn_->strand_, [&]() -> asio::awaitable<Result<Step>> {
      Step s;
      auto& p = *conn_->parser_;
      if (p.is_done()) {
        s.done = true;
        co_return s;
      }
      auto& tcp = beast::get_lowest_layer(conn_->stream_);
      if (deadline_ == Clock::time_point::max()) {
        tcp.expires_never();
      } else {
        tcp.expires_at(deadline_);
      }
      p.get().body().data = dst;
      p.get().body().size = cap;
      p.get().body().more = true;
      // One read gives one chunk of one TLS record, and a server that flushes every line sends a
      // chunk and a record per line. Keep reading while more has already arrived (in TLS's
      // buffers or in the socket), so one hand-over back to the reader carries all of it. (An
      // eager parser would not do: it waits for the next chunk's header before returning.)
      boost::system::error_code ec;
      for (;;) {
        auto [rec, ignored] = co_await http::async_read_some(conn_->stream_, conn_->buffer_, p, use_tuple);
        ec = rec == http::error::need_buffer ? boost::system::error_code{} : rec;
        if (ec || p.is_done() || p.get().body().size == 0) break;
        boost::system::error_code aec;
        // Not the parser's buffer: a chunk's closing CRLF waits there for the next chunk.
        SSL* ssl = conn_->stream_.native_handle();
        const bool more = SSL_pending(ssl) > 0 || SSL_has_pending(ssl) == 1 || tcp.socket().available(aec) > 0;
        if (!more) break;
      }
      s.got = cap - p.get().body().size;
      s.done = !ec && p.is_done();
      s.ec = ec;
      co_return s;
    });
    if (!step) return step.error();
    if (cancelled_) return MakeError("context canceled");
    if (step->ec) failed_ = transport_->BodyError("GET", url_, step->ec);
    if (step->done) ended_ = true;
    if (gzip_) {
      StringSink sink(pending_);
      if (step->got > 0 && !gzip_->Write(dst, step->got, sink)) failed_ = MakeError(gzip_->error());
      continue;
    }
    if (direct) {
      if (step->got > 0) return Result<std::size_t>(boost::system::in_place_value, step->got);
      continue;
    }
    pending_.assign(dst, step->got);
    pending_off_ = 0;
  }
}

}  // namespace tavrin::kube
