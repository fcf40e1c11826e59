// The data-channel video delivery against a fake channel: which payloads go whole and how the
// rest is cut, the channel's ready states, dropping under back-pressure with the congestion
// level, size refusals and failed sends.
#include "rtc/internal/chunked_send.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/log_capture.h"

namespace qv::rtc::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using webrtc::DataChannelState;

// A channel that queues what it is sent: the buffered amount grows by each message.
class FakeChannel final : public MessageChannel {
 public:
  DataChannelState state = DataChannelState::kOpen;
  uint64_t buffered = 0;
  // Counts from 0 and includes failed attempts; when empty, no send fails.
  std::optional<size_t> failingSend;  // index of the send attempt that fails
  std::string failure = "sctp association lost";

  std::vector<Bytes> sent;
  std::vector<const uint8_t*> addresses;  // where each message lay, sent or failed
  size_t attempts = 0;

  DataChannelState ReadyState() const override { return state; }
  uint64_t BufferedAmount() const override { return buffered; }
  Status Send(std::span<const uint8_t> message) override {
    addresses.push_back(message.data());
    if (failingSend == attempts++) return Fail(failure);
    sent.emplace_back(message.begin(), message.end());
    buffered += message.size();
    return {};
  }
  // A handed-over buffer goes back at once, as when the stack copies it right away, unless the
  // channel holds what it was given until Release, as webrtcbin does while SCTP queues it.
  bool holdsBuffers = false;
  std::vector<std::pair<Bytes, BufferPool*>> held;
  Status Send(Bytes buffer, size_t size, BufferPool& pool) override {
    Status sentOrNot = Send(std::span<const uint8_t>(buffer).first(size));
    if (holdsBuffers) {
      held.emplace_back(std::move(buffer), &pool);
    } else {
      pool.Put(std::move(buffer));
    }
    return sentOrNot;
  }
  void Release() {
    for (auto& [buffer, pool] : held) pool->Put(std::move(buffer));
    held.clear();
  }
};

// Byte i of a payload of the given kind: a recognisable pattern behind the kind's leading bytes.
Bytes Payload(std::vector<uint8_t> lead, size_t size) {
  Bytes payload(size);
  // i * 7 alone repeats every 256 bytes, and a full chunk carries 204,800 = 800 * 256 payload
  // bytes, so all full chunks would look alike. The i / 251 term shifts the pattern, so that
  // swapped or repeated chunks show up in the comparison.
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 251);
  // The lead is clipped to the payload, so a size shorter than the lead does not write past the
  // end.
  std::copy_n(lead.begin(), std::min(lead.size(), size), payload.begin());
  return payload;
}
Bytes Jpeg(size_t size) { return Payload({0xFF, 0xD8}, size); }

uint64_t BigEndian(const Bytes& message, size_t offset, size_t width) {
  uint64_t value = 0;
  // Each step moves the earlier bytes up by eight bits: 01 02 gives 1, then 1 * 256 + 2 = 258.
  for (size_t i = 0; i < width; ++i) value = value << 8 | message[offset + i];
  return value;
}

class ChunkedSendTest : public ::testing::Test {
 protected:
  Status Send(const Bytes& payload, int64_t frameCount = 2) {
    return SendVideoPayload(channel_, payload, frameCount, {skipped_, level_}, pool_);
  }
  std::vector<size_t> SentSizes() const {
    std::vector<size_t> sizes;
    for (const Bytes& message : channel_.sent) sizes.push_back(message.size());
    return sizes;
  }

  testing::LogCapture log_;
  FakeChannel channel_;
  BufferPool pool_{kChunkMessageSize};
  int64_t skipped_ = 0;
  int level_ = 0;
};

struct LayoutCase {
  std::string name;
  Bytes payload;
  int64_t frameCount;
  bool whole;  // one message holding exactly the payload
  // Expected message lengths, including the 8-byte header where the payload is chunked.
  std::vector<size_t> sizes;
};

