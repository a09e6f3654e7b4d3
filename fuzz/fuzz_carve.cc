// libFuzzer entry: the input is a run of clusters (byte 0 picks their
// size, 64 to 4096 bytes), every one free, carved by format. Every carved
// file's clusters are free ones, no two files share one, and its size
// falls in its last cluster.

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "lost/carve.h"

namespace {

class MemoryClusters : public zelk::ClusterReader {
 public:
  MemoryClusters(const uint8_t* data, size_t size, uint32_t cluster_bytes)
      : data_(data), size_(size), cs_(cluster_bytes) {}
  bool read_cluster(uint32_t cluster, std::span<uint8_t> out) override {
    const uint64_t at = uint64_t{cluster - 2} * cs_;
    if (cluster < 2 || at >= size_) return false;
    std::memset(out.data(), 0, out.size());
    std::memcpy(out.data(), data_ + at, std::min<uint64_t>(cs_, size_ - at));
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint32_t cs_;
};

void broken(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t cluster_bytes = 64u << (data[0] % 7);
  ++data;
  --size;
  const uint32_t clusters = static_cast<uint32_t>((size + cluster_bytes - 1) / cluster_bytes);
  std::vector<uint32_t> free;
  // Every other cluster of the second half is in use: a carve steps over.
  for (uint32_t k = 0; k < clusters; ++k)
    if (k < clusters / 2 || k % 2 == 0) free.push_back(k + 2);
  MemoryClusters reader(data, size, cluster_bytes);
  zelk::CarveLimits limits;
  limits.most_file_bytes = 1u << 20;
  limits.search_choices = 50;
  const zelk::CarveResult result = zelk::carve_clusters(free, cluster_bytes, reader, limits);
  const std::set<uint32_t> free_set(free.begin(), free.end());
  std::set<uint32_t> used;
  for (const zelk::CarvedFile& file : result.files) {
    if (file.chain.empty() || file.size == 0) broken("an empty carved file");
    if (file.size > uint64_t{file.chain.size()} * cluster_bytes ||
        file.size <= uint64_t{file.chain.size() - 1} * cluster_bytes)
      broken("a size outside its last cluster");
    for (uint32_t c : file.chain) {
      if (!free_set.count(c)) broken("a cluster in use carved");
      if (!used.insert(c).second) broken("a cluster carved twice");
    }
  }
  return 0;
}
