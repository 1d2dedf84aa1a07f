// The compound-file reader: files written by the test's own writer (then
// damaged on purpose), the repair of stray end-of-chain slots, and every
// compound file of the corpus compared with what olefile reads from it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/compound_file.hpp"
#include "support/ole_writer.hpp"
#include "support/paths.hpp"
#include "support/subprocess.hpp"
#include "support/zip_writer.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

// Takes the string by value: a test that passes a named string keeps its own copy for later
// patches.
Result<CompoundFile, std::string> open_bytes(std::string bytes) {
  return CompoundFile::open(std::make_unique<MemorySource>(std::move(bytes)));
}

// The whole stream, read in pieces of `piece` bytes.
Result<std::string, std::string> read_stream(CompoundFile& file, std::string_view path, size_t piece = 65536) {
  auto stream = file.open_stream(path);
  if (!stream) return fail(stream.error());
  std::string out;
  std::string buffer(piece, '\0');
  // A read may return less than a full piece; zero bytes mark the end of the stream.
  for (;;) {
    auto n = stream.value().read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (n.value() == 0) break;
    out.append(buffer.data(), n.value());
  }
  // The bytes read must add up to length(). Tests that shorten a chain therefore also check that
  // length() reports the shortened size, not the one in the directory entry.
  if (out.size() != stream.value().length()) return fail(std::string("length mismatch"));
  return out;
}

// Seed 1 gives 1, 32, 63 and so on, repeating after 256 bytes. Streams with different seeds differ
// at each position, so bytes taken from the wrong stream show up.
std::string pattern(size_t size, int seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return out;
}

// The streams of 10000 and 5000 bytes live in 512-byte sectors, those of 300 and 70 bytes in
// 64-byte mini sectors (5 and 2 of them), and the last has no data. The tests below patch
// directory entries by position: the root is entry 0, /WordDocument 1, /1Table 2 and /ObjectPool
// 3. Adding or reordering streams here moves those entries and the mini sector numbers the tests
// rely on.
OleWriter sample_writer() {
  OleWriter writer;
  writer.add_stream("/WordDocument", pattern(10000, 1));
  writer.add_stream("/1Table", pattern(300, 2));
  writer.add_stream("/ObjectPool/_1/Ole", pattern(5000, 3));
  // The literal is split because C is a hex digit and would otherwise be read as part of the \x01
  // escape.
  writer.add_stream("/ObjectPool/_1/\x01" "CompObj", pattern(70, 4));
  writer.add_stream("/Empty", "");
  return writer;
}

