// Watches a desk's input ring without taking part in it and prints, for every event the agent
// publishes, the wall-clock time at which it was seen. The section is mapped read-only and
// ReadIndex is never touched, so the desk consumes exactly as it would without the probe.
//
// usage: e2e_input_probe <session id> [look interval µs, default 50]
// Prints "ready" once the ring is mapped; on SIGINT or SIGTERM prints one line per event seen:
//   seen <realtime ns> <previous look's realtime ns> <type> <action> <x> <y> <key code>
// (the event was published between the two times), then
//   looks <count> gap_p50_us <v> gap_p99_us <v> gap_max_us <v> missed <n>
// since the spacing of its own looks bounds how late it can see an event.
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shmem/input_layout.h"
#include "shmem/section.h"

namespace {

using qv::shmem::InputEvent;
using qv::shmem::RingBuffer;

volatile std::sig_atomic_t stop_requested = 0;
void OnSignal(int) { stop_requested = 1; }

int64_t RealtimeNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Seen {
  int64_t at_ns;
  int64_t previous_look_ns;
  InputEvent event;
};

// The mapping is read-only, and atomic_ref wants a mutable object; an acquire load on x86-64 is
// a plain load, which read-only pages allow.
uint64_t LoadWriteIndex(const uint8_t* ring) {
  auto* field = const_cast<uint64_t*>(
      reinterpret_cast<const uint64_t*>(ring + offsetof(RingBuffer, WriteIndex)));
  return std::atomic_ref<uint64_t>(*field).load(std::memory_order_acquire);
}

int64_t Percentile(std::vector<int64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto rank = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size()));
  return values[std::min(rank, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <session id> [look interval us]\n", argv[0]);
    return 2;
  }
  const std::string name = std::string("Local\\qvdesk_input_") + argv[1];
  const auto interval = std::chrono::microseconds(argc > 2 ? std::atoi(argv[2]) : 50);
  // The default 50 µs of timer slack would double the spacing of the looks.
  prctl(PR_SET_TIMERSLACK, 1000UL);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  // The desk creates the section when it starts, which may be after this probe.
  qv::Result<qv::shmem::Mapping> mapping = std::unexpected(qv::Error("not opened yet"));
  for (int attempt = 0; attempt < 100 && !stop_requested; ++attempt) {
    auto handle = qv::shmem::OpenSection(name, qv::shmem::Access::kReadOnly);
    if (handle) {
      mapping = qv::shmem::MapSection(std::move(*handle), sizeof(RingBuffer));
      if (mapping) break;
    } else {
      mapping = std::unexpected(handle.error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!mapping) {
    std::fprintf(stderr, "input probe: %s\n", mapping.error().message().c_str());
    return 1;
  }
  const uint8_t* ring = mapping->data();
  const uint8_t* slots = ring + offsetof(RingBuffer, Events);

  std::vector<Seen> seen;
  seen.reserve(1 << 16);
  std::vector<int64_t> gaps;
  gaps.reserve(1 << 20);
  uint64_t missed = 0;
  uint64_t next = LoadWriteIndex(ring);
  std::printf("ready\n");
  std::fflush(stdout);

  int64_t last_look = RealtimeNanos();
  while (!stop_requested) {
    const uint64_t write = LoadWriteIndex(ring);
    const int64_t now = RealtimeNanos();
    gaps.push_back(now - last_look);
    if (write - next > qv::shmem::kInputRingSlots) {
      missed += write - next - qv::shmem::kInputRingSlots;
      next = write - qv::shmem::kInputRingSlots;
    }
    for (; next < write; ++next) {
      Seen s{now, last_look, {}};
      std::memcpy(&s.event, slots + (next % qv::shmem::kInputRingSlots) * sizeof(InputEvent),
                  sizeof(InputEvent));
      seen.push_back(s);
    }
    last_look = now;
    std::this_thread::sleep_for(interval);
  }

  for (const Seen& s : seen) {
    std::printf("seen %lld %lld %llu %llu %lld %lld %llu\n", static_cast<long long>(s.at_ns),
                static_cast<long long>(s.previous_look_ns),
                static_cast<unsigned long long>(s.event.EventType),
                static_cast<unsigned long long>(s.event.Action),
                static_cast<long long>(s.event.MouseX), static_cast<long long>(s.event.MouseY),
                static_cast<unsigned long long>(s.event.KeyCode));
  }
  std::printf("looks %zu gap_p50_us %.1f gap_p99_us %.1f gap_max_us %.1f missed %llu\n",
              gaps.size(), static_cast<double>(Percentile(gaps, 50)) / 1000.0,
              static_cast<double>(Percentile(gaps, 99)) / 1000.0,
              static_cast<double>(Percentile(gaps, 100)) / 1000.0,
              static_cast<unsigned long long>(missed));
  return 0;
}
