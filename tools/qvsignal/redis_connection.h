// One connection to Redis on the server's I/O thread: commands are formatted and replies read
// with hiredis (its RESP formatter and reader; no hiredis I/O), over a Boost.Asio socket. Replies
// go to the handlers of the commands in their order, and pub/sub messages to the push handler. When
// the link fails, every waiting handler hears nullopt and the down handler hears why, once; the
// connection is then done and a fresh one takes its place. Not thread-safe: the I/O thread alone
// calls it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvsignal/redis_reply.h"

namespace qv::signal_server {

struct RedisAddress {
  std::string host;
  std::string port;
};

class RedisConnection : public std::enable_shared_from_this<RedisConnection> {
 public:
  using Handler = std::function<void(const std::optional<RedisReply>&)>;

  RedisConnection(boost::asio::io_context& io, RedisAddress address, std::string password);
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;
  ~RedisConnection();

  // Connects (and authenticates when a password is set); up() once ready, else the down
  // handler hears why. Commands given before then wait.
  void Connect(std::function<void()> up);
  // Sends one command; handler (may be empty) hears its reply, or nullopt when the link failed.
  void Command(const std::vector<std::string>& args, Handler handler = {});
  void OnPush(std::function<void(const RedisReply&)> push) { push_ = std::move(push); }
  void OnDown(std::function<void(const std::string& why)> down) { down_ = std::move(down); }
  // Ends the link at once; waiting handlers hear nullopt, the down handler nothing.
  void Close();

 private:
  void Fail(const std::string& why);
  void Authenticate(std::function<void()> up);
  void ReadMore();
  bool TakeReplies();
  void WriteMore();

  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer connect_timer_;
  const RedisAddress address_;
  const std::string password_;
  struct Reader;
  std::unique_ptr<Reader> reader_;
  std::deque<Handler> waiting_;  // one per command sent and not answered, in order
  std::string outbox_;           // formatted commands not yet written
  std::string writing_;          // what the pending write reads from
  bool connected_ = false;
  bool done_ = false;
  char input_[16 * 1024];
  std::function<void(const RedisReply&)> push_;
  std::function<void(const std::string&)> down_;
};

}  // namespace qv::signal_server
