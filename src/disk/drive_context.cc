/*
 * Opens a drive into memory and lets callers work with cluster numbers in place of FAT bytes.
 * open_drive finds the parameter block, checks the cluster size, reads the FAT and fixes the entry
 * width; entry reads and writes then touch that image alone until write_fat puts it on the disk.
 * Both directions go through the same offset and bounds helpers, so 12-bit and 16-bit volumes look
 * alike to callers. A drive must be open before its parameters are used, as closing clears the
 * pointer to them.
 */
#include "disk/drive_context.h"

#include <new>

#include "console/format_ring.h"
#include "console/streams.h"
#include "disk/sector_io.h"
#include "platform/byte_order.h"
#include "platform/program_exit.h"

namespace zelk {

const DriveParameters& find_drive_parameters(int drive) {
  for (const DriveParameters* p = platform().get_list_of_lists(); p != nullptr;
       p = p->next) {
    if (p->drive == drive) return *p;
  }
  console << "drive not found.\n";
  throw ProgramExit{1};
}

void open_drive(DriveContext& context, int drive) {
  context.drive = static_cast<int16_t>(drive);
  const DriveParameters& params = find_drive_parameters(drive);
  context.params = &params;

  // cluster_bytes is 16-bit: a 64 KB cluster (or a block without sector
  // size) cannot be addressed, so such a drive is refused outright.
  uint32_t cluster_bytes = (static_cast<uint32_t>(params.cluster_mask) + 1) *
                           params.bytes_per_sector;
  // The product is taken in 32 bits: mask 127 with 512-byte sectors gives 65536, which 16 bits
  // would hold as 0.
  if (cluster_bytes == 0 || cluster_bytes > 0xFFFF) {
    console << "zelk: clusters of " << cluster_bytes
            << " bytes are not supported\n";
    throw ProgramExit{1};
  }
  context.cluster_bytes = static_cast<uint16_t>(cluster_bytes);
  context.root_entries = params.root_entries;

  uint32_t fat_bytes =
      static_cast<uint32_t>(params.sectors_per_fat) * params.bytes_per_sector;
  context.fat_image.reset();
  if (!platform().refuse_allocation(fat_bytes)) {
    context.fat_image.reset(new (std::nothrow) uint8_t[fat_bytes]);
  }
  if (context.fat_image == nullptr) {
    console << "Error: no memory to read file allocation table\n";
    throw ProgramExit{1};
  }
  context.fat_bytes = fat_bytes;
  // Needs params and the allocated image, both set above; the bytes come in raw, so the entry
  // width may be settled afterwards.
  read_fat(context);

  // 16-bit entries from highest cluster 0FF7h on, as DOS decided it. Other
  // tools put the line one cluster lower; the volumes in between are
  // refused when the drive is mapped.
  context.is_fat16 = params.highest_cluster_number > 0x0FF6 ? 1 : 0;
  // One more than the highest cluster, so that the number itself is a valid index.
  context.directory_cluster.assign(
      static_cast<size_t>(params.highest_cluster_number) + 1, false);
}

void open_drive_with_buffers(RecoveryContext& context, int drive) {
  open_drive(context, drive);
  context.view_column = 0;
  context.view_lead_byte = 0;
  context.current_buffer = far_alloc_or_exit(context.cluster_bytes);
  context.previous_buffer = far_alloc_or_exit(context.cluster_bytes);
}

void close_drive(DriveContext& context) {
  context.fat_image.reset();
  context.fat_bytes = 0;
  context.directory_cluster.clear();
  context.params = nullptr;
}

void close_drive(RecoveryContext& context) {
  context.current_buffer.reset();
  context.previous_buffer.reset();
  // The cast picks the base overload; without it this function would call itself forever.
  close_drive(static_cast<DriveContext&>(context));
}

namespace {

// Byte offset of the 16-bit word that holds entry n; a 64-bit result so
// that no entry number can wrap back into the image.
uint64_t entry_offset(const DriveContext& context, uint32_t n) {
  if (context.is_fat16 != 0) return static_cast<uint64_t>(n) * 2;
  // Two 12-bit entries share three bytes: the word of entry 4 is bytes 6 and 7, that of entry 5
  // bytes 7 and 8.
  return static_cast<uint64_t>(n / 2) * 3 + (n & 1);
}

bool entry_in_image(const DriveContext& context, uint64_t offset) {
  return context.fat_image != nullptr && offset + 2 <= context.fat_bytes;
}

}  // namespace

uint16_t get_fat_entry(const DriveContext& context, uint32_t n) {
  uint64_t offset = entry_offset(context, n);
  if (!entry_in_image(context, offset)) return kEndOfChain;
  uint16_t word = load_le16(context.fat_image.get() + offset);
  if (context.is_fat16 != 0) return word;
  uint16_t value = (n & 1) != 0 ? static_cast<uint16_t>(word >> 4)
                                : static_cast<uint16_t>(word & 0x0FFF);
  // FF8h becomes FFF8h, so the bad-cluster and end-of-chain constants serve both entry widths.
  if (value >= 0x0FF7) value = static_cast<uint16_t>(value + 0xF000);
  return value;
}

void set_fat_entry(DriveContext& context, uint32_t n, uint16_t value) {
  uint64_t offset = entry_offset(context, n);
  if (!entry_in_image(context, offset)) return;
  uint8_t* p = context.fat_image.get() + offset;
  if (context.is_fat16 != 0) {
    store_le16(p, value);
    return;
  }
  uint16_t v = value & 0x0FFF;
  uint16_t word = load_le16(p);
  if ((n & 1) != 0) {
    // The nibble of the neighbouring entry must survive: ABCh over the word 1234h gives ABC4h for
    // an odd entry, 1ABCh for an even one.
    word = static_cast<uint16_t>((word & 0x000F) | (v << 4));
  } else {
    word = static_cast<uint16_t>((word & 0xF000) | v);
  }
  store_le16(p, word);
}

void read_fat(DriveContext& context) {
  const DriveParameters& p = *context.params;
  int result = platform().absolute_read(context.drive, context.fat_image.get(),
                                        p.reserved_sectors, p.sectors_per_fat);
  if (result != kTransferOk) report_disk_error("read fat", 0, result);
}

void write_fat(const DriveContext& context) {
  const DriveParameters& p = *context.params;
  // The copies all come from the one image: with 1 reserved sector and 9 sectors per FAT, two
  // copies start at sectors 1 and 10.
  for (uint32_t i = 0; i < p.fat_count; ++i) {
    uint32_t first = p.reserved_sectors + i * p.sectors_per_fat;
    int result = platform().absolute_write(
        context.drive, context.fat_image.get(), first, p.sectors_per_fat);
    if (result != kTransferOk) report_disk_error("write fat", 0, result);
  }
}

uint16_t highest_cluster_number(const DriveContext& context) {
  return context.params->highest_cluster_number;
}

uint32_t file_cluster_count(const DriveContext& context, uint32_t size) {
  if (size == 0 || context.cluster_bytes == 0) return 1;
  // Subtracting first keeps the rounding from overflowing at sizes near 4 GB: with 2048-byte
  // clusters, 4096 gives 2 and 4097 gives 3.
  return (size - 1) / context.cluster_bytes + 1;
}

uint16_t sectors_per_cluster(const DriveContext& context) {
  return static_cast<uint16_t>(context.params->cluster_mask + 1);
}

bool is_directory_cluster(const DriveContext& context, uint32_t n) {
  return n < context.directory_cluster.size() && context.directory_cluster[n];
}

bool cluster_is_free(const DriveContext& context, uint32_t n) {
  // The range is tested first, since get_fat_entry checks only against the end of the image, not
  // against the volume's highest cluster.
  return n >= 2 && n <= highest_cluster_number(context) &&
         get_fat_entry(context, n) == kFreeCluster &&
         !is_directory_cluster(context, n);
}

std::unique_ptr<uint8_t[]> far_alloc_or_exit(uint32_t size) {
  std::unique_ptr<uint8_t[]> block;
  if (!platform().refuse_allocation(size)) {
    block.reset(new (std::nothrow) uint8_t[size]);
  }
  if (block != nullptr) return block;
  uintptr_t probe = platform().allocation_probe();
  console << "zelk: Insufficient Memory.(farmalloc "
          << hex_field(static_cast<uint16_t>(probe >> 16), 4) << ":"
          << hex_field(static_cast<uint16_t>(probe), 4) << " + "
          << hex_field(static_cast<uint16_t>(size), 4) << ")\n";
  throw ProgramExit{1};
}

}  // namespace zelk
