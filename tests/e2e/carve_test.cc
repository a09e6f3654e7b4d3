// A FAT32 card of photos, a PNG, a ZIP, a PDF, an MP4 and an LZH archive, some in the root
// and some in a folder, formatted again with mkfs.fat: the folder's files
// come back by name, the root's (whose entries the format wiped) carved,
// each byte for byte and accepted by its format's own tool; one photo lies
// in two pieces around another one, and one around other bytes; a
// folder's photo lies in two pieces around a small file.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

namespace fs = std::filesystem;

uint32_t le(const std::string& bytes, size_t at, int width) {
  uint32_t v = 0;
  for (int k = width - 1; k >= 0; --k)
    v = (v << 8) | static_cast<uint8_t>(bytes[at + k]);
  return v;
}

// Byte offset of a FAT32 cluster, from the boot sector.
uint64_t fat32_cluster_offset(const std::string& image, uint32_t cluster) {
  const uint32_t bps = le(image, 11, 2);
  const uint32_t spc = le(image, 13, 1);
  const uint64_t data = uint64_t{le(image, 14, 2)} +
                        uint64_t{le(image, 16, 1)} * le(image, 36, 4);
  return (data + uint64_t{cluster - 2} * spc) * bps;
}

// The tool of each format that accepts a file.
std::string tool_check(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".jpg") return "djpeg -outfile /dev/null " + quote(path);
  if (ext == ".zip") return "unzip -tqq " + quote(path);
  if (ext == ".pdf") return "qpdf --check " + quote(path) + " >/dev/null";
  if (ext == ".mp4")
    return "ffprobe -v error -show_format " + quote(path) + " >/dev/null";
  if (ext == ".lzh") return "lha tq " + quote(path);
  if (ext == ".png") return "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"" +
                            path + "\").load()'";
  return "false";
}

TEST(Carve, RootFilesComeBackCarvedAndFolderFilesByName) {
  TempDir dir;
  const std::string media = dir.file("media");
  must_run("/usr/bin/python3 " + quote(ZELK_MEDIA_SCRIPT) + " " + quote(media) +
           " --photos 4");
  must_run("/usr/bin/python3 " + quote(ZELK_MEDIA_SCRIPT) + " " + quote(media) +
           " --photos 3 --first 11 --width 640 --prefix PIECE_ --only-photos");
  must_run("cd " + quote(media) + " && lha aq ARC.LZH IMG_0001.JPG DOC.PDF");
  const std::string path = dir.file("card.img");
  must_run("mkfs.fat --invariant -i 12345678 -F 32 -s 1 -C " + quote(path) +
           " 40960 >/dev/null");
  const FatImage image = FatImage::open(path);
  std::map<std::string, std::string> root;  // name: bytes
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "PICTURE.PNG",
                           "ARCHIVE.ZIP", "DOC.PDF", "CLIP.MP4", "ARC.LZH"}) {
    root[name] = read_file(media + "/" + name);
    image.copy_in(std::string("::/") + name, root[name]);
  }
  image.make_directory("::/DCIM");
  image.make_directory("::/DCIM/100CAM01");
  std::map<std::string, std::string> named;
  for (const char* name : {"IMG_0003.JPG", "IMG_0004.JPG"}) {
    named[name] = read_file(media + "/" + name);
    image.copy_in(std::string("::/DCIM/100CAM01/") + name, named[name]);
  }
  const std::vector<uint16_t> last = image.clusters("::/DCIM/100CAM01/IMG_0004.JPG");
  must_run("mkfs.fat --invariant -i 12345678 -F 32 -s 1 " + quote(path) +
           " >/dev/null");
  // A camera's photo in two pieces around another photo, far after the
  // files above: the first piece, the other photo, the rest.
  const std::string split = read_file(media + "/PIECE_0011.JPG");
  const std::string between = read_file(media + "/PIECE_0012.JPG");
  const uint32_t cluster = image.cluster_bytes();
  const size_t head = (split.size() / cluster / 2) * cluster;
  ASSERT_GT(head, 0u);
  const std::string snapshot = image.snapshot();
  uint64_t at = fat32_cluster_offset(snapshot, 60000);
  patch_file(path, at, split.substr(0, head));
  at += head;
  const uint64_t between_clusters = (between.size() + cluster - 1) / cluster;
  patch_file(path, at, between + std::string(between_clusters * cluster - between.size(), '\0'));
  at += between_clusters * cluster;
  patch_file(path, at, split.substr(head));
  root["PIECE_0011.JPG"] = split;
  root["PIECE_0012.JPG"] = between;
  // And one whose pieces a few clusters of other bytes part: the format
  // search's gaps find the second.
  const std::string gapped = read_file(media + "/PIECE_0013.JPG");
  at = fat32_cluster_offset(snapshot, 70000);
  patch_file(path, at, gapped.substr(0, head));
  patch_file(path, at + head, random_bytes(5 * cluster, 9));
  patch_file(path, at + head + 5 * cluster, gapped.substr(head));
  root["PIECE_0013.JPG"] = gapped;
  // The folder's last photo in two pieces around a small file no entry
  // names (the free clusters after it were free before): its format finds
  // the second piece, where the next free clusters would be the PDF's.
  {
    ASSERT_FALSE(last.empty());
    const std::string& photo = named["IMG_0004.JPG"];
    const size_t half = (photo.size() / cluster / 2) * cluster;
    const std::string pdf = root["DOC.PDF"];
    const uint64_t pdf_clusters = (pdf.size() + cluster - 1) / cluster;
    const uint64_t from = fat32_cluster_offset(snapshot, last[0]) + half;
    patch_file(path, from, pdf + std::string(pdf_clusters * cluster - pdf.size(), '\0'));
    patch_file(path, from + pdf_clusters * cluster, photo.substr(half));
    root["INNER.PDF"] = pdf;
  }
  const std::string before = image.snapshot();

  const CommandResult list = run_zelk({"--image", path, "--lost", "-q"});
  EXPECT_EQ(list.status, 0) << list.out << list.err;
  for (const auto& [name, bytes] : root) {
    EXPECT_NE(list.out.find(" " + std::to_string(bytes.size()) + "  "), std::string::npos)
        << name << "\n" << list.out;
  }
  EXPECT_NE(list.out.find("A:\\CARVED\\f0060000.jpg\n"), std::string::npos) << list.out;
  EXPECT_TRUE(shows(list, "carved: 11 files (2 in pieces)")) << list.out;

  const std::string out = dir.file("out");
  const CommandResult copy = run_zelk(
      {"--image", path, "--lost", "--copy-to=" + out, "--all=a", "--recursive"});
  EXPECT_EQ(copy.status, 0) << copy.out << copy.err;
  std::set<std::string> carved_found;
  size_t carved = 0;
  for (const auto& entry : fs::directory_iterator(out + "/CARVED")) {
    ++carved;
    const std::string file = entry.path().string();
    const std::string bytes = read_file(file);
    for (const auto& [name, original] : root)
      if (bytes == original) carved_found.insert(name);
    EXPECT_EQ(run_shell(tool_check(file)).status, 0) << file;
  }
  EXPECT_EQ(carved, root.size());
  for (const auto& [name, bytes] : root) EXPECT_EQ(carved_found.count(name), 1u) << name;
  for (const auto& [name, bytes] : named) {
    bool found = false;
    for (const auto& entry : fs::recursive_directory_iterator(out + "/LOST")) {
      if (entry.path().filename() != name) continue;
      found = true;
      EXPECT_EQ(entry.path().parent_path().filename(), "100CAM01");
      EXPECT_TRUE(same_bytes(read_file(entry.path().string()), bytes)) << name;
    }
    EXPECT_TRUE(found) << name << "\n" << copy.out;
  }
  EXPECT_TRUE(image.snapshot() == before) << "the image changed";
}