// Goes by the first eight bytes, not the file extension; a file shorter than that is no compound
// file.
bool is_compound_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  return in.gcount() == 8 && std::string_view(magic, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

// Stream names may hold control bytes such as 0x01, so paths are compared as hex, where a tab or
// newline in a name cannot break a listing line. The loop variable is unsigned to keep the shifted
// index from going negative.
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

TEST(CompoundFile, ReadsWhatTheWriterWrote) {
  auto file = open_bytes(sample_writer().finish());
  ASSERT_TRUE(file) << file.error();
  std::vector<std::string> paths;
  // Storages get a trailing slash here so that the expected list also checks the kind of each
  // entry.
  for (const CompoundEntry& entry : file.value().entries()) paths.push_back(entry.path + (entry.is_stream ? "" : "/"));
  // Depth first: a storage's children come right after it.
  EXPECT_EQ(paths, (std::vector<std::string>{"/WordDocument", "/1Table", "/ObjectPool/", "/ObjectPool/_1/",
                                             "/ObjectPool/_1/Ole", "/ObjectPool/_1/\x01" "CompObj", "/Empty"}));
  // is_stream() is false for a storage, and names are matched with their case.
  EXPECT_TRUE(file.value().is_stream("/ObjectPool/_1/Ole"));
  EXPECT_FALSE(file.value().is_stream("/ObjectPool"));
  EXPECT_FALSE(file.value().is_stream("/worddocument"));
  const std::pair<std::string, std::string> expected[] = {{"/WordDocument", pattern(10000, 1)},
                                                          {"/1Table", pattern(300, 2)},
                                                          {"/ObjectPool/_1/Ole", pattern(5000, 3)},
                                                          {"/ObjectPool/_1/\x01" "CompObj", pattern(70, 4)},
                                                          {"/Empty", ""}};
  // Odd piece sizes cross sector and mini-sector boundaries inside one read.
  for (size_t piece : {size_t{1}, size_t{77}, size_t{65536}}) {
    // All reads share one CompoundFile, so a stream must read correctly whatever was opened before
    // it.
    for (const auto& [path, bytes] : expected) {
      auto read = read_stream(file.value(), path, piece);
      ASSERT_TRUE(read) << path << ": " << read.error();
      EXPECT_EQ(read.value(), bytes) << path << " piece " << piece;
    }
  }
  EXPECT_FALSE(file.value().open_stream("/ObjectPool"));
  EXPECT_FALSE(file.value().open_stream("/Missing"));
}

// Each case breaks one structure in a fresh copy of a good file. The fault must be reported by
// open() or, where open_error is null, by reading the stream at the case's path.
TEST(CompoundFile, DamagedStructuresAreDescribedNotFollowed) {
  OleLayout layout;
  const std::string good = sample_writer().finish(&layout);
  const uint64_t root = ole_sector_offset(layout.directory_start);
  // Directory entries are 128 bytes long. Within one, this file uses offset 66 for the type, 68
  // for the left sibling, 76 for the child, 116 for the start sector and 120 for the size.
  const uint64_t word_entry = root + 128;  // the first child of the root
  const uint32_t word_start = get_u32(good, word_entry + 116);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* open_error;    // nullptr: opens
    const char* stream_error;
    const char* path = "/WordDocument";
  };
  // The stream loop points the fourth FAT slot of /WordDocument back to its first sector. The file
  // cut takes 200 bytes, less than one sector, so the directory still opens and the failure
  // appears when the stream stored at the end of the file is read.
  const Case cases[] = {
      {"short", [](std::string& f) { f.resize(511); }, "shorter than the 512-byte header", nullptr},
      {"signature", [](std::string& f) { f[0] = 'X'; }, "no compound-file signature", nullptr},
      {"sector shift", [](std::string& f) { f[30] = 10; }, "unsupported sector size shift 10", nullptr},
      {"mini shift", [](std::string& f) { f[32] = 10; }, "mini sector shift 10 exceeds", nullptr},
      {"no FAT", [](std::string& f) { put_u32(f, 76, kOleFree); }, "no FAT sector", nullptr},
      {"FAT sector outside", [](std::string& f) { put_u32(f, 76, 5000); }, "FAT sector 5000 lies outside", nullptr},
      {"DIFAT loop",
       [&](std::string& f) {
         // A DIFAT sector whose next pointer is itself.
         const uint32_t spare = layout.sector_count - 1;
         // Header offset 68 names the first DIFAT sector; the file's last sector is overwritten to
         // serve as one.
         put_u32(f, 68, spare);
         // A DIFAT sector has 128 slots: 127 for FAT sectors and the last for the next DIFAT
         // sector. Marking them free first leaves the loop as the thing to complain about.
         for (int i = 0; i < 128; ++i) put_u32(f, ole_sector_offset(spare) + 4 * i, kOleFree);
         put_u32(f, ole_sector_offset(spare) + 4 * 127, spare);
       },
       "DIFAT chain loops", nullptr},
      {"directory loop",
       [&](std::string& f) { put_u32(f, ole_fat_slot_offset(layout, layout.directory_start + 1), layout.directory_start); },
       "directory chain loops", nullptr},
      {"directory outside", [](std::string& f) { put_u32(f, 48, 4000); }, "directory chain names sector 4000", nullptr},
      {"root type", [&](std::string& f) { f[root + 66] = 1; }, "not the root", nullptr},
      {"stream loop",
       [&](std::string& f) { put_u32(f, ole_fat_slot_offset(layout, word_start + 3), word_start); }, nullptr,
       "chain loops back to sector"},
      {"file cut", [](std::string& f) { f.resize(f.size() - 200); }, nullptr, "past the end of the file",
       "/ObjectPool/_1/Ole"},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    auto file = open_bytes(bytes);
    // A case that must fail in open() ends here, since there is no file to read a stream from.
    if (c.open_error) {
      ASSERT_FALSE(file) << c.what;
      EXPECT_NE(file.error().find(c.open_error), std::string::npos) << c.what << ": " << file.error();
      continue;
    }
    ASSERT_TRUE(file) << c.what << ": " << file.error();
    auto read = read_stream(file.value(), c.path);
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.error().find(c.stream_error), std::string::npos) << c.what << ": " << read.error();
  }
}

