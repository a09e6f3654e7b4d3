#pragma once
// What the chaining tests share: a floppy image on the fake platform opened
// as drive A, cluster contents of known class, every cluster in use unless a
// test frees it, and the chain read back from the FAT image.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/streams.h"
#include "dialog/volume_messages.h"
#include "recover/chain_transaction.h"
#include "volume/drive_context.h"
#include "console/prompts.h"
#include "support/fake_platform.h"
#include "os/program_exit.h"
#include "support/image_builder.h"

namespace zelk::test {

inline std::vector<uint8_t> binary_cluster(uint32_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 7);
  return out;
}

inline std::vector<uint8_t> japanese_cluster(uint32_t bytes) {
  std::vector<uint8_t> out;
  while (out.size() + 2 <= bytes) {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(0xA0 + out.size() % 0x50));
  }
  out.resize(bytes, ' ');
  return out;
}

// A 1.44 MB floppy whose clusters are all in use but those a test frees.
class ChainTest : public testing::Test {
 protected:
  ChainTest() : image_(ImageBuilder::floppy_1440()) {
    for (uint32_t n = 2; n <= image_.highest_cluster(); ++n) {
      image_.fat(static_cast<uint16_t>(n), 0xFFFF);
    }
  }
  ~ChainTest() override {
    if (context_.params != nullptr) close_drive(context_);
  }

  uint32_t cluster_bytes() const { return image_.cluster_bytes(); }
  void free_cluster(uint16_t n, const std::vector<uint8_t>& bytes = {}) {
    image_.fat(n, 0);
    if (!bytes.empty()) image_.cluster_data(n, bytes);
  }
  void used_cluster(uint16_t n, const std::vector<uint8_t>& bytes) {
    image_.cluster_data(n, bytes);
  }

  // Puts the image on the fake platform and opens drive A.
  RecoveryContext& open() {
    fake_.add_image(image_.build());
    open_drive_with_buffers(context_, fake_.drives(), 0);
    return context_;
  }

  // The clusters from first along the FAT image to the end mark.
  std::vector<uint16_t> chain_from(uint16_t first) const {
    std::vector<uint16_t> chain{first};
    for (uint16_t n = get_fat_entry(context_, first); n < 0xFFF7;
         n = get_fat_entry(context_, n)) {
      if (chain.size() > image_.clusters()) {
        ADD_FAILURE() << "the chain loops";
        break;
      }
      chain.push_back(n);
    }
    if (get_fat_entry(context_, chain.back()) != kEndOfChain) {
      ADD_FAILURE() << "the chain does not end with FFFFh";
    }
    return chain;
  }

  // The bytes of the chain's clusters as they stand on the fake disk.
  std::vector<uint8_t> chain_bytes(const std::vector<uint16_t>& chain,
                                   uint32_t size) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t>& disk = fake_.image(0);
    for (uint16_t n : chain) {
      const auto at = static_cast<size_t>(image_.cluster_offset(n));
      out.insert(out.end(), disk.begin() + static_cast<std::ptrdiff_t>(at),
                 disk.begin() + static_cast<std::ptrdiff_t>(at + cluster_bytes()));
    }
    if (out.size() > size) out.resize(size);
    return out;
  }

  bool wrote_anything() const {
    for (const FakePlatform::Transfer& t : fake_.transfers()) {
      if (t.write) return true;
    }
    return false;
  }

  // Runs the call, which must end the program with this status.
  void expect_exit(const std::function<void()>& call, int status) {
    try {
      call();
      ADD_FAILURE() << "the program did not end";
    } catch (const VolumeFailure& failure) {
      // As the program words it where it catches the end.
      tell_volume_failure(failure.volume);
      EXPECT_EQ(failure.status, status);
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.status, status);
    }
  }

  // What the mode said, on the console as the dialog tells it.
  ProposedChain told(const ProposedChain& chain) {
    print_chain_messages(chain.messages);
    return chain;
  }

  // The proposal told and linked into the FAT image, as the recovery does
  // it.
  ProposedChain applied(const ProposedChain& chain) {
    told(chain);
    apply_chain(context_, chain);
    return chain;
  }

  // Runs the chaining call, which must give up with this reason, propose
  // nothing and leave the telling to its caller.
  void expect_chain_failure(const std::function<ProposedChain()>& call,
                            const std::string& reason) {
    const ProposedChain chain = call();
    if (chain.failure == nullptr) {
      ADD_FAILURE() << "the chain was built";
    } else {
      EXPECT_EQ(chain.failure, reason);
    }
    EXPECT_TRUE(chain.clusters.empty());
    EXPECT_EQ(fake_.screen_text(), "");
  }

  FakePlatform fake_;
  PlatformScope scope_{fake_};
  ImageBuilder image_;
  RecoveryContext context_;
};

}  // namespace zelk::test
