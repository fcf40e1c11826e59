// Load client of bench/e2e/signaling_scale.sh: pairs of a simulated agent registered on replica
// A and a viewer on A (same replica) or on B (across replicas, through Redis); each viewer sends
// its offers one after another and times each until its answer. Prints the offers relayed per
// second over all pairs, and p50/p95 of the offer-to-answer time for each kind of pair.
// usage: e2e_signaling_load <secret file> <port A> <port B> <pairs> <offers per viewer>
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qvsignal/credentials.h"
#include "qvsignal/test_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::signal_server::testing::Endpoint;
using qv::signal_server::testing::TestClient;

struct Pair {
  std::unique_ptr<TestClient> agent;
  std::unique_ptr<TestClient> viewer;
  bool across = false;
  std::vector<double> latencies_ms;
  bool failed = false;
};

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

std::string Ticket(const std::string& secret, const std::string& id) {
  auto expiry = std::chrono::system_clock::now() + std::chrono::hours(1);
  return qv::signal_server::ViewerTicket(
      secret, id,
      std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count());
}

// Answers offers offers, naming each one's id.
void AnswerOffers(TestClient& agent, const std::string& id, int offers) {
  for (int i = 0; i < offers; ++i) {
    auto offer = agent.Next("webrtc-offer");
    if (!offer) return;
    agent.Send({{"type", "webrtc-answer"},
                {"agent_id", id},
                {"sdp", "v=0 answer"},
                {"offer_id", (*offer)["offer_id"]}});
  }
}

void SendOffers(Pair& pair, int offers) {
  for (int i = 0; i < offers; ++i) {
    auto sent = Clock::now();
    pair.viewer->Send({{"type", "webrtc-offer"}, {"sdp", "v=0 offer " + std::to_string(i)}});
    auto answer = pair.viewer->Next("webrtc-answer");
    if (!answer || (*answer)["sdp"] != "v=0 answer") {
      pair.failed = true;
      return;
    }
    pair.latencies_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <secret file> <port A> <port B> <pairs> <offers>\n", argv[0]);
    return 2;
  }
  std::string secret;
  std::getline(std::ifstream(argv[1]), secret);
  Endpoint a;
  a.port = static_cast<uint16_t>(std::stoi(argv[2]));
  Endpoint b;
  b.port = static_cast<uint16_t>(std::stoi(argv[3]));
  const int pairs = std::stoi(argv[4]);
  const int offers = std::stoi(argv[5]);

  std::vector<Pair> all(static_cast<size_t>(pairs));
  for (int i = 0; i < pairs; ++i) {
    Pair& pair = all[static_cast<size_t>(i)];
    const std::string id = "load-" + std::to_string(i);
    pair.across = i % 2 == 1;
    pair.agent = qv::signal_server::testing::OpenAgent(
        a, id, qv::signal_server::AgentCredential(secret, id));
    pair.viewer =
        qv::signal_server::testing::OpenViewer(pair.across ? b : a, id, Ticket(secret, id));
    if (!pair.agent || !pair.viewer || !pair.viewer->Next("agent-ready")) {
      std::fprintf(stderr, "pair %d did not open\n", i);
      return 1;
    }
  }
  std::barrier start(pairs + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < pairs; ++i) {
    Pair& pair = all[static_cast<size_t>(i)];
    const std::string id = "load-" + std::to_string(i);
    threads.emplace_back([&pair, id, offers] { AnswerOffers(*pair.agent, id, offers); });
    threads.emplace_back([&pair, &start, offers] {
      start.arrive_and_wait();
      SendOffers(pair, offers);
    });
  }
  start.arrive_and_wait();
  const auto began = Clock::now();
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();

  std::vector<double> same, across;
  int failed = 0;
  for (const Pair& pair : all) {
    auto& into = pair.across ? across : same;
    into.insert(into.end(), pair.latencies_ms.begin(), pair.latencies_ms.end());
    failed += pair.failed;
  }
  const size_t relayed = same.size() + across.size();
  std::printf("%d agents on replica A, %d viewers (half on A, half on B), %d offers each\n", pairs,
              pairs, offers);
  std::printf("offers relayed: %zu in %.2f s = %.0f offers/s (%d viewers failed)\n", relayed,
              seconds, static_cast<double>(relayed) / seconds, failed);
  std::printf("offer to answer, same replica:   p50 %.2f ms  p95 %.2f ms\n", Percentile(same, 0.5),
              Percentile(same, 0.95));
  std::printf("offer to answer, across replicas: p50 %.2f ms  p95 %.2f ms\n",
              Percentile(across, 0.5), Percentile(across, 0.95));
  std::printf("ratio across / same: p50 %.2f  p95 %.2f\n",
              Percentile(across, 0.5) / Percentile(same, 0.5),
              Percentile(across, 0.95) / Percentile(same, 0.95));
  return failed ? 1 : 0;
}
