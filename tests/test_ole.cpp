// OLE2 container access: opening over a repaired copy of stray end-of-chain
// slots, stream lookup by path, capped and cancellable stream reads, required streams,
// UTF-16LE text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "extract/ole/ole.hpp"
#include "support/ole_writer.hpp"
#include "support/zip_writer.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

// Gives byte i the value (7i + 3) mod 256: 3, 10, 17, up to 255 at index 36, then 6. The sequence
// repeats after 256 bytes, so a shorter pattern is always the start of a longer one.
std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return out;
}

// The sizes lie on both sides of 4096 bytes, below which OLE2 keeps streams in its mini stream.
// The third path also creates nested storages. A caller that passes a layout can find and patch
// allocation table slots in the returned bytes.
std::string sample(OleLayout* layout = nullptr) {
  OleWriter writer;
  writer.add_stream("/WordDocument", pattern(9000));
  writer.add_stream("/0Table", pattern(200));
  writer.add_stream("/ObjectPool/_1/Ole", pattern(100));
  return writer.finish(layout);
}

OleResult<OleContainer> open_bytes(const std::string& bytes, const CancelFlag& cancel = CancelFlag(false)) {
  return open_ole(BufferedReader(file_with_bytes(bytes)), cancel);
}

// A source that raises the cancellation flag once reading passes an offset.
class CancellingSource final : public SeekableSource {
 public:
  CancellingSource(std::string bytes, CancelFlag& flag, uint64_t after)
      : inner_(std::move(bytes)), flag_(flag), after_(after) {}
  uint64_t size() const override { return inner_.size(); }
  Result<size_t, std::string> read_at(uint64_t offset, void* out, size_t size) override {
    // The flag goes up before the bytes are served, and the read itself still succeeds. The reader
    // therefore has to look at the flag on its own; no read error will stop it.
    if (offset > after_) request_cancel(flag_);
    return inner_.read_at(offset, out, size);
  }

 private:
  MemorySource inner_;
  // Held by reference, because the reader under test must see the same flag change. The flag has
  // to outlive this source.
  CancelFlag& flag_;
  uint64_t after_;
};

}  // namespace

TEST(Ole, StrayEndOfChainSlotsAreRepairedOnACopy) {
  OleLayout layout;
  std::string bytes = sample(&layout);
  // The slot of the first sector past the end of the file.
  ASSERT_EQ(get_u32(bytes, ole_fat_slot_offset(layout, layout.sector_count)), kOleFree);
  // The baseline: with the slot still free, the container opens directly on the file and no copy
  // is made. Only the patched slot below can therefore explain the copy.
  auto straight = open_bytes(bytes);
  ASSERT_TRUE(straight) << straight.error().message();
  EXPECT_FALSE(straight.value().in_memory());

  put_u32(bytes, ole_fat_slot_offset(layout, layout.sector_count), kOleEndOfChain);
  auto repaired = open_bytes(bytes);
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_TRUE(repaired.value().in_memory());
  // The repair must leave real chains alone, so a stream of many sectors is read back and compared
  // in full.
  auto word = repaired.value().read_stream_capped("/WordDocument", 1 << 20, CancelFlag(false));
  ASSERT_TRUE(word) << word.error().message();
  EXPECT_EQ(word.value(), pattern(9000));
}

TEST(Ole, OpenErrorsCarryTheirMessages) {
  auto cancelled = open_bytes(sample(), CancelFlag(true));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, OleError::Kind::Cancelled);
  EXPECT_EQ(cancelled.error().message(), "cancelled");

  // One byte less than the header, the longest file that is still too short.
  auto short_file = open_bytes(sample().substr(0, 511));
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().kind, OleError::Kind::Corrupt);
  EXPECT_EQ(short_file.error().message(), "corrupt OLE2 container: file of 511 bytes is shorter than the 512-byte header");
}

TEST(Ole, FilesAboveTheContainerCapAreNeverCopied) {
  OleLayout layout;
  std::string bytes = sample(&layout);
  put_u32(bytes, ole_fat_slot_offset(layout, layout.sector_count), kOleEndOfChain);
  const TempFile temp(bytes, ".doc");
  // Sparse: the file is long but holds only the sample's bytes.
  std::filesystem::resize_file(temp.path(), kOleContainerCap + 512);
  // The file now has a stray slot that would normally call for a repaired copy, and a size of
  // 134217728 + 512 = 134218240 bytes, just over what may be copied.
  auto opened = File::open_read(temp.path());
  ASSERT_TRUE(opened);
  BufferedReader reader(std::move(opened.value()));
  auto copy = read_all_capped(reader, CancelFlag(false));
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().message(), "OLE2 container size (134218240 bytes) exceeds limit (134217728 bytes)");

  // The first handle was moved into the reader above, so the same path is opened again.
  auto reopened = File::open_read(temp.path());
  ASSERT_TRUE(reopened);
  auto container = open_ole(BufferedReader(std::move(reopened.value())), CancelFlag(false));
  ASSERT_TRUE(container) << container.error().message();
  // Opening still succeeds above the cap, but on the file itself: the size rule comes before the
  // repair.
  EXPECT_FALSE(container.value().in_memory());
}

