#include "qvsignal/redis_connection.h"

#include <hiredis/hiredis.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

namespace qv::signal_server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A Redis that neither accepts nor refuses within this long counts as unreachable.
constexpr auto kConnectTime = std::chrono::seconds(2);
// Redis is the deployment's own, but a reply this long would still be a fault: the link is
// dropped rather than the memory given.
constexpr size_t kMaxReplyBuffer = 8 << 20;

RedisReply Copy(const redisReply& reply) {
  RedisReply out;
  switch (reply.type) {
    case REDIS_REPLY_STRING:
      out.type = RedisReply::Type::kString;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = RedisReply::Type::kArray;
      break;
    case REDIS_REPLY_INTEGER:
      out.type = RedisReply::Type::kInteger;
      break;
    case REDIS_REPLY_STATUS:
      out.type = RedisReply::Type::kStatus;
      break;
    case REDIS_REPLY_ERROR:
      out.type = RedisReply::Type::kError;
      break;
    default:
      out.type = RedisReply::Type::kNil;
  }
  if (reply.str) out.text.assign(reply.str, reply.len);
  out.integer = reply.integer;
  for (size_t i = 0; i < reply.elements; ++i) out.elements.push_back(Copy(*reply.element[i]));
  return out;
}

// A pub/sub message, which may come between a subscription's command and its confirmation.
bool IsMessage(const RedisReply& reply) {
  return reply.type == RedisReply::Type::kArray && reply.elements.size() == 3 &&
         reply.elements[0].text == "message";
}

}  // namespace

struct RedisConnection::Reader {
  Reader() : reader(redisReaderCreate()) {}
  ~Reader() { redisReaderFree(reader); }
  redisReader* reader;
};

RedisConnection::RedisConnection(net::io_context& io, RedisAddress address, std::string password)
    : resolver_(io),
      socket_(io),
      connect_timer_(io),
      address_(std::move(address)),
      password_(std::move(password)),
      reader_(std::make_unique<Reader>()) {}

RedisConnection::~RedisConnection() = default;

void RedisConnection::Connect(std::function<void()> up) {
  connect_timer_.expires_after(kConnectTime);
  connect_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    auto self = weak.lock();
    if (!ec && self && !self->connected_) self->Fail("no answer within 2 s");
  });
  resolver_.async_resolve(
      address_.host, address_.port,
      [self = shared_from_this(), up = std::move(up)](boost::system::error_code ec,
                                                      tcp::resolver::results_type results) {
        if (self->done_) return;
        if (ec) return self->Fail(ec.message());
        net::async_connect(self->socket_, results,
                           [self, up](boost::system::error_code connect_ec, const tcp::endpoint&) {
                             if (self->done_) return;
                             if (connect_ec) return self->Fail(connect_ec.message());
                             self->Authenticate(up);
                           });
      });
}

void RedisConnection::Authenticate(std::function<void()> up) {
  connected_ = true;
  connect_timer_.cancel();
  socket_.set_option(tcp::no_delay(true));
  ReadMore();
  if (password_.empty()) {
    WriteMore();
    return up();
  }
  // First in line, before whatever was queued while connecting.
  std::vector<std::string> auth = {"AUTH", password_};
  std::string queued = std::move(outbox_);
  std::deque<Handler> waiting = std::move(waiting_);
  outbox_.clear();
  waiting_.clear();
  Command(auth, [weak = weak_from_this(), up](const std::optional<RedisReply>& reply) {
    auto self = weak.lock();
    if (!self || !reply) return;
    if (reply->error()) return self->Fail("AUTH refused: " + reply->text);
    up();
  });
  outbox_ += queued;
  for (auto& handler : waiting) waiting_.push_back(std::move(handler));
  WriteMore();
}

void RedisConnection::Command(const std::vector<std::string>& args, Handler handler) {
  if (done_) {
    if (handler) handler(std::nullopt);
    return;
  }
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const auto& arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  char* formatted = nullptr;
  int size = redisFormatCommandArgv(&formatted, static_cast<int>(args.size()), argv.data(),
                                    lengths.data());
  if (size < 0) {
    if (handler) handler(std::nullopt);
    return;
  }
  outbox_.append(formatted, static_cast<size_t>(size));
  redisFreeCommand(formatted);
  waiting_.push_back(std::move(handler));
  if (connected_) WriteMore();
}

void RedisConnection::WriteMore() {
  if (!writing_.empty() || outbox_.empty() || done_) return;
  writing_ = std::move(outbox_);
  outbox_.clear();
  net::async_write(socket_, net::buffer(writing_),
                   [self = shared_from_this()](boost::system::error_code ec, size_t) {
                     self->writing_.clear();
                     if (self->done_) return;
                     if (ec) return self->Fail(ec.message());
                     self->WriteMore();
                   });
}

void RedisConnection::ReadMore() {
  socket_.async_read_some(
      net::buffer(input_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
        if (self->done_) return;
        if (ec) return self->Fail(ec == net::error::eof ? "closed by Redis" : ec.message());
        if (redisReaderFeed(self->reader_->reader, self->input_, n) != REDIS_OK ||
            !self->TakeReplies()) {
          return self->Fail("unreadable reply");
        }
        self->ReadMore();
      });
}

// Hands on every whole reply read so far; false when the stream cannot be read.
bool RedisConnection::TakeReplies() {
  while (!done_) {
    void* raw = nullptr;
    if (redisReaderGetReply(reader_->reader, &raw) != REDIS_OK) return false;
    if (!raw) return reader_->reader->len - reader_->reader->pos <= kMaxReplyBuffer;
    RedisReply reply = Copy(*static_cast<redisReply*>(raw));
    freeReplyObject(raw);
    if (push_ && IsMessage(reply)) {
      push_(reply);
      continue;
    }
    if (waiting_.empty()) continue;  // nothing asked for it
    Handler handler = std::move(waiting_.front());
    waiting_.pop_front();
    if (handler) handler(reply);
  }
  return true;
}

void RedisConnection::Fail(const std::string& why) {
  if (done_) return;
  auto down = std::move(down_);
  Close();
  if (down) down(why);
}

void RedisConnection::Close() {
  if (done_) return;
  done_ = true;
  boost::system::error_code ignored;
  connect_timer_.cancel();
  resolver_.cancel();
  socket_.close(ignored);
  std::deque<Handler> waiting = std::move(waiting_);
  waiting_.clear();
  push_ = nullptr;
  down_ = nullptr;
  for (auto& handler : waiting) {
    if (handler) handler(std::nullopt);
  }
}

}  // namespace qv::signal_server
