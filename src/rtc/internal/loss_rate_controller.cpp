/*
 * Steers a target bit rate from successive receiver reports. OnReport sorts each report by its
 * loss into lowering, holding or raising, and stores it as the previous one only afterwards,
 * because SentRate and Raise measure from the report before. Lower notes the link's rate and the
 * time of loss, which Raise reads to decide when and how fast to climb.
 */
#include "rtc/internal/loss_rate_controller.h"

#include <algorithm>
#include <cmath>

namespace qv::rtc::internal {
namespace {

constexpr double kLowerAbove = 0.03;
constexpr double kHoldFrom = 0.01;
constexpr double kHeadroom = 0.9;
constexpr std::chrono::seconds kBetweenCuts{1};
constexpr std::chrono::seconds kLosslessBeforeRaise{3};
constexpr double kRaisePerSecond = 1.08;
constexpr double kProbePerSecond = 1.03;
constexpr double kProbeUpTo = 1.25;  // of the link's last rate under loss
// A longer silence between reports (the browser stalled) raises no more than this.
constexpr std::chrono::seconds kLongestRaiseStep{2};

double Seconds(LossRateController::Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

LossRateController::LossRateController(int64_t floor, int64_t ceiling)
    : floor_(static_cast<double>(std::min(floor, ceiling))),
      ceiling_(static_cast<double>(ceiling)),
      target_(static_cast<double>(ceiling)) {}

int64_t LossRateController::target() const { return std::llround(target_); }

int64_t LossRateController::OnReport(const webrtc::ReceiverReport& report) {
  if (report.fractionLost > kLowerAbove) {
    Lower(report);
  } else if (report.fractionLost >= kHoldFrom) {
    lastLoss_ = report.seen;
  } else {
    Raise(report.seen);
  }
  previous_ = report;
  return target();
}

std::optional<double> LossRateController::SentRate(const webrtc::ReceiverReport& report) const {
  // Without a usable span or with a count that went down there is no rate, and Lower falls back on
  // the target.
  if (!previous_ || report.octetsSent < previous_->octetsSent) return std::nullopt;
  double seconds = Seconds(report.seen - previous_->seen);
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(report.octetsSent - previous_->octetsSent) * 8 / seconds;
}

void LossRateController::Lower(const webrtc::ReceiverReport& report) {
  // Noted before the early return, so loss that causes no cut still postpones the next raise.
  lastLoss_ = report.seen;
  if (lastCut_ && report.seen - *lastCut_ < kBetweenCuts) return;
  const double sent = SentRate(report).value_or(target_);
  // With a target of 3,000,000, 2,800,000 sent and 25% lost, 2,100,000 arrived and the target
  // becomes 1,890,000.
  const double received = std::min(sent, target_) * (1 - report.fractionLost);
  linkRate_ = received;
  lastCut_ = report.seen;
  target_ = std::max(floor_, std::min(target_, received * kHeadroom));
}

void LossRateController::Raise(Clock::time_point at) {
  if (!previous_ || (lastLoss_ && at - *lastLoss_ < kLosslessBeforeRaise)) return;
  const double seconds =
      Seconds(std::min<Clock::duration>(at - previous_->seen, kLongestRaiseStep));
  if (seconds <= 0) return;
  // After loss at 2,000,000 the slower rise holds until the target passes 2,500,000; then the old
  // link rate is forgotten.
  if (linkRate_ && target_ > *linkRate_ * kProbeUpTo) linkRate_.reset();
  const double perSecond = linkRate_ ? kProbePerSecond : kRaisePerSecond;
  // The power makes growth depend on elapsed time, not on how many reports arrive.
  target_ = std::min(ceiling_, target_ * std::pow(perSecond, seconds));
}

}  // namespace qv::rtc::internal
