/*
 * Creates a uniquely named directory and ties its removal to the owning object's lifetime.
 */
#include "qvdesk/x11/private_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/log.h"

namespace qv::desk::x11 {

Result<std::unique_ptr<PrivateDir>> PrivateDir::Create() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qvdesk-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, so pattern holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Fail(Sprintf("make a private directory: %s", std::strerror(errno)));
  }
  return std::unique_ptr<PrivateDir>(new PrivateDir(pattern));
}

PrivateDir::~PrivateDir() {
  std::error_code error;
  // The error_code overload does not throw on a file system error, which matters in a destructor.
  std::filesystem::remove_all(path_, error);
  if (error) log::Printf("✗ remove %s: %s", path_.c_str(), error.message().c_str());
}

}  // namespace qv::desk::x11
