// Load against the signaling server, for bench/security/run.sh; loopback only.
//   signal_load rtt PORT SECRET ROUNDS   legitimate round trips one after another (a viewer opens,
//                                        an agent registers, offer and answer pass): p50 and p95
//                                        in ms and how many failed
//   signal_load hold PORT COUNT          strangers: COUNT connections that say nothing
//   signal_load slow PORT COUNT          strangers: COUNT connections that send their upgrade
//                                        request a byte a second
//   signal_load flood PORT SECRET COUNT BYTES
//                                        a viewer sends COUNT offers of BYTES bytes to an agent
//                                        that never reads, opening its link again whenever the
//                                        server ends it
// SECRET is the server's: the agents' credentials and the viewers' tickets are made from it.
// Strangers come from 127.0.1.x, 50 to an address, and connect again whenever the server closes
// them; hold, slow and flood keep their links until SIGINT or SIGTERM and then print what they saw.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "qvsignal/credentials.h"
#include "qvsignal/test_client.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using qv::signal_server::testing::Endpoint;
using qv::signal_server::testing::OpenAgent;
using qv::signal_server::testing::OpenViewer;

constexpr int kPerAddress = 50;
const std::string kSlowRequest =
    "GET /ws/viewer?agent=x&token=x HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

struct Tally {
  long opened = 0;
  long closed_by_server = 0;
};

// One stranger's connection, opened again whenever it ends.
class Stranger {
 public:
  Stranger(net::io_context& io, tcp::endpoint server, net::ip::address from, bool slow, Tally& tally)
      : socket_(io), timer_(io), server_(server), from_(from), slow_(slow), tally_(tally) {}

  void Connect() {
    boost::system::error_code ec;
    socket_.close(ec);
    socket_.open(tcp::v4(), ec);
    if (!ec) socket_.bind({from_, 0}, ec);
    if (ec) return Retry();
    socket_.async_connect(server_, [this](boost::system::error_code connect_ec) {
      if (connect_ec) return Retry();
      ++tally_.opened;
      sent_ = 0;
      socket_.async_read_some(net::buffer(byte_), [this](boost::system::error_code, size_t) {
        ++tally_.closed_by_server;  // whatever came back, a stranger hears only "no"
        Connect();
      });
      if (slow_) SendByte();
    });
  }

 private:
  void Retry() {
    timer_.expires_after(std::chrono::milliseconds(50));
    timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec) Connect();
    });
  }

  void SendByte() {
    if (sent_ >= kSlowRequest.size()) return;
    net::async_write(socket_, net::buffer(&kSlowRequest[sent_++], 1),
                     [this](boost::system::error_code ec, size_t) {
                       if (ec) return;  // the read sees the end
                       timer_.expires_after(std::chrono::seconds(1));
                       timer_.async_wait([this](boost::system::error_code wait_ec) {
                         if (!wait_ec) SendByte();
                       });
                     });
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  const tcp::endpoint server_;
  const net::ip::address from_;
  const bool slow_;
  Tally& tally_;
  size_t sent_ = 0;
  char byte_[512];
};

int Strangers(uint16_t port, int count, bool slow) {
  net::io_context io(1);
  Tally tally;
  std::vector<std::unique_ptr<Stranger>> strangers;
  tcp::endpoint server(net::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < count; ++i) {
    auto from = net::ip::make_address("127.0.1." + std::to_string(1 + i / kPerAddress));
    strangers.push_back(std::make_unique<Stranger>(io, server, from, slow, tally));
    strangers.back()->Connect();
  }
  net::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code, int) { io.stop(); });
  io.run();
  std::printf("%s: %ld connections opened, %ld closed by the server\n", slow ? "slow" : "hold",
              tally.opened, tally.closed_by_server);
  return 0;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

std::string Ticket(const std::string& secret, const std::string& id) {
  auto expiry = std::chrono::system_clock::now() + std::chrono::hours(1);
  return qv::signal_server::ViewerTicket(secret, id, std::chrono::system_clock::to_time_t(expiry));
}

// One legitimate session start through the server, in ms; negative when a step failed.
double RoundTrip(const Endpoint& endpoint, const std::string& secret, const std::string& id) {
  auto start = Clock::now();
  auto viewer = OpenViewer(endpoint, id, Ticket(secret, id));
  if (!viewer) return -1;
  auto agent = OpenAgent(endpoint, id, qv::signal_server::AgentCredential(secret, id));
  if (!agent || !viewer->Next("agent-ready")) return -1;
  viewer->Send({{"type", "webrtc-offer"}, {"sdp", "v=0\r\n"}});
  auto offer = agent->Next("webrtc-offer");
  if (!offer) return -1;
  agent->Send({{"type", "webrtc-answer"},
               {"agent_id", id},
               {"sdp", "v=0\r\n"},
               {"offer_id", offer->value("offer_id", "")}});
  if (!viewer->Next("webrtc-answer")) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int RoundTrips(uint16_t port, const std::string& secret, int rounds) {
  Endpoint endpoint{port, ""};
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < rounds; ++i) {
    double ms = RoundTrip(endpoint, secret, "rtt-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(i));
    if (ms < 0) {
      ++failed;
    } else {
      times.push_back(ms);
    }
  }
  std::printf("p50 %.2f p95 %.2f failed %d of %d\n", Percentile(times, 0.5),
              Percentile(times, 0.95), failed, rounds);
  return 0;
}

int Flood(uint16_t port, const std::string& secret, int count, size_t bytes) {
  Endpoint endpoint{port, ""};
  auto agent = OpenAgent(endpoint, "flood", qv::signal_server::AgentCredential(secret, "flood"));  // reads nothing from here on
  if (!agent) {
    std::fprintf(stderr, "flood: the agent was refused\n");
    return 1;
  }
  const std::string offer =
      nlohmann::json({{"type", "webrtc-offer"}, {"sdp", std::string(bytes, 'x')}}).dump() + "\n";
  auto viewer = OpenViewer(endpoint, "flood", Ticket(secret, "flood"));
  int reopened = 0;
  int written = 0;
  for (int i = 0; i < count && viewer; ++i) {
    if (viewer->SendText(offer)) {
      ++written;
      continue;
    }
    ++reopened;
    viewer = OpenViewer(endpoint, "flood", Ticket(secret, "flood"));
  }
  std::printf("flood: %d of %d offers of %zu bytes written, the viewer's link ended %d times\n",
              written, count, bytes, reopened);
  std::fflush(stdout);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: signal_load rtt PORT SECRET ROUNDS | hold PORT COUNT | slow PORT COUNT |"
               " flood PORT SECRET COUNT BYTES\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return Usage();
  auto port = static_cast<uint16_t>(std::atoi(args[1].c_str()));
  if (args[0] == "rtt" && args.size() == 4) return RoundTrips(port, args[2], std::atoi(args[3].c_str()));
  if (args[0] == "hold" && args.size() == 3) return Strangers(port, std::atoi(args[2].c_str()), false);
  if (args[0] == "slow" && args.size() == 3) return Strangers(port, std::atoi(args[2].c_str()), true);
  if (args[0] == "flood" && args.size() == 5) {
    return Flood(port, args[2], std::atoi(args[3].c_str()), std::strtoul(args[4].c_str(), nullptr, 10));
  }
  return Usage();
}
