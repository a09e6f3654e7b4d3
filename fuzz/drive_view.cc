// The mounted view's tree over an arbitrary image: built, every file read
// through to its end (in pieces that straddle clusters) with its
// attributes, and nothing written. An exFAT drive through its own view.

#include <cstring>
#include <mutex>
#include <vector>

#include "fuzz/drivers.h"
#include "os/program_exit.h"
#include "support/fake_platform.h"
#include "view/deleted_tree.h"
#include "view/exfat_view.h"

namespace zelk::fuzz {

// Returns an empty string when each check holds or the drive is not exFAT, otherwise a text that
// names the broken rule. The caller keeps ownership of the fake, which may already have been used
// for other runs.
std::string drive_exfat_view(FakePlatform& fake) {
  const int drive = fake.drives().current_drive();
  const DriveParameters* params = fake.drives().parameters(drive);
  if (params == nullptr || !params->exfat) return {};
  const std::vector<uint8_t> before = fake.image(0);
  // The log may already hold transfers from earlier runs on this fake, so only entries from this
  // index on are judged.
  const size_t writes_before = fake.transfers().size();
  PlatformScope scope(fake);
  std::mutex lock;
  std::string error;
  ViewLimits limits;
  limits.max_nodes = 1024;
  std::unique_ptr<ExfatView> view;
  try {
    // Leaving through ProgramExit is an accepted end for a bad image. A null view is accepted too,
    // but only if error says why.
    view = ExfatView::build(fake.drives(), drive, lock, 0, error, limits);
  } catch (const ProgramExit&) {
    return {};
  }
  if (view == nullptr) return error.empty() ? "a refused volume without a message" : "";
  if (view->node_count() > limits.max_nodes) return "more nodes than the limit";
  std::vector<uint8_t> buffer(3000);
  std::vector<MountedPiece> pieces;
  for (NodeId id = 0; id < view->node_count(); ++id) {
    const ExfatViewNode& node = view->node(id);
    for (NodeId c : node.children) {
      if (view->node(c).parent != id) return "a child names another parent";
    }
    (void)view->stat(id);
    if (node.is_folder()) continue;
    uint64_t offset = 0;
    // The limit bounds where a read starts, not where it ends: a file of 10,000 bytes read in full
    // pieces is read at 0, 3000 and 6000, and the loop stops at 9000.
    while (offset < node.size && offset < 8192) {
      const int64_t n = view->read(id, offset, 3000, buffer.data());
      // A negative count is a tolerated read failure. Zero before the size is a fault, and without
      // the return below it would repeat this offset forever.
      if (n < 0) break;
      if (n == 0) return "an exFAT read stopped short of the size";
      // A false result is accepted. When pieces are given, their lengths must sum to n, the count
      // read() just returned, not the 3000 asked for.
      if (view->pieces(id, offset, static_cast<uint32_t>(n), pieces)) {
        uint64_t total = 0;
        for (const MountedPiece& p : pieces) total += p.length;
        if (total != static_cast<uint64_t>(n)) return "pieces that do not add up";
      }
      offset += static_cast<uint64_t>(n);
    }
    for (const std::string& name : view->attribute_names(id)) {
      if (!view->attribute(id, name)) return "a listed attribute is missing";
    }
  }
  const auto& transfers = fake.transfers();
  for (size_t k = writes_before; k < transfers.size(); ++k) {
    if (transfers[k].write) return "the exFAT view wrote to the disk";
  }
  if (fake.image(0) != before) return "the exFAT view changed the image";
  return {};
}

std::string drive_view(const uint8_t* data, size_t size) {
  // The signature fills bytes 3 to 10, so at least 11 bytes are needed before the compare.
  if (size >= 11 && std::memcmp(data + 3, "EXFAT   ", 8) == 0) {
    FakePlatform exfat;
    // Padding adds zeros up to the volume length the boot sector claims, at most 4 MB, so a short
    // input can still stand for a larger volume.
    if (exfat.add_image(exfat_padded(data, size)) == 0) return {};
    return drive_exfat_view(exfat);
  }
  FakePlatform fake;
  if (fake.add_image(std::vector<uint8_t>(data, data + size)) == 0) return {};
  // An exFAT partition of a disk.
  if (const DriveParameters* p =
          fake.drives().parameters(fake.drives().current_drive());
      p != nullptr && p->exfat) {
    return drive_exfat_view(fake);
  }
  const std::vector<uint8_t> before = fake.image(0);
  PlatformScope scope(fake);
  RecoveryContext context;
  try {
    open_drive_with_buffers(context, fake.drives(), fake.drives().current_drive());
  } catch (const ProgramExit&) {
    return {};
  }
  ViewLimits limits;
  limits.max_nodes = 1024;
  std::unique_ptr<DeletedTree> tree = DeletedTree::build(context, nullptr, limits);
  if (tree->node_count() > limits.max_nodes) return "more nodes than the limit";
  std::vector<uint8_t> buffer(3000);
  for (NodeId id = 0; id < tree->node_count(); ++id) {
    const ViewNode& node = tree->node(id);
    for (NodeId c : node.children) {
      if (tree->node(c).parent != id) return "a child names another parent";
    }
    if (node.is_folder()) continue;
    uint64_t offset = 0;
    // Enough of every file to cross clusters; the whole of a small one.
    while (offset < node.size && offset < 8192) {
      const int64_t n = tree->read(id, offset, 3000, buffer.data());
      if (n < 0) break;
      if (n == 0) return "a read stopped short of the size";
      offset += static_cast<uint64_t>(n);
    }
    for (const std::string& name : tree->attribute_names(id)) {
      if (!tree->attribute(id, name)) return "a listed attribute is missing";
    }
  }
  // Closed before the checks below, so that a write made while closing is caught as well.
  close_drive(context);
  for (const auto& t : fake.transfers()) {
    if (t.write) return "the view wrote to the disk";
  }
  if (fake.image(0) != before) return "the view changed the image";
  return {};
}

}  // namespace zelk::fuzz
