#pragma once
// Files of the tests that run outside tools: a fresh directory under
// $TMPDIR (else /tmp), removed with its files, and whole-file reads and
// writes.

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::test {

class TempDir {
 public:
  TempDir();  // throws std::runtime_error when no directory can be made
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string file(const std::string& name) const;
  // Writes bytes to path()/name and returns that path.
  std::string write(const std::string& name,
                    const std::vector<uint8_t>& bytes) const;

 private:
  std::string path_;
};

// Throws std::runtime_error when the file cannot be written.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// Empty when the file cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

}  // namespace zelk::test