TEST_F(ChunkedSendTest, SmallPicturesGoWholeAndEverythingElseInChunks) {
  const LayoutCase cases[] = {
      {"450,000-byte JPEG", Jpeg(450'000), 7, false, {204'808, 204'808, 40'408}},
      {"JPEG at the limit", Jpeg(204'800), 3, true, {204'800}},
      {"JPEG one byte over", Jpeg(204'801), 3, false, {204'808, 9}},
      {"smallest JPEG", Jpeg(2), 3, true, {2}},
      {"lone FF", Payload({0xFF}, 1), 3, false, {9}},
      {"FF not followed by D8", Payload({0xFF, 0xD9}, 100), 3, false, {108}},
      {"delta key frame", Payload({0xDF}, 1), 3, true, {1}},
      {"delta frame", Payload({0xDD}, 5000), 3, true, {5000}},
      {"delta frame over the limit", Payload({0xDD}, 409'600), 3, false, {204'808, 204'808}},
      {"other kind", Payload({0x00}, 10), 3, false, {18}},
      {"empty", Bytes{}, 3, false, {8}},
      {"frame number wraps at 32 bits", Payload({0x00}, 10), (int64_t{1} << 32) + 5, false, {18}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    channel_ = FakeChannel();
    ASSERT_TRUE(Send(c.payload, c.frameCount));
    ASSERT_THAT(SentSizes(), ElementsAreArray(c.sizes));
    if (c.whole) {
      EXPECT_EQ(channel_.sent[0], c.payload);
      continue;
    }
    Bytes joined;
    for (size_t i = 0; i < channel_.sent.size(); ++i) {
      const Bytes& chunk = channel_.sent[i];
      EXPECT_EQ(BigEndian(chunk, 0, 4), static_cast<uint32_t>(c.frameCount));
      EXPECT_EQ(BigEndian(chunk, 4, 2), i);
      EXPECT_EQ(BigEndian(chunk, 6, 2), channel_.sent.size());
      joined.insert(joined.end(), chunk.begin() + 8, chunk.end());
    }
    EXPECT_EQ(joined, c.payload);
  }
  EXPECT_EQ(skipped_, 0);
}

TEST_F(ChunkedSendTest, ChunkHeaderIsBigEndian) {
  ASSERT_TRUE(Send(Jpeg(450'000), 7));
  ASSERT_EQ(channel_.sent.size(), 3u);
  EXPECT_THAT(std::vector<uint8_t>(channel_.sent[1].begin(), channel_.sent[1].begin() + 8),
              ElementsAre(0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x03));

  channel_ = FakeChannel();
  ASSERT_TRUE(Send(Payload({0x00}, 3), 0x0102'0304));
  EXPECT_THAT(channel_.sent[0],
              ElementsAre(0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x07, 0x0E));
}

TEST_F(ChunkedSendTest, ChunksAreAssembledInOnePooledBufferThatGoesBack) {
  ASSERT_TRUE(Send(Jpeg(450'000)));
  ASSERT_EQ(channel_.addresses.size(), 3u);
  EXPECT_EQ(channel_.addresses[1], channel_.addresses[0]);
  EXPECT_EQ(channel_.addresses[2], channel_.addresses[0]);
  Bytes returned = pool_.Get();
  EXPECT_EQ(returned.data(), channel_.addresses[0]);
  EXPECT_EQ(returned.size(), kChunkMessageSize);
}

// Each chunk is made once, in a pool buffer that the channel sends from and gives back when it
// is done, later than the send returned.
TEST_F(ChunkedSendTest, ChunkBuffersAreHandedOverAndComeBackWhenTheChannelIsDone) {
  channel_.holdsBuffers = true;
  ASSERT_TRUE(Send(Jpeg(450'000)));
  ASSERT_EQ(channel_.held.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(channel_.held[i].first.data(), channel_.addresses[i]) << i;
    EXPECT_EQ(channel_.held[i].second, &pool_);
  }
  Bytes meanwhile = pool_.Get();  // none came back yet: a new one
  EXPECT_THAT(channel_.addresses, Not(::testing::Contains(meanwhile.data())));

  channel_.Release();
  std::vector<const uint8_t*> returned;
  for (int i = 0; i < 3; ++i) returned.push_back(pool_.Get().data());
  EXPECT_THAT(returned, ::testing::UnorderedElementsAreArray(channel_.addresses));
}

TEST_F(ChunkedSendTest, OnlyAnOpenChannelIsSentTo) {
  struct Case {
    DataChannelState state;
    bool ok;
  };
  for (Case c : {Case{DataChannelState::kConnecting, false}, Case{DataChannelState::kClosing, true},
                 Case{DataChannelState::kClosed, true}}) {
    SCOPED_TRACE(webrtc::Name(c.state));
    channel_ = FakeChannel();
    channel_.state = c.state;
    Status sent = Send(Jpeg(1000));
    EXPECT_EQ(sent.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(sent.error().message(), "data channel not ready: connecting (waiting for open)");
    }
    EXPECT_THAT(channel_.sent, IsEmpty());
  }
  EXPECT_EQ(skipped_, 0);
}

TEST_F(ChunkedSendTest, BackPressureDropsFramesAndDegradesAfterFiveDrops) {
  channel_.buffered = 6'000'000;
  const std::map<int, std::string> degraded = {
      {6, "⚠ Quality degraded to level 1 (skipped frames: 6)"},
      {7, "⚠ Quality degraded to level 2 (skipped frames: 7)"},
  };
  size_t logged = 0;
  for (int frame = 1; frame <= 9; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(Send(frame % 2 ? Jpeg(1000) : Payload({0x00}, 300'000), frame));
    std::string text = log_.Text();
    std::string fresh = text.substr(logged);
    logged = text.size();
    if (auto line = degraded.find(frame); line != degraded.end()) {
      EXPECT_THAT(fresh, HasSubstr(line->second));
    } else {
      EXPECT_THAT(fresh, IsEmpty());
    }
  }
  EXPECT_THAT(channel_.sent, IsEmpty());
  EXPECT_EQ(skipped_, 9);
  EXPECT_EQ(level_, 2);
}

TEST_F(ChunkedSendTest, ExactlyFiveMebibytesBufferedIsNotCongested) {
  channel_.buffered = kCongestedAbove;
  ASSERT_TRUE(Send(Jpeg(1000)));
  EXPECT_EQ(channel_.sent.size(), 1u);
  EXPECT_EQ(skipped_, 0);
}

TEST_F(ChunkedSendTest, OnlyAWholeSendLeavingLittleBufferedEasesTheLevel) {
  struct Case {
    std::string name;
    Bytes payload;
    uint64_t bufferedBefore;
    int levelBefore;
    int levelAfter;
  };
  const Case cases[] = {
      {"whole, leaves 1,000 bytes", Jpeg(1000), 0, 2, 1},
      {"whole from level 1", Jpeg(1000), 0, 1, 0},
      {"whole at level 0 stays there", Jpeg(1000), 0, 0, 0},
      {"whole, leaves exactly 1 MiB", Jpeg(1000), kRelievedBelow - 1000, 2, 2},
      {"whole, under 1 MiB before but not after", Jpeg(204'800), 900'000, 2, 2},
      {"chunked, leaves 300,016 bytes", Payload({0x00}, 300'000), 0, 2, 2},
      {"small chunked", Payload({0x00}, 10), 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel_ = FakeChannel();
    channel_.buffered = c.bufferedBefore;
    level_ = c.levelBefore;
    ASSERT_TRUE(Send(c.payload));
    EXPECT_THAT(channel_.sent, Not(IsEmpty()));
    EXPECT_EQ(level_, c.levelAfter);
  }
}

TEST_F(ChunkedSendTest, AWholeFrameTooLargeForTheBrowserIsSkipped) {
  channel_.failingSend = 0;
  channel_.failure = "message of 204800 bytes is larger than maximum message size 65536";
  level_ = 2;
  EXPECT_TRUE(Send(Jpeg(204'800), 4));
  EXPECT_EQ(skipped_, 1);
  EXPECT_EQ(level_, 2);
  EXPECT_THAT(log_.Text(), Not(HasSubstr("✗")));
}

TEST_F(ChunkedSendTest, OtherSendErrorsAreReturned) {
  struct Case {
    std::string name;
    Bytes payload;
    std::string failure;
    size_t failingSend;
    std::string line;
    size_t delivered;
  };
  const Case cases[] = {
      {"whole", Jpeg(1000), "sctp association lost", 0,
       "✗ DataChannel Send error at frame 4: sctp association lost", 0},
      {"second chunk", Jpeg(450'000), "sctp association lost", 1,
       "✗ Failed to send chunk 2/3: sctp association lost", 1},
      // Size refusals are forgiven for whole frames only; a chunk is never that large.
      {"chunk refused for its size", Payload({0x00}, 10),
       "message of 18 bytes is larger than maximum message size 16", 0,
       "✗ Failed to send chunk 1/1: message of 18 bytes is larger than maximum message size 16", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture caseLog;
    channel_ = FakeChannel();
    channel_.failingSend = c.failingSend;
    channel_.failure = c.failure;
    Status sent = Send(c.payload, 4);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), c.failure);
    EXPECT_THAT(caseLog.Text(), HasSubstr(c.line));
    EXPECT_EQ(channel_.sent.size(), c.delivered);
    EXPECT_EQ(channel_.attempts, c.failingSend + 1) << "no send after the failed one";
  }
  EXPECT_EQ(skipped_, 0);
  EXPECT_EQ(pool_.Get().data(), channel_.addresses.back()) << "the failed chunk's buffer went back";
}

TEST_F(ChunkedSendTest, TheFirstFrameIsReported) {
  struct Case {
    std::string name;
    Bytes payload;
    int64_t frameCount;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"whole", Jpeg(1000), 1, {"✓ First frame sent via DataChannel: 1000 bytes (single chunk)"}},
      {"chunked",
       Jpeg(450'000),
       1,
       {"✓ First frame: 450000 bytes, splitting into 3 chunks",
        "✓ All 3 chunks sent successfully"}},
      {"later frame", Jpeg(450'000), 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture caseLog;
    channel_ = FakeChannel();
    ASSERT_TRUE(Send(c.payload, c.frameCount));
    for (const std::string& line : c.lines) EXPECT_THAT(caseLog.Text(), HasSubstr(line));
    if (c.lines.empty()) {
      EXPECT_THAT(caseLog.Text(), IsEmpty());
    }
  }
}

TEST_F(ChunkedSendTest, AFailedFirstFrameIsNotReportedAsSent) {
  channel_.failingSend = 2;
  ASSERT_FALSE(Send(Jpeg(450'000), 1));
  EXPECT_THAT(log_.Text(), HasSubstr("✓ First frame: 450000 bytes, splitting into 3 chunks"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("All 3 chunks")));
}

}  // namespace
}  // namespace qv::rtc::internal
