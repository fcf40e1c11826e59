#include "qvsignal/budget.h"

#include <algorithm>

namespace qv::signal_server {

bool Budget::Take(Clock::time_point now) {
  Clock::time_point next = std::max(whole_at_, now) + interval_;
  if (next - now > std::chrono::minutes(1)) return false;
  whole_at_ = next;
  return true;
}

}  // namespace qv::signal_server