// Photos taken after one was deleted: the next one fills its hole and goes
// on after the last photo. After the format, its format finds the second
// piece, through the first cluster that the deleted entry still names.
TEST(Carve, APhotoInTheHoleOfADeletedOneComesBackByName) {
  TempDir dir;
  const std::string media = dir.file("media");
  must_run("/usr/bin/python3 " + quote(ZELK_MEDIA_SCRIPT) + " " + quote(media) +
           " --photos 4 --only-photos");
  must_run("/usr/bin/python3 " + quote(ZELK_MEDIA_SCRIPT) + " " + quote(media) +
           " --photos 1 --first 21 --width 480 --prefix LATE_ --only-photos");
  const std::string path = dir.file("card.img");
  must_run("mkfs.fat --invariant -i 12345678 -F 32 -s 1 -C " + quote(path) +
           " 40960 >/dev/null");
  const FatImage image = FatImage::open(path);
  image.make_directory("::/DCIM");
  image.make_directory("::/DCIM/100CAM01");
  std::map<std::string, std::string> kept;
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"}) {
    const std::string bytes = read_file(media + "/" + name);
    image.copy_in(std::string("::/DCIM/100CAM01/") + name, bytes);
    if (std::string(name) != "IMG_0002.JPG") kept[name] = bytes;
  }
  image.remove("::/DCIM/100CAM01/IMG_0002.JPG");
  // The FSInfo's next free cluster unknown: mtools takes the lowest free.
  const std::string boot = image.snapshot().substr(0, 512);
  const uint32_t fsinfo = le(boot, 48, 2);
  patch_file(path, uint64_t{fsinfo} * 512 + 492, std::string(4, '\xff'));
  image.make_directory("::/DCIM/101CAM01");
  const std::string late = read_file(media + "/LATE_0021.JPG");
  image.copy_in("::/DCIM/101CAM01/LATE_0021.JPG", late);
  const std::vector<uint16_t> chain = image.clusters("::/DCIM/101CAM01/LATE_0021.JPG");
  ASSERT_GE(chain.size(), 2u);
  bool pieces = false;
  for (size_t k = 1; k < chain.size(); ++k) pieces |= chain[k] != chain[k - 1] + 1;
  ASSERT_TRUE(pieces) << "mtools wrote the late photo in one piece";
  kept["LATE_0021.JPG"] = late;
  must_run("mkfs.fat --invariant -i 12345678 -F 32 -s 1 " + quote(path) + " >/dev/null");

  const std::string out = dir.file("out");
  const CommandResult copy = run_zelk(
      {"--image", path, "--lost", "--copy-to=" + out, "--all=a", "--recursive"});
  EXPECT_EQ(copy.status, 4) << copy.out << copy.err;  // a file skipped
  EXPECT_TRUE(shows(copy, "\\?MG_0002.JPG: skipped, its first cluster is in use\n")) << copy.out;
  for (const auto& [name, bytes] : kept) {
    bool found = false;
    for (const auto& entry : fs::recursive_directory_iterator(out + "/LOST")) {
      if (entry.path().filename() != name) continue;
      found = true;
      EXPECT_TRUE(same_bytes(read_file(entry.path().string()), bytes)) << name;
    }
    EXPECT_TRUE(found) << name << "\n" << copy.out;
  }
}

}  // namespace
}  // namespace zelk::e2e
