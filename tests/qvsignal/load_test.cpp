// The server under load from strangers, plain WebSocket (the caps sit below TLS).
#include "qvsignal/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "qvsignal/credentials.h"
#include "qvsignal/test_client.h"

namespace qv::signal_server {
namespace {

namespace net = boost::asio;
using nlohmann::json;
using testing::Endpoint;
using testing::kSecret;
using testing::OpenAgent;
using testing::OpenViewer;
using testing::TestClient;
using testing::Ticket;

// A TCP connection that says nothing, from a source address of its choice.
class SilentLink {
 public:
  explicit SilentLink(uint16_t port, const char* from = "127.0.0.1") : socket_(io_) {
    socket_.open(net::ip::tcp::v4());
    socket_.bind({net::ip::make_address(from), 0});
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
  }

  // Whether the server closed it, waiting up to 5 s: well before the 10 s that an opening link
  // has anyway, so only a cap can have closed it.
  bool ClosedByServer() {
    timeval guard{5, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    char byte;
    ssize_t got = ::recv(socket_.native_handle(), &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

 private:
  net::io_context io_;
  net::ip::tcp::socket socket_;
};

class SignalLoadTest : public ::testing::Test {
 protected:
  // A server with the default options but for what adjust changes.
  void Start(const std::function<void(ServerOptions&)>& adjust) {
    ServerOptions options;
    adjust(options);
    options.port = 0;
    options.secret = kSecret;
    auto server = Server::Start(options);
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    endpoint_ = {server_->port(), ""};
  }

  // A viewer of agent id and the agent, registered; both null on failure.
  std::pair<std::unique_ptr<TestClient>, std::unique_ptr<TestClient>> Pair(const std::string& id) {
    auto viewer = OpenViewer(endpoint_, id, Ticket(id));
    if (!viewer) return {};
    auto agent = OpenAgent(endpoint_, id, AgentCredential(kSecret, id));
    if (!agent || !viewer->Next("agent-ready")) return {};
    return {std::move(viewer), std::move(agent)};
  }

  static json Offer(const std::string& sdp) { return {{"type", "webrtc-offer"}, {"sdp", sdp}}; }

  std::unique_ptr<Server> server_;
  Endpoint endpoint_;
};

TEST_F(SignalLoadTest, AnAddressGetsNoMoreLinksThanItsCap) {
  Start([](ServerOptions& o) { o.max_per_address = 2; });
  SilentLink first(endpoint_.port, "127.0.0.2");
  SilentLink second(endpoint_.port, "127.0.0.2");
  SilentLink third(endpoint_.port, "127.0.0.2");
  EXPECT_TRUE(third.ClosedByServer());
  EXPECT_EQ(server_->metrics().refusals.For("per_address").Value(), 1u);
  // Other addresses are not held back by it.
  auto [viewer, agent] = Pair("desk");
  ASSERT_TRUE(viewer && agent);
}

TEST_F(SignalLoadTest, NewcomersCloseTheOldestLinksStillOpening) {
  Start([](ServerOptions& o) { o.max_opening = 2; });
  SilentLink oldest(endpoint_.port);
  SilentLink older(endpoint_.port);
  // The viewer takes the oldest one's place; once open, it leaves room for the agent.
  auto [viewer, agent] = Pair("desk");
  ASSERT_TRUE(viewer && agent);
  EXPECT_TRUE(oldest.ClosedByServer());
  // Open WebSockets are never closed for room: the next newcomers close the older one.
  SilentLink newer(endpoint_.port);
  SilentLink newest(endpoint_.port);
  EXPECT_TRUE(older.ClosedByServer());
  EXPECT_EQ(server_->metrics().refusals.For("opening").Value(), 2u);
  viewer->Send(Offer("v=0\r\n"));
  EXPECT_TRUE(agent->Next("webrtc-offer"));
}

TEST_F(SignalLoadTest, DropsAnAgentThatReadsNothingOnceTooMuchWaitsForIt) {
  Start([](ServerOptions& o) {
    o.max_queued = 256 * 1024;
    o.offers_per_minute = 6000;
  });
  auto [viewer, agent] = Pair("stuck");
  ASSERT_TRUE(viewer && agent);
  // Far beyond what the socket buffers on both ends hold, so that the rest queues in the server.
  const std::string sdp(48 * 1024, 'x');
  for (int i = 0; i < 400; ++i) viewer->Send(Offer(sdp));
  EXPECT_TRUE(viewer->Next("agent-gone"));
  EXPECT_EQ(server_->metrics().refusals.For("queued_bytes").Value(), 1u);
}

TEST_F(SignalLoadTest, ALinkEndsWithAMessageOverTheLongest) {
  Start([](ServerOptions&) {});
  auto [viewer, agent] = Pair("desk");
  ASSERT_TRUE(viewer && agent);
  // The JSON around the SDP and the line end: exactly the longest message allowed.
  const size_t envelope = Offer("").dump().size() + 1;
  viewer->Send(Offer(std::string(ServerOptions{}.max_message - envelope, 'x')));
  EXPECT_TRUE(agent->Next("webrtc-offer"));
  viewer->Send(Offer(std::string(ServerOptions{}.max_message - envelope + 1, 'x')));
  EXPECT_TRUE(viewer->WaitClosed());
}

TEST_F(SignalLoadTest, AnswersOffersBeyondAViewersBudgetItself) {
  Start([](ServerOptions& o) { o.offers_per_minute = 3; });
  auto [viewer, agent] = Pair("desk");
  ASSERT_TRUE(viewer && agent);
  for (int i = 0; i < 3; ++i) {
    viewer->Send(Offer("v=0 " + std::to_string(i)));
    auto offer = agent->Next("webrtc-offer");
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)["sdp"], "v=0 " + std::to_string(i));
  }
  viewer->Send(Offer("v=0 3"));
  auto refused = viewer->Next("webrtc-answer");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["sdp"], "ERROR: too many offers, try again later");
  EXPECT_EQ(server_->metrics().refusals.For("offer_rate").Value(), 1u);