TEST(CompoundFile, ChainEndingEarlyShortensTheStream) {
  OleLayout layout;
  std::string bytes = sample_writer().finish(&layout);
  const uint32_t word_start = get_u32(bytes, ole_sector_offset(layout.directory_start) + 128 + 116);
  // The chain now ends at its fourth sector, so 4 * 512 = 2048 bytes remain of the 10000 the
  // directory entry still claims.
  put_u32(bytes, ole_fat_slot_offset(layout, word_start + 3), kOleEndOfChain);
  auto file = open_bytes(bytes);
  ASSERT_TRUE(file) << file.error();
  auto read = read_stream(file.value(), "/WordDocument");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), pattern(10000, 1).substr(0, 4 * 512));

  // A size far beyond the file reads what the chain holds.
  std::string overstated = sample_writer().finish();
  // Uses the layout of the first file: the same streams written again must land in the same
  // places.
  put_u32(overstated, ole_sector_offset(layout.directory_start) + 128 + 120, 0x7FFFFFFF);
  auto big = open_bytes(overstated);
  ASSERT_TRUE(big) << big.error();
  auto whole = read_stream(big.value(), "/WordDocument");
  ASSERT_TRUE(whole) << whole.error();
  // The chain holds 20 sectors, 10240 bytes, so the stream may run past the real 10000; the
  // comparison stops before that padding.
  EXPECT_EQ(whole.value().substr(0, 10000), pattern(10000, 1));
}

TEST(CompoundFile, SmallStreamsEndWithTheMiniStream) {
  OleLayout layout;
  std::string bytes = sample_writer().finish(&layout);
  const uint64_t root = ole_sector_offset(layout.directory_start);
  // The root overstates the mini stream, the MiniFAT chains on past it, and
  // /1Table (mini sectors 0 to 4) claims 4000 bytes through that chain.
  put_u32(bytes, root + 120, 100000);
  const uint64_t minifat = ole_sector_offset(layout.minifat_start);
  // Slot 4 was the end of /1Table's chain, as 300 bytes fill mini sectors 0 to 4. It now leads on
  // to 7, skipping 5 and 6, which belong to CompObj.
  put_u32(bytes, minifat + 4 * 4, 7);
  // Slots 7 to 126 each point to the next one. The claimed 4000 bytes need 63 mini sectors and
  // this chain has more, so it is the end of the mini stream that has to stop the read.
  for (uint32_t i = 7; i < 127; ++i) put_u32(bytes, minifat + 4 * i, i + 1);
  // Entry 2 is /1Table. A size of 4000 stays below the 4096-byte limit for small streams, so the
  // reader still goes through the MiniFAT.
  put_u32(bytes, root + 2 * 128 + 120, 4000);
  auto file = open_bytes(bytes);
  ASSERT_TRUE(file) << file.error();
  auto read = read_stream(file.value(), "/1Table");
  ASSERT_TRUE(read) << read.error();
  // Mini sectors 0 to 4 and 7: the mini stream's one sector holds eight.
  EXPECT_EQ(read.value().size(), 6u * 64);
  // The stream now reads as 384 bytes; the first 300 are the original data.
  EXPECT_EQ(read.value().substr(0, 300), pattern(300, 2));
}

TEST(CompoundFile, LoopingDirectoryTreeListsEachEntryOnce) {
  OleLayout layout;
  std::string bytes = sample_writer().finish(&layout);
  const uint64_t root = ole_sector_offset(layout.directory_start);
  // The first child's left sibling is the root's child again, and a storage is its own child.
  put_u32(bytes, root + 128 + 68, get_u32(bytes, root + 76));
  const uint64_t pool = root + 3 * 128;
  // Guards the fixed entry number: type 1 is a storage, so a change in sample_writer() fails here
  // rather than patching another entry.
  ASSERT_EQ(bytes[pool + 66], 1);
  // Entry 3 becomes its own child.
  put_u32(bytes, pool + 76, 3);
  auto file = open_bytes(bytes);
  ASSERT_TRUE(file) << file.error();
  std::set<std::string> paths;
  // A path listed twice makes insert() report false. That the loop ends at all shows the walk does
  // not follow the cycle.
  for (const CompoundEntry& entry : file.value().entries()) EXPECT_TRUE(paths.insert(entry.path).second) << entry.path;
}

