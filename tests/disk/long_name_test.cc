// Long-name slots in a directory held in memory: the checksum and its
// inverse, which runs of deleted slots fit their entry (and which never
// do), live long names, rebuilt sequence numbers and taken names.

#include "volume/long_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "os/byte_order.h"
#include "volume/dir_entry.h"

namespace zelk {
namespace {

using Entry = std::vector<uint8_t>;

// Builds a 32-byte short entry from eleven raw bytes, name and extension padded with spaces and
// without a dot. Deleting touches byte 0 alone, so the other ten bytes stay for the fit to work
// with.
Entry short_entry(const std::string& name11, bool deleted) {
  Entry e(32, 0);
  std::memcpy(e.data(), name11.data(), 11);
  e[kEntryAttribute] = 0x20;
  store_le16(e.data() + kEntryFirstCluster, 5);
  // Must follow the copy, which would otherwise put the first character back over the mark.
  if (deleted) e[0] = kDeletedMark;
  return e;
}

// The slots of a long name in disk order (farthest first), as a writer
// makes them for the short name, then deleted unless live.
std::vector<Entry> slots(const std::u16string& name, const std::string& name11,
                         bool deleted) {
  // Taken over the name before deletion, so the slots still carry what byte 0 of the short entry
  // was and deleted_long_name can work back to it.
  const uint8_t checksum =
      short_name_checksum(reinterpret_cast<const uint8_t*>(name11.data()));
  std::u16string units = name;
  // The terminator is written only when the last slot has room for it. "hello.txt" has 9 units and
  // gets one 0 and three FFFFh; a name of exactly 13 units gets neither.
  if (units.size() % 13 != 0) units += u'\0';
  while (units.size() % 13 != 0) units += u'\xFFFF';
  const uint32_t count = static_cast<uint32_t>(units.size() / 13);
  // Byte offsets of the 13 units in a slot. The jumps from 9 to 14 and from 24 to 28 step over the
  // attribute, type and checksum bytes and over the cluster field, which stays zero.
  static constexpr int kOffsets[13] = {1,  3,  5,  7,  9,  14, 16,
                                       18, 20, 22, 24, 28, 30};
  std::vector<Entry> out;
  for (uint32_t n = count; n >= 1; --n) {
    Entry s(32, 0);
    // The farthest slot carries the 40h flag: three slots are numbered 43h, 02h, 01h.
    s[0] = static_cast<uint8_t>(n == count ? n | 0x40 : n);
    // Deletion wipes the number and the flag together, so only its position still tells where a
    // deleted slot belongs in the name.
    if (deleted) s[0] = kDeletedMark;
    s[kEntryAttribute] = 0x0F;
    s[kSlotChecksum] = checksum;
    for (int k = 0; k < 13; ++k) {
      store_le16(s.data() + kOffsets[k], units[(n - 1) * 13 + k]);
    }
    out.push_back(s);
  }
  return out;
}

// Lays the entries out one after another and adds an all-zero entry, the end mark of a FAT
// directory. Entry i of the vector keeps index i in the list, which the tests rely on.
DirectoryList make_list(const std::vector<Entry>& entries) {
  DirectoryList list;
  list.entry_count = static_cast<uint32_t>(entries.size()) + 1;
  // The empty parentheses zero the array; without them the extra entry would hold arbitrary bytes.
  list.entries.reset(new uint8_t[list.entry_count * 32]());
  for (size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(list.entries.get() + i * 32, entries[i].data(), 32);
  }
  return list;
}

std::vector<Entry> operator+(std::vector<Entry> a, const std::vector<Entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LongNameChecksum, InverseGivesEveryByteZeroBack) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> byte(0, 255);
  // The 20000 rounds take byte 0 through its 256 values about 78 times, each time with ten fresh
  // random bytes behind it.
  for (int n = 0; n < 20000; ++n) {
    uint8_t name[11];
    for (uint8_t& b : name) b = static_cast<uint8_t>(byte(random));
    // Byte 0 runs over every value, 05h (a stored E5h) among them.
    name[0] = static_cast<uint8_t>(n);
    ASSERT_EQ(first_byte_for_checksum(name, short_name_checksum(name)),
              name[0])
        << n;
  }
}

TEST(LongNameChecksum, KnownValue) {
  // Computed by hand from the rotate-and-add rule.
  const uint8_t name[11] = {'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                            ' '};
  uint8_t sum = 0;
  // Rotates the sum right by one bit, then adds the byte modulo 256. 'A' gives 41h; the first
  // space turns that into A0h + 20h = C0h.
  for (uint8_t b : name) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  EXPECT_EQ(short_name_checksum(name), sum);
}

// One directory and what deleted_long_name must make of it. The text in what also becomes the
// test's name, so it must stay distinct once its punctuation is replaced by underscores.
struct FitCase {
  const char* what;
  std::vector<Entry> entries;  // the deleted short entry is the last
  std::u16string expected;     // empty: the slots do not fit
  // Compared only when a name is expected, so the cases that do not fit leave it out.
  uint8_t first_byte = 0;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.what; }

class DeletedRun : public ::testing::TestWithParam<FitCase> {};

// Slots and short entry are made from the same eleven bytes, so their checksums agree unless a
// case breaks them. The refused cases mostly spoil one thing each, so that a single rule has to
// catch it.
std::vector<FitCase> fit_cases() {
  const std::string alias = "QUARTE~2TXT";
  const std::u16string quarterly = u"Quarterly report 2026.txt";
  std::vector<FitCase> cases;
  cases.push_back({"one slot", slots(u"hello.txt", "HELLO   TXT", true) +
                                   std::vector<Entry>{short_entry("HELLO   TXT", true)},
                   u"hello.txt", 'H'});
  cases.push_back({"two slots", slots(quarterly, alias, true) +
                                    std::vector<Entry>{short_entry(alias, true)},
                   quarterly, 'Q'});
  // The accented letter has no common code in the two names: 90h in the alias, U+00E9 in the long
  // name. Comparing raw values would refuse this pair.
  cases.push_back(
      {"accents", slots(u"Résumé final.txt", "R\x90SUM\x90~1TXT", true) +
                      std::vector<Entry>{short_entry("R\x90SUM\x90~1TXT", true)},
       u"Résumé final.txt", 'R'});
  // The checksum is made over the stored 05h, yet the result must be E5h. This differs from
  // first_byte_for_checksum, which gives the stored byte back.
  cases.push_back({"Japanese, first byte E5h stored as 05h",
                   slots(u"日本語.txt", "\x05\x96\x7B~1  TXT", true) +
                       std::vector<Entry>{short_entry("\x05\x96\x7B~1  TXT", true)},
                   u"日本語.txt", 0xE5});
  // The alias drops the dot, so its first letter answers to the second character of the long name.
  cases.push_back({"leading dot", slots(u".profile", "PROFIL~1   ", true) +
                                      std::vector<Entry>{short_entry("PROFIL~1   ", true)},
                   u".profile", 'P'});
  // Nine characters and ".txt" fill the slot, leaving no terminator. An ordinary alias still fits
  // such a name, while a numbered one further down does not.
  cases.push_back(
      {"exactly 13 characters", slots(u"Quarterly.txt", "QUARTE~1TXT", true) +
                                    std::vector<Entry>{short_entry("QUARTE~1TXT", true)},
       u"Quarterly.txt", 'Q'});
  // 251 + 4 = 255 units; with the terminator and padding they become 260, which is 20 slots.
  std::u16string longest(251, u'x');
  longest += u".txt";
  cases.push_back({"255 characters in 20 slots",
                   slots(longest, "XXXXXX~1TXT", true) +
                       std::vector<Entry>{short_entry("XXXXXX~1TXT", true)},
                   longest, 'X'});
  {
    // Slots of an earlier deleted name before these do not join them.
    std::vector<Entry> e = slots(u"other file.txt", "OTHERF~1TXT", true) +
                           slots(u"hello.txt", "HELLO   TXT", true) +
                           std::vector<Entry>{short_entry("HELLO   TXT", true)};
    // Only the text shows a wrong join here: starting at slot 0 or at slot 2, first_slot +
    // slot_count is 3 either way.
    cases.push_back({"after another run", e, u"hello.txt", 'H'});
  }

  // Runs that never fit.
  {
    std::vector<Entry> e = slots(quarterly, alias, true);
    // What remains is "Quarterly rep", 13 units without a terminator, which must not pass for the
    // whole name.
    e[0] = short_entry("NEWFILE TXT", false);  // the far slot reused
    e.push_back(short_entry(alias, true));
    cases.push_back({"far slot missing", e, u""});
  }
  {
    std::vector<Entry> e =
        slots(u"A name that takes three slots.txt", "ANAMET~1TXT", true);
    // The slot next to the entry still matches, but the one with the end of the name is now cut
    // off from it.
    e[1] = short_entry("NEWFILE TXT", false);
    e.push_back(short_entry("ANAMET~1TXT", true));
    cases.push_back({"middle slot missing", e, u""});
  }
  {
    std::vector<Entry> e = slots(quarterly, alias, true);
    // Slot text and position stay right; one flipped bit makes the two slots disagree.
    e[0][kSlotChecksum] ^= 1;
    e.push_back(short_entry(alias, true));
    cases.push_back({"one slot with another checksum", e, u""});
  }
  {
    std::vector<Entry> e = slots(quarterly, alias, true);
    // All slots agree with each other here, so comparing them finds nothing. Any checksum leads
    // back to some first byte, and it is that byte which has to be refused.
    for (Entry& s : e) s[kSlotChecksum] = 0x5A;
    e.push_back(short_entry(alias, true));
    cases.push_back({"checksum of no such first byte", e, u""});
  }
  {
    // An entry without a long name after the orphaned slots of another.
    std::vector<Entry> e = slots(u"other file.txt", "OTHERF~1TXT", true);
    // The orphaned slots are whole and touch the entry, so neither their state nor their position
    // can rule them out.
    e.push_back(short_entry("HELLO   TXT", true));
    cases.push_back({"slots of another entry", e, u""});
  }
  // The slots kept their sequence numbers while the entry is deleted, so the two do not belong to
  // the same deletion.
  cases.push_back({"live slots", slots(u"hello.txt", "HELLO   TXT", false) +
                                     std::vector<Entry>{short_entry("HELLO   TXT", true)},
                   u""});
  {
    std::vector<Entry> e = slots(u"hello.txt", "HELLO   TXT", true);
    // Offset 30 is the thirteenth unit. The name ends at the tenth, and only FFFFh may follow it.
    store_le16(e[0].data() + 30, u'x');  // after the terminator
    e.push_back(short_entry("HELLO   TXT", true));
    cases.push_back({"text after the end", e, u""});
  }
  {
    std::vector<Entry> e = slots(u"hello.txt", "HELLO   TXT", true);
    // The cluster field of a long-name slot is zero in the FAT format.
    store_le16(e[0].data() + kSlotFirstCluster, 7);
    e.push_back(short_entry("HELLO   TXT", true));
    cases.push_back({"a slot with a cluster", e, u""});
  }
  // Checksum, order and padding are all right, so the '?' alone must cause the refusal.
  cases.push_back({"a character no name holds",
                   slots(u"what?.txt", "WHAT_   TXT", true) +
                       std::vector<Entry>{short_entry("WHAT_   TXT", true)},
                   u""});
  // The checksum leads back to 'J' without conflict; only the comparison with the 'h' of the long
  // name can refuse it.
  cases.push_back({"alias of another first letter",
                   slots(u"hello.txt", "JELLO   TXT", true) +
                       std::vector<Entry>{short_entry("JELLO   TXT", true)},
                   u""});
  cases.push_back({"no slots", {short_entry("HELLO   TXT", true)}, u""});

  // Numbered aliases, as one FUSE driver writes them: "~" and a counter,
  // whatever the long name.
  const std::u16string hello = u"hello world.txt";
  // The '~' says nothing about the first letter of the long name, so these cases must be settled
  // by other signs: the checksum, the terminator and the form of the alias.
  const std::string tilde1 = "~1         ";
  cases.push_back({"numbered alias, two whole slots",
                   slots(hello, tilde1, true) +
                       std::vector<Entry>{short_entry(tilde1, true)},
                   hello, '~'});
  cases.push_back({"numbered alias, one slot",
                   slots(u"short.txt", "~12        ", true) +
                       std::vector<Entry>{short_entry("~12        ", true)},
                   u"short.txt", '~'});
  {
    std::vector<Entry> e = slots(hello, tilde1, true);
    // The slot left over holds "hello world.t" and no terminator, the sign that more text
    // followed.
    e[0] = short_entry("NEWFILE TXT", false);
    e.push_back(short_entry(tilde1, true));
    cases.push_back({"numbered alias, far slot missing", e, u""});
  }
  {
    std::vector<Entry> e = slots(hello, tilde1, true);
    // This time the slot next to the entry is the wrong one; the far slot still matches.
    e[1][kSlotChecksum] ^= 1;
    e.push_back(short_entry(tilde1, true));
    cases.push_back({"numbered alias, a wrong checksum", e, u""});
  }
  {
    // A live entry between the slots and theirs.
    std::vector<Entry> e = slots(hello, tilde1, true);
    // The slots are at 0 and 1 and their entry at 3, so the run does not reach it although every
    // checksum matches.
    e.push_back(short_entry("OTHER   TXT", false));
    e.push_back(short_entry(tilde1, true));
    cases.push_back({"numbered alias, a gap before the entry", e, u""});
  }
  // A name that fills its slot has no terminator to show that no slot is
  // missing beyond it.
  cases.push_back({"numbered alias, exactly 13 characters",
                   slots(u"abcdefghi.txt", tilde1, true) +
                       std::vector<Entry>{short_entry(tilde1, true)},
                   u""});
  // The checksum does lead back to '~', but without a number the alias gets no exemption from the
  // first-letter comparison.
  cases.push_back({"tilde and no number",
                   slots(hello, "~X         ", true) +
                       std::vector<Entry>{short_entry("~X         ", true)},
                   u""});
  // A filled extension field also takes the alias out of the numbered form.
  cases.push_back({"numbered alias with an extension",
                   slots(hello, "~1      TXT", true) +
                       std::vector<Entry>{short_entry("~1      TXT", true)},
                   u""});
  return cases;
}

TEST_P(DeletedRun, FitsOrNot) {
  const FitCase& c = GetParam();
  DirectoryList list = make_list(c.entries);
  // Index of the case's last entry, not of the zero entry that make_list puts after it.
  const uint32_t entry = static_cast<uint32_t>(c.entries.size() - 1);
  std::optional<DeletedLongName> name = deleted_long_name(list, entry);
  if (c.expected.empty()) {
    EXPECT_FALSE(name.has_value());
    return;
  }
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(name->text == c.expected);
  EXPECT_EQ(name->first_byte, c.first_byte);
  // The run must end right before the short entry.
  EXPECT_EQ(name->first_slot + name->slot_count, entry);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, DeletedRun, ::testing::ValuesIn(fit_cases()),
    [](const ::testing::TestParamInfo<FitCase>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "one slot" becomes
      // "one_slot".
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

// Has no first byte to expect, since a live entry still holds its own.
struct LiveCase {
  const char* what;
  std::vector<Entry> entries;  // the live short entry is the last
  std::u16string expected;     // empty: no long name
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.what; }

class LiveRun : public ::testing::TestWithParam<LiveCase> {};

// Live slots belong to their entry by their checksum and order alone, so a
// numbered alias keeps its name when they are whole.
std::vector<LiveCase> live_cases() {
  // 33 characters take three slots, which gives the cases a first, a middle and a last one to
  // damage.
  const std::u16string name = u"A name that takes three slots.txt";
  const std::string tilde = "~3         ";
  const std::vector<Entry> entry{short_entry(tilde, false)};
  std::vector<LiveCase> cases;
  cases.push_back({"whole slots", slots(name, tilde, false) + entry, name});
  {
    std::vector<Entry> e = slots(name, tilde, false);
    // Leaves the numbers 43h and 01h, with 02h gone from between them.
    e.erase(e.begin() + 1);
    cases.push_back({"a slot missing", e + entry, u""});
  }
  {
    std::vector<Entry> e = slots(name, tilde, false);
    // Turns 43h into 03h: the numbers still count down to 1, but nothing marks where the name
    // ends.
    e[0][0] &= static_cast<uint8_t>(~0x40);
    cases.push_back({"no last-slot flag on the first", e + entry, u""});
  }
  {
    std::vector<Entry> e = slots(name, tilde, false);
    // Index 2 is the slot next to the entry, the one numbered 01h.
    e[2][kSlotChecksum] ^= 1;
    cases.push_back({"a wrong checksum", e + entry, u""});
  }
  {
    std::vector<Entry> e = slots(name, tilde, false);
    e.push_back(short_entry("OTHER   TXT", false));
    cases.push_back({"a gap before the entry", e + entry, u""});
  }
  return cases;
}

TEST_P(LiveRun, NamedOrNot) {
  const LiveCase& c = GetParam();
  DirectoryList list = make_list(c.entries);
  const uint32_t entry = static_cast<uint32_t>(c.entries.size() - 1);
  const std::optional<LongName> name = live_long_name(list, entry);
  if (c.expected.empty()) {
    EXPECT_FALSE(name.has_value());
    return;
  }
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(name->text == c.expected);
  EXPECT_EQ(name->first_slot + name->slot_count, entry);
}

INSTANTIATE_TEST_SUITE_P(
    NumberedAlias, LiveRun, ::testing::ValuesIn(live_cases()),
    [](const ::testing::TestParamInfo<LiveCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

TEST(LongNameRestore, SequenceNumbersMakeALiveName) {
  const std::u16string name = u"A name that takes three slots.txt";
  std::vector<Entry> e = slots(name, "ANAMET~1TXT", true);
  e.push_back(short_entry("ANAMET~1TXT", true));
  DirectoryList list = make_list(e);
  std::optional<DeletedLongName> found = deleted_long_name(list, 3);
  ASSERT_TRUE(found.has_value());
  // Writes the numbers into the list itself, using the slot range found above; the short entry is
  // left to the caller.
  restore_long_name_slots(list, *found);
  EXPECT_EQ(entry_bytes(list, 0)[0], 0x43);
  EXPECT_EQ(entry_bytes(list, 1)[0], 0x02);
  EXPECT_EQ(entry_bytes(list, 2)[0], 0x01);
  // Needed before the live lookup: the slots' checksum covers the original first byte, not the
  // deleted mark.
  entry_bytes(list, 3)[0] = found->first_byte;
  std::optional<LongName> live = live_long_name(list, 3);
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(live->text == name);
  EXPECT_EQ(live->first_slot, 0u);
}

TEST(LongNameTaken, ByLiveLongOrShortNameWithoutCase) {
  std::vector<Entry> e = slots(u"Résumé Final.TXT", "R\x90SUM\x90~1TXT", false) +
                         std::vector<Entry>{short_entry("R\x90SUM\x90~1TXT", false),
                                            short_entry("NOTES   TXT", false)};
  // Taken before the push, so it is the index the NOTES2 entry is about to get.
  const uint32_t deleted = static_cast<uint32_t>(e.size());
  e.push_back(short_entry("NOTES2  TXT", true));
  DirectoryList list = make_list(e);
  EXPECT_TRUE(long_name_taken(list, u"résumé final.txt"));
  // This entry has no slots, so the match must come from its short name, read as NOTES.TXT.
  EXPECT_TRUE(long_name_taken(list, u"Notes.txt"));
  EXPECT_FALSE(long_name_taken(list, u"résumé final 2.txt"));
  // A short name outside ASCII is no UTF-16 text.
  EXPECT_FALSE(long_name_taken(list, u"R\x90SUM\x90~1.TXT"));
  // An entry recovered after the names were gathered counts once it is
  // remembered.
  EXPECT_FALSE(long_name_taken(list, u"notes2.txt"));
  // Comes before the call below, so that the entry is live and has its full name when it is
  // remembered.
  entry_bytes(list, deleted)[0] = 'N';
  remember_live_long_name(list, deleted);
  EXPECT_TRUE(long_name_taken(list, u"notes2.txt"));

  // Slots out of order make no live long name.
  DirectoryList again = make_list(e);
  // The first slot changes from 42h to 01h, the number its neighbour has too. A fresh list is used
  // because the first one has already gathered its names.
  entry_bytes(again, 0)[0] = 0x01;
  EXPECT_FALSE(long_name_taken(again, u"résumé final.txt"));
}

// The parsed entry owns its long name's slots, deleted or live, and takes
// its fields from the short entry.
TEST(ParsedEntry, NamesSlotsAndFields) {
  Entry deleted = short_entry("REPORT~1TXT", true);
  store_le32(deleted.data() + kEntrySize, 1234);
  // The first name takes two slots, so its entry is at index 2; the second takes one, which puts
  // its entry at index 4.
  const DirectoryList list =
      make_list(slots(u"Report of 2026.txt", "REPORT~1TXT", true) +
                std::vector<Entry>{deleted} +
                slots(u"Notes.txt", "NOTES   TXT", false) +
                std::vector<Entry>{short_entry("NOTES   TXT", false)});
  DriveParameters params;
  params.highest_cluster_number = 100;
  DriveContext context;
  context.params = &params;

  const DirEntry gone = parse_entry(context, list, 2);
  EXPECT_TRUE(gone.deleted);
  EXPECT_FALSE(gone.folder);
  EXPECT_EQ(gone.long_name, u"Report of 2026.txt");
  EXPECT_EQ(gone.long_name_first_byte, 'R');
  EXPECT_EQ(gone.first_slot, 0u);
  // Counts the short entry as well, two slots and one entry. In DeletedLongName the count covers
  // the slots alone.
  EXPECT_EQ(gone.slot_count, 3u);
  EXPECT_EQ(gone.size, 1234u);
  EXPECT_EQ(gone.first_cluster, 5u);
  EXPECT_EQ(gone.first_cluster_candidates, std::vector<Cluster>{5});

  const DirEntry live = parse_entry(context, list, 4);
  EXPECT_FALSE(live.deleted);
  EXPECT_EQ(live.short_name, "NOTES.TXT");
  EXPECT_EQ(live.long_name, u"Notes.txt");
  // Zero, because a live entry has no lost byte to recover.
  EXPECT_EQ(live.long_name_first_byte, 0);
  EXPECT_EQ(live.first_slot, 3u);
  EXPECT_EQ(live.slot_count, 2u);
}

}  // namespace
}  // namespace zelk
