// The loops that run once per byte of a cluster or once per FAT entry: the
// content judge, the string search, the LZH cluster score and the free-cluster
// scans over a full FAT16 and a full FAT32, and the JPEG check of a
// camera-sized photo.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "chain/chain_lzh.h"
#include "chain/classify.h"
#include "chain/free_clusters.h"
#include "volume/fat_table.h"
#include "formats/jpeg.h"
#include "manual/string_search.h"
#include "os/byte_order.h"

namespace {

constexpr uint32_t kCluster = 32768;

std::vector<uint8_t> random_cluster(uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes(kCluster);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

std::vector<uint8_t> text_cluster() {
  static const char line[] =
      "The quick brown fox jumps over the lazy dog, 0123456789.\r\n\t";
  std::vector<uint8_t> bytes(kCluster);
  for (uint32_t i = 0; i < kCluster; ++i) bytes[i] = line[i % (sizeof line - 1)];
  return bytes;
}

// Shift-JIS lines: ten double-byte characters, then ASCII and CR LF.
std::vector<uint8_t> japanese_cluster() {
  static const uint8_t line[] = {0x83, 0x4E, 0x83, 0x89, 0x83, 0x58, 0x83, 0x5E,
                                 0x82, 0xCC, 0x82, 0xC2, 0x82, 0xC8, 0x82, 0xAC,
                                 0x96, 0xDA, 0x81, 0x42, 'a',  'b',  'c',  '\r',
                                 '\n'};
  std::vector<uint8_t> bytes(kCluster);
  for (uint32_t i = 0; i < kCluster; ++i) bytes[i] = line[i % sizeof line];
  return bytes;
}

// The hardest mix for the walk: one pair, one ASCII byte, over and over.
std::vector<uint8_t> japanese_mixed_cluster() {
  std::vector<uint8_t> bytes(kCluster);
  for (uint32_t i = 0; i + 3 <= kCluster; i += 3) {
    bytes[i] = 0x82;
    bytes[i + 1] = static_cast<uint8_t>(0xA0 + i % 80);
    bytes[i + 2] = 'a';
  }
  bytes[kCluster - 2] = 'x';
  bytes[kCluster - 1] = '\n';
  return bytes;
}

// UTF-8 lines: Japanese, then accented Latin and ASCII.
std::vector<uint8_t> utf8_cluster() {
  static const char line[] = "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3002 "
                             "Caf\u00E9 na\u00EFve \u00C5ngstr\u00F6m\r\n";
  std::vector<uint8_t> bytes(kCluster);
  for (uint32_t i = 0; i < kCluster; ++i) {
    bytes[i] = static_cast<uint8_t>(line[i % (sizeof line - 1)]);
  }
  return bytes;
}

void run_classify(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk::classify_bytes(bytes.data(), kCluster, kCluster));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCluster);
}

void BM_classify_text(benchmark::State& state) { run_classify(state, text_cluster()); }
void BM_classify_japanese(benchmark::State& state) { run_classify(state, japanese_cluster()); }
void BM_classify_japanese_mixed(benchmark::State& state) {
  run_classify(state, japanese_mixed_cluster());
}
void BM_classify_binary(benchmark::State& state) { run_classify(state, random_cluster(1)); }
void BM_classify_utf8(benchmark::State& state) { run_classify(state, utf8_cluster()); }

// A text that is in no cluster: every position is tried.
void run_search(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  const char* text = "ZELK-BENCH-NOWHERE-7F3A";
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk::find_text_in_buffer(bytes.data(), text, kCluster));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCluster);
}

void BM_find_text_binary(benchmark::State& state) { run_search(state, random_cluster(2)); }
void BM_find_text_text(benchmark::State& state) { run_search(state, text_cluster()); }

void BM_cluster_score(benchmark::State& state) {
  const auto bytes = random_cluster(3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk::cluster_score(bytes.data(), kCluster));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCluster);
}

