#include "dialog/exfat_drive.h"

#include "console/streams.h"
#include "dialog/tree_walk.h"
#include "os/program_exit.h"
#include "volume/units.h"

namespace zelk {

namespace {

// Copy-out reads this much of a contiguous run at once.
constexpr uint64_t kCopyChunk = uint64_t{1} << 20;

void put_two_digits(std::string& s, unsigned value) {
  s += static_cast<char>('0' + value / 10 % 10);
  s += static_cast<char>('0' + value % 10);
}

}  // namespace

[[noreturn]] void fail(const std::string& text) {
  console << text.c_str() << "\n";
  throw ProgramExit{1};
}

std::string drive_name(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":";
}

// The DOS columns of a set: exFAT keeps no short name, so that column is
// blank and the whole name follows, as a long name does on FAT; "free" or
// "used" says whether a recovery may take its clusters.
std::string entry_columns(const exfat::EntrySet& set, bool free) {
  std::string s(12, ' ');
  s += "  ";
  static const struct {
    uint16_t bit;
    char letter;
  } kLetters[] = {{0x20, 'a'}, {0x10, 'd'}, {0x08, 'v'},
                  {0x04, 's'}, {0x02, 'h'}, {0x01, 'o'}};
  for (const auto& a : kLetters) s += (set.attributes & a.bit) != 0 ? a.letter : '-';
  std::string size = std::to_string(set.data_length);
  if (size.size() < 10) s += std::string(10 - size.size(), ' ');
  s += size;
  const uint32_t date = set.modified.raw >> 16;
  const uint32_t time = set.modified.raw & 0xFFFF;
  s += "  ";
  put_two_digits(s, (date >> 9) + 80u);
  s += '/';
  put_two_digits(s, (date >> 5) & 0x0Fu);
  s += '/';
  put_two_digits(s, date & 0x1Fu);
  s += "  ";
  put_two_digits(s, time >> 11);
  s += ':';
  put_two_digits(s, (time >> 5) & 0x3Fu);
  s += ':';
  put_two_digits(s, (time & 0x1Fu) * 2);
  s += "  cluster:";
  static const char kHex[] = "0123456789ABCDEF";
  const int digits = cluster_digits(set.first_cluster);
  for (int k = digits - 1; k >= 0; --k) s += kHex[(set.first_cluster >> (4 * k)) & 15];
  s += "H  ";
  s += free ? "free  " : "used  ";
  return s;
}

void print_entry(const exfat::EntrySet& set, bool free) {
  const std::string columns = entry_columns(set, free);
  console.write(columns.data(), columns.size());
  console.write_long_name(set.name);
  console << "  ";
}

const LocalTime* local_time(const exfat::Timestamp& t, LocalTime& time) {
  time.year = t.year();
  time.month = t.month();
  time.day = t.day();
  time.hour = t.hour();
  time.minute = t.minute();
  // The 10 ms field holds up to 1.99 s more.
  time.second = static_cast<int>((t.raw & 0x1F) * 2 + t.ten_ms / 100);
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.hour > 23 ||
      time.minute > 59 || time.second > 59) {
    return nullptr;
  }
  return &time;
}

// The file's bytes: ValidDataLength of them from its clusters, zeros up to
// DataLength, as a driver reads it.
void copy_bytes(ExfatDrive& d, const exfat::EntrySet& set,
                const std::vector<uint32_t>& clusters, const ByteSink& sink) {
  const exfat::BootRegion& boot = d.volume.boot;
  const uint64_t cluster_bytes = boot.cluster_bytes();
  std::vector<uint8_t> buffer;
  uint64_t done = 0;
  const uint64_t valid = std::min(set.valid_data_length, set.data_length);
  for (size_t k = 0; k < clusters.size() && done < valid;) {
    // A run of consecutive clusters in one read.
    size_t run = 1;
    while (k + run < clusters.size() && clusters[k + run] == clusters[k] + run &&
           run * cluster_bytes < kCopyChunk) {
      ++run;
    }
    const uint64_t part = std::min<uint64_t>(run * cluster_bytes, valid - done);
    buffer.resize(static_cast<size_t>(part));
    if (!d.bytes.read(boot.cluster_offset(clusters[k]), buffer.data(), buffer.size())) {
      fail("zelk: " + exfat::message(exfat::fault(exfat::Error::ReadFailed,
                                                  boot.cluster_offset(clusters[k]))));
    }
    sink(buffer.data(), buffer.size());
    done += part;
    k += run;
  }
  buffer.assign(static_cast<size_t>(std::min<uint64_t>(kCopyChunk, set.data_length - done)), 0);
  while (done < set.data_length) {
    const uint64_t part = std::min<uint64_t>(buffer.size(), set.data_length - done);
    sink(buffer.data(), static_cast<size_t>(part));
    done += part;
  }
}

// Why the chaining modes cannot build this file's chain, or null.
const char* beyond_the_modes(const ExfatDrive& d, const exfat::EntrySet& set) {
  // The modes count a cluster's sectors in a byte (as the FAT geometry
  // does): 128 KB clusters of 512-byte sectors still fit.
  if (d.volume.boot.sectors_per_cluster_shift > 8) {
    return "its FAT chain is gone, and the chaining modes take clusters of "
           "up to 256 sectors";
  }
  if (set.data_length > UINT32_MAX) {
    return "its FAT chain is gone, and the chaining modes take files of up "
           "to 4 GB";
  }
  return nullptr;
}

}  // namespace zelk
