// A temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace qv::testing {

class TestDir {
 public:
  TestDir();
  ~TestDir();
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes content to name inside the directory; returns the file's path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of a file, empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace qv::testing
