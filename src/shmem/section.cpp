#include "shmem/section.h"

#include <string>

namespace qv::shmem {
namespace {

constexpr size_t kMaxSessionIdBytes = 128;
// A POSIX shared-memory name is one path component of the shm file system.
constexpr size_t kMaxSectionNameBytes = 250;

bool IsNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Names reach the file system, so only a conservative set of bytes passes; the message never
// echoes the text, which may hold control characters.
Status ValidateNameBytes(std::string_view what, std::string_view text, size_t max_bytes) {
  if (text.empty()) return Fail(Sprintf("invalid %.*s: empty", int(what.size()), what.data()));
  if (text.size() > max_bytes) {
    return Fail(Sprintf("invalid %.*s: %zu bytes, longer than %zu", int(what.size()), what.data(),
                        text.size(), max_bytes));
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsNameByte(text[i])) {
      return Fail(
          Sprintf("invalid %.*s: byte 0x%02X at position %zu is not one of A-Z a-z 0-9 . _ -",
                  int(what.size()), what.data(), unsigned(uint8_t(text[i])), i));
    }
  }
  return {};
}

}  // namespace

Status ValidateSessionId(std::string_view session_id) {
  return ValidateNameBytes("session id", session_id, kMaxSessionIdBytes);
}

Result<std::string> PosixSectionName(std::string_view section_name) {
  std::string_view bare = section_name;
  for (std::string_view prefix : {"Local\\", "Global\\"}) {
    if (bare.starts_with(prefix)) {
      bare.remove_prefix(prefix.size());
      break;
    }
  }
  QV_RETURN_IF_ERROR(ValidateNameBytes("section name", bare, kMaxSectionNameBytes));
  if (bare == "." || bare == "..") return Fail("invalid section name: a dot name");
  // Built by appending: GCC 12 warns (-Wrestrict, a false alarm) on "/" + std::string at -O3.
  std::string name(1, '/');
  name.append(bare);
  return name;
}

}  // namespace qv::shmem
