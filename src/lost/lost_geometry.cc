/*
 * Pairs of "." samples are turned into votes for a cluster size and data start, and the winner can
 * then be laid over a live DriveContext. guess_old_geometry feeds the pairs to GeometryVotes,
 * which drops impossible geometries and counts the rest. OldVolumeView takes such a result, swaps
 * the context's parameters, cluster size and FAT, and puts them back in its destructor. While a
 * view lives, the context points into it.
 */
#include "lost/lost_geometry.h"

#include <cstring>
#include <utility>

namespace zelk {

namespace {

bool is_power_of_two(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// As every FAT driver counts: fewer than 4,085 clusters FAT12, fewer than
// 65,525 FAT16.
uint8_t fat_bits_for(Cluster clusters) {
  return clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
}

}  // namespace

bool GeometryVotes::vote(uint64_t size, Cluster cluster, uint64_t offset) {
  if (cluster < 2 || !is_power_of_two(size) || size < bps_ || size > most_size_) {
    return false;
  }
  // Cluster numbers start at 2. With 512-byte sectors, cluster 5 of 4096 bytes at offset 28672 has
  // 12288 bytes before it, so the data starts at 16384. The test below keeps the unsigned
  // subtraction from wrapping.
  const uint64_t before = uint64_t{cluster - 2} * size;
  if (before > offset) return false;
  const uint64_t start = offset - before;
  if (start % bps_ != 0 || start >= data_end_) return false;
  ++votes_[{static_cast<uint32_t>(size), start}];
  return true;
}

uint32_t GeometryVotes::votes_for(uint32_t size, uint64_t data_start) const {
  const auto found = votes_.find({size, data_start});
  return found == votes_.end() ? 0 : found->second;
}

std::optional<OldGeometry> GeometryVotes::best() const {
  std::optional<OldGeometry> best;
  for (const auto& [geometry, count] : votes_) {
    // Strictly greater, so on a tie the first key in map order stays.
    if (!best || count > best->votes) {
      best = OldGeometry{geometry.first, geometry.second, count};
    }
  }
  return best;
}

std::optional<OldGeometry> guess_old_geometry(
    const DriveContext& context, const std::vector<DotSample>& samples) {
  const uint32_t bps = context.params->bytes_per_sector;
  const uint64_t data_end =
      (uint64_t{context.params->first_data_sector} +
       uint64_t{highest_cluster_number(context) - 1} *
           sectors_per_cluster(context)) *
      bps;
  GeometryVotes votes(bps, 65536, data_end);
  auto vote = [&](const DotSample& a, const DotSample& b) {
    // Both differences must be positive: they are unsigned, and the second is a divisor.
    if (b.dot <= a.dot || b.offset <= a.offset || a.dot < 2) return;
    const uint64_t bytes = b.offset - a.offset;
    const uint64_t clusters = b.dot - a.dot;
    // Dots 5 and 9 lying 16384 bytes apart give 4096; a remainder means the two share no cluster
    // grid.
    if (bytes % clusters != 0) return;
    votes.vote(bytes / clusters, a.dot, a.offset);
  };
  for (size_t k = 1; k < samples.size(); ++k) {
    vote(samples[k - 1], samples[k]);
    // For k = 1 this would count the same pair twice.
    if (k > 1) vote(samples[0], samples[k]);
  }
  return votes.best();
}

int OldVolumeView::ZeroSectors::read(Sector, uint32_t count,
                                     uint8_t* buffer) {
  // Zeros read as free FAT entries, whichever sector is asked for.
  std::memset(buffer, 0, size_t{count} * bytes_per_sector);
  return kTransferOk;
}

int OldVolumeView::ZeroSectors::write(Sector, uint32_t, const uint8_t*) {
  return kWriteProtected;
}

int OldVolumeView::ZeroSectors::flush() { return kTransferOk; }

OldVolumeView::OldVolumeView(DriveContext& context, const OldGeometry& old)
    : context_(context),
      params_(*context.params),
      saved_params_(context.params),
      saved_cluster_bytes_(context.cluster_bytes),
      saved_fat_(std::move(context.fat)) {
  const uint32_t bps = params_.bytes_per_sector;
  // Counted in sectors here, not bytes. old.data_start must lie below it, or the subtraction for
  // clusters wraps.
  const uint64_t data_end =
      uint64_t{saved_params_->first_data_sector} +
      uint64_t{saved_params_->highest_cluster_number - 1} *
          (uint32_t{saved_params_->cluster_mask} + 1);
  const uint32_t sectors = old.cluster_bytes / bps;
  params_.cluster_mask = static_cast<uint8_t>(sectors - 1);
  params_.first_data_sector = static_cast<uint32_t>(old.data_start / bps);
  const uint64_t clusters = (data_end - params_.first_data_sector) / sectors;
  // 100 clusters are numbered 2 to 101.
  params_.highest_cluster_number = static_cast<uint32_t>(clusters + 1);
  params_.fat_bits = fat_bits_for(static_cast<Cluster>(clusters));
  if (params_.fat_bits == 32 && params_.root_cluster == 0) params_.root_cluster = 2;
  if (params_.fat_bits != 32) params_.root_cluster = 0;
  zero_.bytes_per_sector = bps;
  FatLayout layout;
  layout.type = params_.fat_bits == 32   ? FatType::Fat32
                : params_.fat_bits == 16 ? FatType::Fat16
                                         : FatType::Fat12;
  layout.bytes_per_sector = bps;
  layout.first_sector = 0;
  // Entries 0 and 1 stand for no cluster but take up room.
  const uint64_t entries = clusters + 2;
  const uint64_t fat_bytes = params_.fat_bits == 12
                                 ? (entries * 3 + 1) / 2
                                 : entries * (params_.fat_bits / 8);
  layout.sectors_per_fat = static_cast<uint32_t>((fat_bytes + bps - 1) / bps);
  layout.copies = 1;
  layout.highest_cluster = params_.highest_cluster_number;
  context.params = &params_;
  context.cluster_bytes = old.cluster_bytes;
  context.fat = std::make_unique<FatTable>(zero_, layout);
}

OldVolumeView::~OldVolumeView() {
  // Replaces the FAT built over zero_ while zero_ still exists.
  context_.fat = std::move(saved_fat_);
  context_.params = saved_params_;
  context_.cluster_bytes = saved_cluster_bytes_;
}

}  // namespace zelk
