// A Redis reply as the server reads it, copied out of hiredis's reply tree so that no hiredis
// type reaches another header. Plain data.
#pragma once

#include <string>
#include <vector>

namespace qv::signal_server {

struct RedisReply {
  enum class Type { kNil, kString, kInteger, kArray, kStatus, kError };
  Type type = Type::kNil;
  std::string text;  // strings, statuses, errors
  long long integer = 0;
  std::vector<RedisReply> elements;  // arrays

  bool error() const { return type == Type::kError; }
};

}  // namespace qv::signal_server