TEST(Ole, PathsNormaliseAndResolveWithoutCase) {
  // Normal form has one leading slash, no trailing one, and forward slashes throughout. Empty
  // input and a run of slashes both come down to the root.
  const std::pair<const char*, const char*> paths[] = {{"\\WordDocument\\", "/WordDocument"},
                                                       {"WordDocument", "/WordDocument"},
                                                       {"", "/"},
                                                       {"/", "/"},
                                                       {"///", "/"},
                                                       {"a\\b", "/a/b"}};
  for (const auto& [in, out] : paths) EXPECT_EQ(normalize_ole_path(in), out) << in;

  auto container = open_bytes(sample());
  ASSERT_TRUE(container);
  const OleContainer& c = container.value();
  // Lookup ignores case but returns the name as stored in the container, so the result can be used
  // as an exact path afterwards.
  EXPECT_EQ(c.resolve_stream_path("/WordDocument"), "/WordDocument");
  EXPECT_EQ(c.resolve_stream_path("/worddocument"), "/WordDocument");
  EXPECT_EQ(c.resolve_stream_path("\\objectpool\\_1\\OLE"), "/ObjectPool/_1/Ole");
  EXPECT_EQ(c.resolve_stream_path("/ObjectPool"), std::nullopt);  // a storage
  EXPECT_EQ(c.resolve_stream_path("/1Table"), std::nullopt);
}

TEST(Ole, StreamReadsAreCapped) {
  auto container = open_bytes(sample());
  ASSERT_TRUE(container);
  OleContainer& c = container.value();
  // The limit is inclusive: 9000 bytes pass a limit of 9000 and fail one of 8999.
  EXPECT_TRUE(c.read_stream_capped("/WordDocument", 9000, CancelFlag(false)));
  auto over = c.read_stream_capped("/WordDocument", 8999, CancelFlag(false));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "OLE2 stream /WordDocument size (9000 bytes) exceeds limit (8999 bytes)");
  auto missing = c.read_stream_capped("/Nothing", 10, CancelFlag(false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "corrupt OLE2 stream /Nothing: no such stream");
  // The stream's 200 bytes fit well within the limit, so only the raised flag can make this read
  // fail.
  auto cancelled = c.read_stream_capped("/0Table", 1000, CancelFlag(true));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST(Ole, RequiredStreamsAreFoundByPathOrGiveTheReadersError) {
  auto container = open_bytes(sample());
  ASSERT_TRUE(container);
  // The caller supplies the error for an absent stream, so the message can speak of the document
  // format instead of the container path.
  const OleError missing = OleError::corrupt("corrupt .doc: missing 1Table stream");
  // Neither the missing slash nor the lower case matters, since the path is normalised and
  // resolved before the read.
  auto table = read_stream(container.value(), "0table", missing, CancelFlag(false));
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table.value(), pattern(200));
  auto absent = read_stream(container.value(), "/1Table", missing, CancelFlag(false));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "corrupt .doc: missing 1Table stream");
  // The stream exists, and the cancellation is passed on as it is rather than replaced by the
  // caller's error for a missing stream.
  auto cancelled = read_stream(container.value(), "/0Table", missing, CancelFlag(true));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST(Ole, BrokenStreamDataIsCorrupt) {
  std::string bytes = sample();
  bytes.resize(bytes.size() - 300);  // into the last sector of /WordDocument
  auto container = open_bytes(bytes);
  // Opening succeeds on the shortened file; the damage is reported only once the stream that needs
  // the lost bytes is read.
  ASSERT_TRUE(container) << container.error().message();
  auto read = container.value().read_stream_capped("/WordDocument", 1 << 20, CancelFlag(false));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "corrupt OLE2 stream /WordDocument: stream data lies past the end of the file");
}

TEST(Ole, CancellingDuringALargeReadStopsAtTheNextChunk) {
  OleWriter writer;
  writer.add_stream("/Big", pattern(300000));
  CancelFlag flag(false);
  // Builds the compound file directly, since open_bytes offers no way to put a custom source
  // underneath. The flag goes up once a read starts beyond offset 100000, and the 300000-byte
  // stream reaches past that.
  auto file = CompoundFile::open(std::make_unique<CancellingSource>(writer.finish(), flag, 100000));
  ASSERT_TRUE(file) << file.error();
  OleContainer container(std::move(file).value(), true);
  // The limit lies above the stream's size, so the failure can only come from the flag.
  auto read = container.read_stream_capped("/Big", 1 << 20, flag);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is_cancelled());
}

TEST(Ole, Utf16LeDecoding) {
  // Lengths are given explicitly because the data holds zero bytes. An odd last byte is dropped, a
  // lone surrogate becomes U+FFFD while the letter after it survives, and a zero unit is kept
  // rather than ending the text. The units D83D and DE00 form a pair: 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600, which takes four bytes in UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\x41\x00\x42", 3), "A"},
      {std::string("\x00\xD8\x41\x00", 4), "\xEF\xBF\xBD" "A"},
      {std::string("\x41\x00\x00\x00", 4), std::string("A\0", 2)},
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf16le(in), out);
}
