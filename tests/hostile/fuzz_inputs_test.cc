// The fuzz targets' seed corpus and every input a fuzzer once failed on,
// replayed through the same drivers, so that a fixed bug stays fixed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/drivers.h"
#include "fuzz/volume_drivers.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

// Turns each file kept under fuzz/corpus and fuzz/regressions into a test case of its own and
// replays it through the driver of its target. inputs() collects target and path while the tests
// are being registered, the test body reads the bytes and picks the driver by the target's name,
// and the driver answers with a text that is empty when nothing broke. A new target therefore
// needs both an entry in the list of directories and a branch in the test.
struct FuzzInput {
  std::string target;  // listing, dialog, keys, lzh, undo, slots, lost, view or exfat
  fs::path path;
};

std::vector<FuzzInput> inputs() {
  std::vector<FuzzInput> out;
  const fs::path fuzz = fs::path(ZELK_SOURCE_DIR) / "fuzz";
  for (const char* kind : {"corpus", "regressions"}) {
    for (const char* target :
         {"listing", "dialog", "keys", "lzh", "undo", "slots", "lost", "view",
          "exfat"}) {
      const fs::path dir = fuzz / kind / target;
      // A target may have no directory of one kind; iterating over a missing one would throw.
      if (!fs::is_directory(dir)) continue;
      for (const auto& file : fs::directory_iterator(dir)) {
        if (file.is_regular_file()) out.push_back({target, file.path()});
      }
    }
  }
  return out;
}

void PrintTo(const FuzzInput& input, std::ostream* os) {
  *os << input.target << " " << input.path.filename().string();
}

class FuzzInputReplay : public ::testing::TestWithParam<FuzzInput> {};

TEST_P(FuzzInputReplay, KeepsEveryInvariant) {
  const FuzzInput& input = GetParam();
  std::ifstream file(input.path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // gives an empty vector, which is still passed to the driver.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  std::string broken;
  if (input.target == "listing") {
    broken = fuzz::drive_listing(bytes.data(), bytes.size());
  } else if (input.target == "dialog") {
    broken = fuzz::drive_dialog(bytes.data(), bytes.size());
  } else if (input.target == "lzh") {
    broken = fuzz::drive_lzh(bytes.data(), bytes.size());
  } else if (input.target == "undo") {
    broken = fuzz::drive_undo(bytes.data(), bytes.size());
  } else if (input.target == "lost") {
    broken = fuzz::drive_lost(bytes.data(), bytes.size());
  } else if (input.target == "view") {
    broken = fuzz::drive_view(bytes.data(), bytes.size());
  } else if (input.target == "exfat") {
    broken = fuzz::drive_exfat(bytes.data(), bytes.size());
    // The second exFAT driver runs only if the first found nothing, so that its result can't
    // overwrite the first message.
    if (broken.empty()) broken = fuzz::drive_exfat_runs(bytes.data(), bytes.size());
  } else if (input.target == "slots") {
    broken = fuzz::drive_long_names(bytes.data(), bytes.size());
  } else {
    // The last branch takes "keys" and also any target name without a branch above.
    broken = fuzz::drive_keys(bytes.data(), bytes.size());
  }
  EXPECT_EQ(broken, "") << input.path;
}

INSTANTIATE_TEST_SUITE_P(Kept, FuzzInputReplay, ::testing::ValuesIn(inputs()),
                         [](const auto& info) {
                           // The name is built from the path, since directory order is not fixed
                           // and an index could shift: corpus/lzh/a-1.bin becomes
                           // corpus_lzh_a_1_bin.
                           std::string name = info.param.path.parent_path()
                                                  .parent_path()
                                                  .filename()
                                                  .string() +
                                              "_" + info.param.target + "_" +
                                              info.param.path.filename().string();
                           for (char& ch : name) {
                             // GoogleTest accepts letters, digits and underscores, and wants names
                             // to be unique, so two files of one directory may not differ in
                             // punctuation alone. The cast is needed because isalnum is undefined
                             // for negative values.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace zelk::test
