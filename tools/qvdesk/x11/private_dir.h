// A directory only the desk uses (mode 0700 under the temporary directory) for the X server's
// authority file and the sound server's socket and state; removed with its contents when
// destroyed. Distinct objects: safe; shared objects: unsafe.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"

namespace qv::desk::x11 {

class PrivateDir {
 public:
  [[nodiscard]] static Result<std::unique_ptr<PrivateDir>> Create();
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace qv::desk::x11