// The same reader over a real file instead of a memory source. Pieces of 333 bytes do not divide
// 512, so reads straddle sector borders.
TEST(CompoundFile, ReadsThroughABufferedFile) {
  const TempFile temp(sample_writer().finish(), ".doc");
  auto opened = File::open_read(temp.path());
  ASSERT_TRUE(opened);
  auto source = ReaderSource::open(BufferedReader(std::move(opened.value())));
  ASSERT_TRUE(source);
  auto file = CompoundFile::open(std::move(source).value());
  ASSERT_TRUE(file) << file.error();
  auto read = read_stream(file.value(), "/WordDocument", 333);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), pattern(10000, 1));
}

// Every compound file of the corpus gives the same streams, with the same
// bytes, as olefile (Debian python3-olefile) reads from it.
TEST(CompoundFile, RepairFreesMiniFatSlotsPastTheMiniStreamToo) {
  OleLayout layout;
  std::string bytes = sample_writer().finish(&layout);
  // MiniFAT slots count from 0, so slot mini_sectors is the first without a mini sector behind it:
  // with 5 + 2 = 7 in use, slot 7. Slot 6 is then the last one used and rightly holds an end mark.
  const uint64_t past_mini = ole_sector_offset(layout.minifat_start) + 4 * layout.mini_sectors;
  const uint64_t in_use_end = ole_sector_offset(layout.minifat_start) + 4 * (layout.mini_sectors - 1);
  // An end mark where no mini sector exists is the stray value the repair should turn into a free
  // slot.
  put_u32(bytes, past_mini, kOleEndOfChain);
  std::string only_mini = bytes;
  // The repair frees MiniFAT slots on their own, and FAT slots with them.
  EXPECT_TRUE(normalize_ole2_free_slots_in_place(only_mini));
  EXPECT_EQ(get_u32(only_mini, past_mini), kOleFree);
  EXPECT_EQ(get_u32(only_mini, in_use_end), kOleEndOfChain);  // the last mini sector's own end mark stays
  // The same kind of stray in the FAT, a few slots past the file's last sector, so that one call
  // has both tables to mend.
  put_u32(bytes, ole_fat_slot_offset(layout, layout.sector_count + 3), kOleEndOfChain);
  std::string patched = bytes;
  EXPECT_TRUE(normalize_ole2_free_slots_in_place(patched));
  EXPECT_EQ(get_u32(patched, past_mini), kOleFree);
  EXPECT_EQ(get_u32(patched, ole_fat_slot_offset(layout, layout.sector_count + 3)), kOleFree);
  // Nothing else changed.
  put_u32(bytes, past_mini, kOleFree);
  // Undoing both strays by hand gives the file as it should be; comparing whole buffers catches
  // any other byte the repair touched.
  put_u32(bytes, ole_fat_slot_offset(layout, layout.sector_count + 3), kOleFree);
  EXPECT_EQ(patched, bytes);
  // With nothing left to free the repair returns false, so its result tells whether it changed the
  // buffer.
  EXPECT_FALSE(normalize_ole2_free_slots_in_place(patched));
}

TEST(CompoundFile, RepairRefusesBuffersItCannotFollow) {
  OleLayout layout;
  std::string bytes = sample_writer().finish(&layout);
  // Plants a stray slot that the repair would otherwise free, so that false below means a refusal
  // and not a lack of work.
  put_u32(bytes, ole_fat_slot_offset(layout, layout.sector_count), kOleEndOfChain);
  std::string difat_leaves = bytes;
  // A DIFAT sector whose next pointer is a sector that is not wholly inside the buffer.
  put_u32(difat_leaves, 68, layout.sector_count - 1);
  // The next pointer is the sector's last four bytes, and it names the sector itself, which the
  // resize then leaves incomplete.
  put_u32(difat_leaves, ole_sector_offset(layout.sector_count - 1) + 4 * 127, layout.sector_count - 1);
  difat_leaves.resize(difat_leaves.size() - 4);
  const std::string before = difat_leaves;
  EXPECT_FALSE(normalize_ole2_free_slots_in_place(difat_leaves));
  // A refusal must leave the buffer as it was, with no slot patched before the broken chain is
  // noticed.
  EXPECT_EQ(difat_leaves, before);
  // One byte too many, so the length is no longer a whole number of sectors.
  std::string not_aligned = bytes + "x";
  EXPECT_FALSE(normalize_ole2_free_slots_in_place(not_aligned));
  std::string short_file = bytes.substr(0, 511);
  EXPECT_FALSE(normalize_ole2_free_slots_in_place(short_file));
}

