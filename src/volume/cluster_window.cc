#include "volume/cluster_window.h"

#include <algorithm>
#include <cstring>

#include "volume/drive_context.h"

namespace zelk {

void ClusterWindow::copy(Cluster n, uint32_t cluster_bytes,
                         uint8_t* buffer) const {
  std::memcpy(buffer, bytes_.data() + size_t{n - first_} * cluster_bytes,
              cluster_bytes);
}

void ClusterWindow::fill(const DriveContext& context, Cluster n,
                         uint32_t run) {
  const uint32_t bytes = context.cluster_bytes;
  const Cluster highest = highest_cluster_number(context);
  if (bytes == 0 || n < 2 || n > highest || n <= alone_until_) return;
  const uint32_t span = std::max<uint32_t>(1, kBytes / bytes);
  const uint32_t count =
      std::min<uint32_t>({run, span, highest - n + 1});
  if (count < 2) return;
  bytes_.resize(size_t{count} * bytes);
  const uint32_t per_cluster = sectors_per_cluster(context);
  const uint32_t sector =
      context.params->first_data_sector + (n - 2) * per_cluster;
  count_ = 0;
  if (context.drives->read(context.drive, bytes_.data(), sector,
                           count * per_cluster) != kTransferOk) {
    alone_until_ = n + count - 1;
    return;
  }
  first_ = n;
  count_ = count;
}

void ClusterWindow::forget(Cluster first, uint32_t count) {
  if (count_ != 0 && first < first_ + count_ && first_ < first + count) {
    count_ = 0;
  }
}

}  // namespace zelk
