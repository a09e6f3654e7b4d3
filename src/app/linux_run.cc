/*
 * Turns the images the platform has opened into the drives of a run, and plays an undo file back
 * onto an image. For a run, each image's store is taken from the platform, wrapped in an undo
 * recorder if one is wanted, and handed over to the drive map, so later writes through the map
 * pass the recorder. The revert job needs neither platform nor map: it opens the image itself and
 * reports through its return value and the standard streams.
 */
#include "app/linux_run.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "volume/undo_file.h"
#include "os/linux/file_store.h"
#include "os/linux/linux_files.h"

namespace zelk {

namespace {

// The store to map for an opened image: the undo file's recorder stacked
// on it when there is one and the image may be written.
std::unique_ptr<VolumeStore> with_undo_file(LinuxPlatform& system,
                                            std::unique_ptr<VolumeStore> store,
                                            const std::string& undo_file,
                                            bool& made) {
  if (undo_file.empty()) return store;
  // Nothing is written to an image opened read-only, so no file is made;
  // one that exists is still refused, as a run that writes would refuse it.
  if (store->read_only()) {
    // An empty regular file does not count as existing here; other things at that path end the
    // run.
    if (path_exists(undo_file) && !is_empty_regular_file(undo_file)) {
      system.fail_opening("zelk: " + undo_file +
                          ": exists already; an undo file is never "
                          "overwritten\n");
    }
    return store;
  }
  UndoIdentity identity;
  // The identity is read before the undo file is created, so an unreadable image leaves no new
  // file behind. The code after each refusal relies on fail_opening not returning.
  if (!identify_image(*store, identity)) {
    system.fail_opening("zelk: " + undo_file + ": the image cannot be read\n");
  }
  int error = 0;
  std::unique_ptr<UndoLog> log =
      create_undo_log(undo_file, encode_undo_header(identity), error);
  if (log == nullptr) {
    system.fail_opening("zelk: " + undo_file + ": " +
                        (error == EEXIST ? "exists already; an undo file is "
                                           "never overwritten"
                                         : std::strerror(error)) +
                        "\n");
  }
  // Set only once this run has created the file; open_drives deletes the undo file on failure only
  // if this is set.
  made = true;
  return std::make_unique<UndoStore>(std::move(store), std::move(log));
}

}  // namespace

DriveMap open_drives(LinuxPlatform& system, const std::string& undo_file) {
  DriveMap drives;
  bool undo_file_made = false;
  for (size_t i = 0; i < system.image_count(); ++i) {
    const std::string path = system.image_name(i);
    std::unique_ptr<VolumeStore> store =
        with_undo_file(system, system.take_image(i), undo_file, undo_file_made);
    std::string reason;
    const int mapped = drives.add(std::move(store), reason, path,
                                  system.image_write_refusal(i));
    if (mapped == 0) {
      // The file already holds its header, so if it stayed, the next run would refuse it as
      // existing.
      if (undo_file_made) system.output_files().remove_file(undo_file);
      system.fail_opening("zelk: " + path + ": " +
                          (reason.empty() ? "no FAT volume" : reason) + "\n");
    }
    // A reason can come with mapped drives too; then it is only a warning and the run goes on.
    if (!reason.empty()) system.error_message("zelk: " + path + ": " + reason + "\n");
  }
  return drives;
}

int revert_image(const std::string& image, const std::string& undo_file) {
  std::string reason;
  std::unique_ptr<FileStore> store = FileStore::open(image, {}, reason);
  // A store that opened read-only is dropped with its own refusal as the reason, so both failures
  // share the message below.
  if (store != nullptr && store->read_only()) {
    reason = store->write_refusal();
    store = nullptr;
  }
  if (store == nullptr) {
    write_standard_error("zelk: " + image + ": " + reason + "\n");
    return 1;
  }
  std::vector<uint8_t> bytes;
  if (read_regular_file(undo_file, largest_undo_file(store->size()), bytes,
                        reason) != 0) {
    write_standard_error("zelk: " + undo_file + ": " + reason + "\n");
    return 1;
  }
  size_t restored = 0;
  // The count is filled in even on failure: only at 0 may the message add that nothing was
  // written.
  if (revert_from_undo(*store, bytes.data(), bytes.size(), restored,
                       reason) != 0) {
    write_standard_error("zelk: " + undo_file + ": " + reason +
                                  (restored == 0 ? "; nothing written\n"
                                                 : "\n"));
    return 1;
  }
  // Parsed again only for the report, which needs the torn tail and the block numbers.
  ParsedUndo parsed;
  parse_undo_file(bytes.data(), bytes.size(), parsed, reason);
  if (parsed.torn_tail) {
    write_standard_error("zelk: " + undo_file +
                         ": its last record is cut short (a run that ended "
                         "while saving it, whose sector was never written); "
                         "it is left out\n");
  }
  std::vector<uint64_t> blocks;
  for (const UndoRecord& record : parsed.records)
    blocks.push_back(record.block);
  std::string text = "zelk: " + image + ": restored " +
                     std::to_string(restored) +
                     (restored == 1 ? " sector" : " sectors") + " from " +
                     undo_file;
  if (!blocks.empty()) text += " (" + block_list(blocks) + ")";
  write_standard_output(text + "\n");
  return 0;
}

}  // namespace zelk
