#include "rtc/current_encoder.h"

#include <utility>

namespace qv::rtc {

SharedEncoder ShareEncoder(std::unique_ptr<encoders::Encoder> encoder) {
  return SharedEncoder(encoder.release(), [](encoders::Encoder* e) {
    (void)e->Close();
    delete e;
  });
}

void CurrentEncoder::Set(SharedEncoder encoder, encoders::Point size) {
  std::lock_guard lock(mu_);
  encoder_ = std::move(encoder);
  size_ = size;
}

bool CurrentEncoder::Replace(SharedEncoder& encoder, encoders::Point size) {
  std::lock_guard lock(mu_);
  if (!encoder_) return false;
  std::swap(encoder_, encoder);
  size_ = size;
  return true;
}

CurrentEncoder::InUse CurrentEncoder::Get() const {
  std::lock_guard lock(mu_);
  return {encoder_, size_};
}

encoders::Point CurrentEncoder::Size() const {
  std::lock_guard lock(mu_);
  return size_;
}

SharedEncoder CurrentEncoder::Release() {
  std::lock_guard lock(mu_);
  return std::move(encoder_);
}

}  // namespace qv::rtc
