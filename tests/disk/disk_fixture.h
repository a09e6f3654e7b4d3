#pragma once
// What the disk tests share: a fake platform made current for the test, and
// a way to run code that must end the program and see how it ended.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "volume/drive_context.h"
#include "volume/volume_status.h"
#include "dialog/volume_messages.h"
#include "support/fake_platform.h"
#include "os/program_exit.h"
#include "support/image_builder.h"

namespace zelk::test {

class DiskTest : public ::testing::Test {
 protected:
  FakePlatform fake;
  PlatformScope scope{fake};

  // Maps the image as drive A: (the first floppy-style volume).
  void add(const ImageBuilder& builder) { add(builder.build()); }
  void add(std::vector<uint8_t> bytes) {
    ASSERT_EQ(fake.add_image(std::move(bytes)), 1) << fake.probe_error();
  }

  // Runs f, which must end the program; gives its status, and the console
  // text it left in `message`.
  template <typename F>
  int exit_status(F f, std::string& message) {
    fake.clear_output();
    try {
      f();
    } catch (const VolumeFailure& e) {
      // As the program words it where it catches the end.
      message = fake.console_text() + volume_message(e.volume);
      return e.status;
    } catch (const ProgramExit& e) {
      message = fake.console_text();
      return e.status;
    }
    message = fake.console_text();
    ADD_FAILURE() << "the program did not end";
    return -1;
  }

  std::vector<FakePlatform::Transfer> transfers_since(size_t start) const {
    const auto& all = fake.transfers();
    return {all.begin() + static_cast<long>(start), all.end()};
  }
};

// The transfers of a test, compared as (write, first sector, count).
struct Move {
  bool write;
  Sector first_sector;
  uint32_t count;
  bool operator==(const Move&) const = default;
};

inline std::vector<Move> moves(const std::vector<FakePlatform::Transfer>& t) {
  std::vector<Move> out;
  for (const auto& x : t) out.push_back({x.write, x.first_sector, x.count});
  return out;
}

// Bytes outside printable ASCII as \xHH, for test names.
inline std::string printable(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

inline void PrintTo(const Move& m, std::ostream* os) {
  *os << (m.write ? "write " : "read ") << m.first_sector << "+" << m.count;
}

}  // namespace zelk::test