  // The budget is the viewer's own: another viewer of the same agent still gets through.
  auto other = OpenViewer(endpoint_, "desk", Ticket("desk"));
  ASSERT_TRUE(other);
  other->Send(Offer("v=0 other"));
  auto offer = agent->Next("webrtc-offer");
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["sdp"], "v=0 other");
}

// Uses up the process's descriptors for as long as it lives, keeping the ones open before.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = 1024;  // few to fill, and above every descriptor open now
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
  }
  ~DescriptorsUsedUp() {
    for (int fd : fds_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> fds_;
};

TEST_F(SignalLoadTest, ClosesWaitingConnectionsWhileDescriptorsRunOutAndServesTheOpenOnes) {
  Start([](ServerOptions&) {});
  auto [viewer, agent] = Pair("desk");
  ASSERT_TRUE(viewer && agent);
  net::io_context io;
  net::ip::tcp::socket waiting(io, net::ip::tcp::v4());  // its descriptor, before they run out
  {
    DescriptorsUsedUp used_up;
    waiting.connect({net::ip::make_address("127.0.0.1"), endpoint_.port});
    // The server cannot accept it, yet it hears "no" at once instead of waiting in silence.
    char byte;
    timeval guard{5, 0};
    ::setsockopt(waiting.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ssize_t got = ::recv(waiting.native_handle(), &byte, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << errno;
    // Links already open go on.
    viewer->Send(Offer("v=0\r\n"));
    EXPECT_TRUE(agent->Next("webrtc-offer"));
  }
  // Once descriptors are free again, accepting goes on.
  auto [next_viewer, next_agent] = Pair("next");
  EXPECT_TRUE(next_viewer && next_agent);
}

}  // namespace
}  // namespace qv::signal_server