// A FAT held in memory, read by the table as sectors of 4 KB.
class MemorySectors : public zelk::SectorAccess {
 public:
  explicit MemorySectors(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int read(zelk::Sector first, uint32_t count, uint8_t* buffer) override {
    std::memcpy(buffer, bytes_.data() + first * kSector, size_t{count} * kSector);
    return zelk::kTransferOk;
  }
  int write(zelk::Sector first, uint32_t count, const uint8_t* buffer) override {
    std::memcpy(bytes_.data() + first * kSector, buffer, size_t{count} * kSector);
    return zelk::kTransferOk;
  }
  int flush() override { return zelk::kTransferOk; }
  static constexpr uint32_t kSector = 4096;

 private:
  std::vector<uint8_t> bytes_;
};

// A table with no free entry: every scan reads it from `from` to the end.
struct FullFat {
  FullFat(zelk::FatType type, zelk::Cluster highest) {
    const uint32_t width = type == zelk::FatType::Fat32 ? 4 : 2;
    const uint64_t bytes = uint64_t{highest + 1} * width;
    const uint64_t sectors = (bytes + MemorySectors::kSector - 1) / MemorySectors::kSector;
    std::vector<uint8_t> image(sectors * MemorySectors::kSector, 0xFF);
    // Chains of live files, so that the entries are not all alike.
    for (zelk::Cluster n = 2; n < highest; ++n) {
      if (width == 4) {
        zelk::store_le32(image.data() + 4 * uint64_t{n}, n % 97 == 0 ? 0x0FFFFFFF : n + 1);
      } else {
        zelk::store_le16(image.data() + 2 * uint64_t{n}, static_cast<uint16_t>(n % 97 == 0 ? 0xFFFF : n + 1));
      }
    }
    sectors_ = std::make_unique<MemorySectors>(std::move(image));
    zelk::FatLayout layout;
    layout.type = type;
    layout.bytes_per_sector = MemorySectors::kSector;
    layout.sectors_per_fat = static_cast<uint32_t>(sectors);
    layout.highest_cluster = highest;
    table = std::make_unique<zelk::FatTable>(*sectors_, layout);
  }
  std::unique_ptr<MemorySectors> sectors_;
  std::unique_ptr<zelk::FatTable> table;
};

// A full FAT16 of 65,524 clusters: the scan reads every entry and finds none.
void BM_next_free_cluster(benchmark::State& state) {
  constexpr zelk::Cluster kHighest = 65525;
  FullFat fat(zelk::FatType::Fat16, kHighest);
  zelk::DriveParameters params;
  params.highest_cluster_number = kHighest;
  params.cluster_mask = 63;
  zelk::DriveContext context;
  context.params = &params;
  context.cluster_bytes = kCluster;
  context.fat = std::move(fat.table);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk::next_free_cluster(context, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * (kHighest - 1));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (kHighest - 1));
}

// FatTable::next_zero over a full FAT32 of state.range(0) MB: 4 MB fits the
// page cache, 64 MB (a 64 GiB volume of 4 KB clusters) is read page by page
// from memory on every pass, as from the operating system's cache.
void BM_fat32_next_zero(benchmark::State& state) {
  const uint64_t bytes = uint64_t(state.range(0)) << 20;
  const zelk::Cluster highest = static_cast<zelk::Cluster>(bytes / 4 - 1);
  FullFat fat(zelk::FatType::Fat32, highest);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fat.table->next_zero(2));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * (highest - 1));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (highest - 1));
}

BENCHMARK(BM_classify_text);
BENCHMARK(BM_classify_japanese);
BENCHMARK(BM_classify_japanese_mixed);
BENCHMARK(BM_classify_binary);
BENCHMARK(BM_classify_utf8);
BENCHMARK(BM_find_text_binary);
BENCHMARK(BM_find_text_text);
BENCHMARK(BM_cluster_score);
BENCHMARK(BM_next_free_cluster);
BENCHMARK(BM_fat32_next_zero)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

// A 12-megapixel photo: smooth colour fields with noise, as a camera's
// entropy-coded data look, encoded by libjpeg at quality 90.
std::vector<uint8_t> camera_jpeg() {
  constexpr unsigned kWidth = 4000, kHeight = 3000;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::mt19937 gen(11);
  std::vector<JSAMPLE> row(kWidth * 3);
  while (cinfo.next_scanline < kHeight) {
    const unsigned y = cinfo.next_scanline;
    for (unsigned x = 0; x < kWidth; ++x)
      for (unsigned c = 0; c < 3; ++c)
        row[x * 3 + c] = static_cast<JSAMPLE>((x / 16 + y / 24 + c * 60) % 200 + gen() % 24);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

void BM_jpeg_check(benchmark::State& state) {
  const std::vector<uint8_t> photo = camera_jpeg();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk::check_jpeg(photo));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * photo.size());
}

BENCHMARK(BM_jpeg_check)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
