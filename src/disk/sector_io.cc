/*
 * Moves the root region and single clusters between memory and a drive by turning them into
 * logical sector ranges for the context's DriveMap. Both root functions share one chunking loop
 * and differ only in the callable they hand it, while the cluster functions make a single transfer
 * each. The transfer functions return no status: a result other than kTransferOk goes to
 * report_disk_error, which prints and throws ProgramExit, so a caller that gets control back has a
 * complete transfer.
 */
#include "disk/sector_io.h"

#include <cstdio>
#include <cstring>

#include "disk/drive_map.h"

#include "console/streams.h"
#include "os/program_exit.h"

namespace zelk {

namespace {

// The largest piece of the root region moved in one transfer.
constexpr uint32_t kRootChunkBytes = 32768;

// Cluster numbers start at 2, so cluster 2 lands on first_data_sector itself; with 4 sectors per
// cluster, cluster 5 starts 12 sectors later.
Sector cluster_first_sector(const DriveContext& context, Cluster n) {
  return Sector{context.params->first_data_sector} +
         Sector{n - 2} * sectors_per_cluster(context);
}

template <typename Transfer>
void transfer_root(const DriveContext& context, const char* operation,
                   Transfer transfer) {
  const uint32_t bytes_per_sector = context.params->bytes_per_sector;
  uint32_t chunk_sectors = kRootChunkBytes / bytes_per_sector;
  // With a sector larger than the chunk the division gives 0, and the loop below would never
  // advance.
  if (chunk_sectors == 0) chunk_sectors = 1;
  const uint32_t chunk_bytes = chunk_sectors * bytes_per_sector;

  uint32_t remaining = root_region_bytes(context);
  uint32_t sector = context.params->first_root_sector;
  uint32_t position = 0;
  // The strict comparison leaves the last piece, full or partial, to the call after the loop: with
  // 512-byte sectors, 40960 bytes go as 64 sectors and then 16.
  while (remaining > chunk_bytes) {
    int result = transfer(position, sector, chunk_sectors);
    if (result != kTransferOk) report_disk_error(operation, 0, result);
    remaining -= chunk_bytes;
    sector += chunk_sectors;
    position += chunk_bytes;
  }
  if (remaining == 0) return;
  int result = transfer(position, sector, remaining / bytes_per_sector);
  if (result != kTransferOk) report_disk_error(operation, 0, result);
}

}  // namespace

uint32_t root_region_bytes(const DriveContext& context) {
  const uint32_t bytes_per_sector = context.params->bytes_per_sector;
  // Rounding up keeps the division in transfer_root exact: 100 entries are 3200 bytes, which take
  // 7 sectors of 512, or 3584 bytes.
  uint32_t bytes = static_cast<uint32_t>(context.root_entries) * 32;
  uint32_t sectors = (bytes + bytes_per_sector - 1) / bytes_per_sector;
  return sectors * bytes_per_sector;
}

void read_root(const DriveContext& context, uint8_t* buffer) {
  transfer_root(context, "read root",
                [&](uint32_t position, uint32_t sector, uint32_t count) {
                  return context.drives->read(
                      context.drive, buffer + position, sector, count);
                });
}

void write_root(const DriveContext& context, const uint8_t* buffer) {
  transfer_root(context, "write root",
                [&](uint32_t position, uint32_t sector, uint32_t count) {
                  return context.drives->write(
                      context.drive, buffer + position, sector, count);
                });
}

void read_cluster(const DriveContext& context, uint8_t* buffer, Cluster n) {
  int result = context.drives->read(
      context.drive, buffer,
      static_cast<uint32_t>(cluster_first_sector(context, n)),
                                        sectors_per_cluster(context));
  if (result != kTransferOk) report_disk_error("read cluster ", n, result);
}

void write_cluster(const DriveContext& context, const uint8_t* buffer,
                   Cluster n) {
  int result = context.drives->write(
      context.drive, buffer,
      static_cast<uint32_t>(cluster_first_sector(context, n)),
                                         sectors_per_cluster(context));
  if (result != kTransferOk) report_disk_error("write cluster ", n, result);
}

std::string disk_error_text(int code) {
  static const char* const texts[] = {
      "Disk is write protected\n",
      "Drive does not exist\n",
      "Drive is not ready\n",
      "Internal error code 3\n",
      "CRC error occured\n",
      "Internal error code 5\n",
      "Seek error occured\n",
      "Media is wrong\n",
      "Sectors cannot be found\n",
      "Internal error code 9\n",
      "Error on writing\n",
      "Error on reading\n",
      "Internal error code 12\n",
      nullptr,
      nullptr,
      "Improper disk exchange\n",
  };
  // The null slots 13 and 14 fall through to the numbered text, as do codes outside the table.
  if (code >= 0 && code < 16 && texts[code] != nullptr) return texts[code];
  char irregular[32];
  std::snprintf(irregular, sizeof irregular, "Irregal error code %d\n", code);
  return irregular;
}

void report_disk_error(const char* operation, Cluster cluster, int code) {
  console << operation;
  // Zero can stand for "no cluster" because data clusters begin at 2.
  if (cluster != 0) console << cluster;
  std::string text = disk_error_text(code);
  // The table's words alone leave a full disk and a failing one alike.
  if (last_store_error() != 0 && !text.empty() && text.back() == '\n') {
    // The newline comes off so that the system's reason lands on the same line, and goes back on
    // after it.
    text.pop_back();
    text += std::string(" (") + std::strerror(last_store_error()) + ")\n";
  }
  console << ": " << text.c_str();
  throw ProgramExit{1};
}

}  // namespace zelk