TEST(CompoundFile, StraySlotTriggerLooksAtTheLastListedFatSector) {
  OleLayout layout;
  std::string bytes = sample_writer().finish(&layout);
  // The trigger reads through a BufferedReader and is given the size separately, so each buffer is
  // first put into a file.
  const auto triggers = [](const std::string& file) {
    BufferedReader reader(file_with_bytes(file));
    return has_stray_end_of_chain_slot(reader, file.size());
  };
  // Without a stray slot the answer is no; the single slot patched next is what turns it to yes.
  EXPECT_FALSE(triggers(bytes));
  put_u32(bytes, ole_fat_slot_offset(layout, layout.sector_count), kOleEndOfChain);
  EXPECT_TRUE(triggers(bytes));
  EXPECT_FALSE(triggers(bytes + "x"));  // not made of whole sectors
  EXPECT_FALSE(triggers(bytes.substr(0, 511)));
}

TEST(CompoundFile, CorpusMatchesOlefile) {
  std::vector<std::string> files;
  for (const char* folder : {"doc", "ppt", "encrypted", "malformed"}) {
    for (const auto& item : std::filesystem::directory_iterator(corpus_path(folder))) {
      if (is_compound_file(item.path())) files.push_back(item.path().string());
    }
  }
  // Directory iteration has no fixed order; sorting keeps runs and failure output comparable.
  std::sort(files.begin(), files.end());
  // Keeps the test from passing with nothing compared when the corpus is absent or incomplete.
  ASSERT_GT(files.size(), 40u);
  std::vector<std::string> args{source_dir() + "/tools/olefile_listing.py"};
  args.insert(args.end(), files.begin(), files.end());
  // One Python process lists all files, which saves starting an interpreter per file.
  auto child = Subprocess::start("/usr/bin/python3", args);
  ASSERT_TRUE(child.running());
  const auto lines = child.read_until_eof(std::chrono::seconds(120));
  ASSERT_EQ(child.wait_exit(), 0) << "tools/olefile_listing.py failed (is python3-olefile installed?)";
  std::map<std::string, std::set<std::string>> theirs;
  for (const std::string& line : lines) {
    const size_t tab = line.find('\t');
    // Splits at the first tab: the file name before it, the stream's line or an error after it.
    theirs[line.substr(0, tab)].insert(line.substr(tab + 1));
  }
  for (const std::string& name : files) {
    // Checked before the lookup, because operator[] would quietly add an empty set for a missing
    // name.
    ASSERT_TRUE(theirs.count(name)) << name;
    const std::set<std::string>& expected = theirs[name];
    std::ifstream in(name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    auto file = open_bytes(content.str());
    if (!file) {
      // Only a file olefile refuses too may be refused.
      EXPECT_TRUE(expected.begin()->starts_with("ERROR")) << name << ": " << file.error();
      continue;
    }
    // Damaged files may hold streams we refuse while olefile reads what it
    // can of them; every other stream must match.
    const bool damaged = name.find("/malformed/") != std::string::npos;
    std::set<std::string> ours;
    for (const CompoundEntry& entry : file.value().entries()) {
      if (!entry.is_stream) continue;
      auto bytes = read_stream(file.value(), entry.path);
      if (!bytes && damaged) {
        // The trailing tab makes the prefix match a whole path, not one that merely begins the
        // same way.
        const std::string prefix = hex(entry.path) + "\t";
        auto theirs_too = std::find_if(expected.begin(), expected.end(), [&](const std::string& line) { return line.starts_with(prefix); });
        // Borrowing olefile's own line cancels the difference for a stream refused here. If
        // olefile does not list it either, nothing is added and the sets still agree.
        if (theirs_too != expected.end()) ours.insert(*theirs_too);
        continue;
      }
      ASSERT_TRUE(bytes) << name << " " << entry.path << ": " << bytes.error();
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.value().data()), static_cast<uInt>(bytes.value().size()));
      // Same form as the listing: hex path, size and CRC-32 in decimal, parted by tabs, so plain
      // string comparison is enough.
      ours.insert(hex(entry.path) + "\t" + std::to_string(bytes.value().size()) + "\t" + std::to_string(crc));
    }
    // Comparing whole sets fails on a stream missing from either side as well as on differing
    // bytes.
    EXPECT_EQ(ours, expected) << name;
  }
}
