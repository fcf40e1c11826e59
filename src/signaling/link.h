// What the session controller needs of the signaling link: connecting once, knowing whether the
// link is up, and sending one message.
#pragma once

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace qv::signaling {

class Link {
 public:
  virtual ~Link() = default;
  [[nodiscard]] virtual Status Connect() = 0;
  virtual bool IsConnected() const = 0;
  // One message, written whole under the link's write lock; fails when the link is not up.
  [[nodiscard]] virtual Status Send(const nlohmann::json& message) = 0;
};

}  // namespace qv::signaling
