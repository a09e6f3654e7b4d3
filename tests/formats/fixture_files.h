#pragma once
// The files make_fixtures.py makes, made on first use when the test runs
// outside CTest.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelk::test {

inline std::vector<uint8_t> format_file(const std::string& name) {
  const std::string dir = ZELK_FORMAT_FIXTURES;
  if (!std::ifstream(dir + "/stamp")) {
    const std::string command = std::string(ZELK_PIL_PYTHON) + " " + ZELK_MAKE_FIXTURES +
                                " " + dir;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::ifstream in(dir + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zelk::test
