#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/paths.hpp"
#include "support/zip_writer.hpp"
#include "platform/zip_gate.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

std::string message_of(const ZipResult<ZipArchive>& r) { return r ? "" : r.error().message(); }

ZipEntryOptions stored() {
  ZipEntryOptions o;
  o.method = kZipStored;
  return o;
}

// One honest entry, then the change under test.
std::string one_entry(const std::function<void(ZipEntryOptions&)>& change, std::string content = "hello world") {
  ZipWriter w;
  ZipEntryOptions o;
  change(o);
  w.add("a.xml", content, o);
  return w.finish();
}

std::string with_end(const std::function<void(ZipEndOptions&)>& change) {
  ZipWriter w;
  w.add("a.xml", "<a/>");
  change(w.end());
  return w.finish();
}

// Bytes of an end record for an empty archive.
std::string empty_end_record() { return ZipWriter().finish(); }

std::string many_entries(size_t files, size_t dirs) {
  ZipWriter w;
  for (size_t i = 0; i < dirs; ++i) w.add_dir("d" + std::to_string(i) + "/");
  for (size_t i = 0; i < files; ++i) w.add_stored("f" + std::to_string(i), "");
  return w.finish();
}

// An entry inflating to `size` zero bytes, and `copies` more entries that
// point at the same local header and data: an overlapping-entry bomb.
std::string overlapping(size_t size, size_t copies, std::optional<uint32_t> declared) {
  ZipWriter w;
  ZipEntryOptions first;
  first.uncompressed_size = declared;
  size_t kernel = w.add("kernel", std::string(size, '\0'), first);
  for (size_t i = 0; i < copies; ++i) {
    ZipEntryOptions o;
    o.share_data_of = kernel;
    o.uncompressed_size = declared;
    w.add("copy" + std::to_string(i), "", o);
  }
  return w.finish();
}

constexpr ZipLimits kSmall{10000, 1 << 20, 3 << 20};

bool keep_every_entry(std::string_view /*name*/) { return true; }

// open_and_verify keeping the bytes of the entries `keep` accepts.
ZipResult<ZipArchive> open_keeping(std::string_view bytes, KeepEntry keep, ZipLimits limits = {},
                                   KeepEntry body = nullptr) {
  CancelFlag never{false};
  return open_and_verify(file_with_bytes(bytes), limits, never, keep, body);
}

struct OpenCase {
  const char* what;
  std::function<std::string()> build;
  std::string expected;  // empty: opens
  ZipLimits limits = {};
};

}  // namespace

TEST(ZipGate, OpenOutcomes) {
  const OpenCase cases[] = {
      {"end record only", [] { return empty_end_record(); }, ""},
      {"21 bytes", [] { return empty_end_record().substr(1); }, "zip: end of central directory not found"},
      {"no end record", [] { return std::string(4096, 'x'); }, "zip: end of central directory not found"},
      {"end record beyond the tail window",
       [] { return empty_end_record() + std::string(65536, ' '); }, "zip: end of central directory not found"},
      {"longest comment",
       [] { return with_end([](ZipEndOptions& e) { e.comment = std::string(65535, 'c'); }); }, ""},
      {"signature in the comment wins",
       [] {  // the comment holds an end record pointing nowhere; the real one comes first
         ZipWriter fake;
         fake.end().directory_offset = 99999;
         return with_end([&](ZipEndOptions& e) { e.comment = "note " + fake.finish(); });
       },
       "zip: corrupt central directory"},
      {"comment length not compared", [] { return with_end([](ZipEndOptions& e) { e.trailing = "junk"; }); }, ""},
      {"zip64 locator", [] { return with_end([](ZipEndOptions& e) { e.zip64_locator = true; }); },
       "zip rejected: zip64 archives are not supported"},
      {"zip64 locator before the tail window",
       [] {
         return with_end([](ZipEndOptions& e) {
           e.zip64_locator = true;
           e.comment = std::string(65525, 'c');  // the record starts 10 bytes into the tail
         });
       },
       "zip rejected: zip64 archives are not supported"},
      {"zip64 entry count", [] { return with_end([](ZipEndOptions& e) { e.entry_count = 0xFFFF; }); },
       "zip rejected: zip64 archives are not supported"},
      {"zip64 directory size", [] { return with_end([](ZipEndOptions& e) { e.directory_size = 0xFFFFFFFF; }); },
       "zip rejected: zip64 archives are not supported"},
      {"zip64 directory offset",
       [] { return with_end([](ZipEndOptions& e) { e.directory_offset = 0xFFFFFFFF; }); },
       "zip rejected: zip64 archives are not supported"},
      {"zip64 entry size",
       [] { return one_entry([](ZipEntryOptions& o) { o.uncompressed_size = 0xFFFFFFFF; }); },
       "zip rejected: zip64 archives are not supported"},
      {"zip64 local offset",
       [] { return one_entry([](ZipEntryOptions& o) { o.local_header_offset = 0xFFFFFFFF; }); },
       "zip rejected: zip64 archives are not supported"},
      {"directory past the end", [] { return with_end([](ZipEndOptions& e) { e.directory_offset = 100000; }); },
       "zip: corrupt central directory"},
      {"directory longer than the file", [] { return with_end([](ZipEndOptions& e) { e.directory_size = 5000; }); },
       "zip: corrupt central directory"},
      {"more records declared than present", [] { return with_end([](ZipEndOptions& e) { e.entry_count = 2; }); },
       "zip: corrupt central directory"},
      {"directory offset off by one", [] { return with_end([](ZipEndOptions& e) { e.directory_offset = 1; }); },
       "zip: corrupt central directory"},
      {"name runs past the directory",
       [] {
         return with_end([](ZipEndOptions& e) { e.directory_size = 46 + 3; });  // name "a.xml" is 5 bytes
       },
       "zip: corrupt central directory"},
      {"entry comment runs past the directory",
       [] {
         ZipWriter w;
         ZipEntryOptions o;
         o.comment = "remark";
         w.add("a.xml", "<a/>", o);
         w.end().directory_size = 46 + 5 + 3;
         return w.finish();
       },
       "zip: corrupt central directory"},
      {"bytes after the last record ignored",
       [] { return with_end([](ZipEndOptions& e) { e.entry_count = 0; }); }, ""},
      {"encrypted deflate", [] { return one_entry([](ZipEntryOptions& o) { o.flags = kZipEncryptedFlag; }); },
       "zip rejected: encrypted entries are not supported"},
      {"encrypted stored",
       [] {
         return one_entry([](ZipEntryOptions& o) {
           o = stored();
           o.flags = kZipEncryptedFlag;
         });
       },
       "zip rejected: encrypted entries are not supported"},
      {"encryption checked before zip64 sizes",
       [] {
         return one_entry([](ZipEntryOptions& o) {
           o.flags = kZipEncryptedFlag;
           o.compressed_size = 0xFFFFFFFF;
         });
       },
       "zip rejected: encrypted entries are not supported"},
      {"utf-8 flag and other flags ignored", [] { return one_entry([](ZipEntryOptions& o) { o.flags = 0x0808; }); },
       ""},
      {"10000 files and directories", [] { return many_entries(10000, 50); }, ""},
      {"10001 files", [] { return many_entries(10001, 0); }, "zip rejected: 10001 parts exceeds the 10000 limit"},
      {"local header offset inside data",
       [] { return one_entry([](ZipEntryOptions& o) { o.local_header_offset = 4; }); },
       "zip: corrupt local header for a.xml"},
      {"local header past the end",
       [] { return one_entry([](ZipEntryOptions& o) { o.local_header_offset = 1000000; }); },
       "zip: corrupt local header for a.xml"},
      {"directory entries get their local header checked",
       [] {
         ZipWriter w;
         size_t d = w.add_dir("word/");
         w.options(d).local_header_offset = 7;
         return w.finish();
       },
       "zip: corrupt local header for word/"},
      {"data outside the archive",
       [] { return one_entry([](ZipEntryOptions& o) { o.compressed_size = 5000; }); },
       "zip: entry a.xml declares 5000 bytes at 35, outside the 121-byte archive"},
      {"declared size at the entry limit", [] {
         return one_entry([](ZipEntryOptions& o) { o.uncompressed_size = 536870912; });
       }, ""},
      {"declared size past the entry limit",
       [] { return one_entry([](ZipEntryOptions& o) { o.uncompressed_size = 536870913; }); },
       "zip rejected: part a.xml declares 536870913 uncompressed bytes (limit 536870912)"},
      {"method 12", [] { return one_entry([](ZipEntryOptions& o) { o.method = 12; }); },
       "zip rejected: unsupported compression method 12 for a.xml"},
      {"method 14", [] { return one_entry([](ZipEntryOptions& o) { o.method = 14; }); },
       "zip rejected: unsupported compression method 14 for a.xml"},
      {"declared size checked before the method",
       [] {
         return one_entry([](ZipEntryOptions& o) {
           o.method = 12;
           o.uncompressed_size = 600000000;
         });
       },
       "zip rejected: part a.xml declares 600000000 uncompressed bytes (limit 536870912)"},
      {"declared total past the limit",
       [] {
         ZipWriter w;
         for (int i = 0; i < 4; ++i) {
           ZipEntryOptions o;
           o.uncompressed_size = 536870912;
           w.add("p" + std::to_string(i), "x", o);
         }
         return w.finish();
       },
       "zip rejected: total uncompressed size 2147483648 exceeds the 1610612736 limit"},
      {"stored entry larger than declared",
       [] {
         return one_entry([](ZipEntryOptions& o) {
           o = stored();
           o.uncompressed_size = 3;
         });
       },
       "zip rejected: part a.xml declares 3 uncompressed bytes but inflates past that"},
      {"stored entry smaller than declared",
       [] {
         return one_entry([](ZipEntryOptions& o) {
           o = stored();
           o.uncompressed_size = 30;
         });
       },
       ""},
      {"deflate inflating past its declared size",
       [] { return one_entry([](ZipEntryOptions& o) { o.uncompressed_size = 10; }); },
       "zip rejected: part a.xml declares 10 uncompressed bytes but inflates past that"},
      {"deflate inflating to less than declared",
       [] { return one_entry([](ZipEntryOptions& o) { o.uncompressed_size = 1000; }); }, ""},
      {"wrong crc is not checked", [] { return one_entry([](ZipEntryOptions& o) { o.crc32 = 1234; }); }, ""},
      {"cut deflate stream",
       [] { return one_entry([](ZipEntryOptions& o) { o.cut_data_to = 6; }, "a varied sentence that compresses poorly"); },
       "zip rejected: part a.xml cannot be inflated: incomplete deflate stream"},
      {"empty deflate data", [] { return one_entry([](ZipEntryOptions& o) { o.raw_data = ""; }); },
       "zip rejected: part a.xml cannot be inflated: incomplete deflate stream"},
      {"corrupt deflate stream", [] { return one_entry([](ZipEntryOptions& o) { o.raw_data = "\xff\xff\xff\xff"; }); },
       "zip rejected: part a.xml cannot be inflated: corrupt deflate stream"},
      {"deflate stream with bytes after its end",
       [] { return one_entry([](ZipEntryOptions& o) { o.raw_data = deflate_raw("hello world") + "trailing"; }); },
       ""},
      {"bomb refused by its declared size",
       [] { return one_entry([](ZipEntryOptions&) {}, std::string(2 << 20, '\0')); },
       "zip rejected: part a.xml declares 2097152 uncompressed bytes (limit 1048576)", kSmall},
      {"bomb lying about its size",
       [] {
         return one_entry([](ZipEntryOptions& o) { o.uncompressed_size = 1000; }, std::string(2 << 20, '\0'));
       },
       "zip rejected: part a.xml declares 1000 uncompressed bytes but inflates past that", kSmall},
      {"overlapping entries declaring honestly", [] { return overlapping(1 << 20, 3, std::nullopt); },
       "zip rejected: total uncompressed size 4194304 exceeds the 3145728 limit", kSmall},
      {"overlapping entries declaring nothing", [] { return overlapping(1 << 20, 3, 0); },
       "zip rejected: part kernel declares 0 uncompressed bytes but inflates past that", kSmall},
      {"overlapping entries within the limits", [] { return overlapping(1 << 20, 2, std::nullopt); }, "", kSmall},
  };
  for (const auto& c : cases) {
    const std::string bytes = c.build();
    EXPECT_EQ(message_of(open_zip(bytes, c.limits)), c.expected) << c.what;
    // Keeping what the verification inflates changes no outcome.
    EXPECT_EQ(message_of(open_keeping(bytes, keep_every_entry, c.limits)), c.expected) << c.what << " (kept)";
    EXPECT_EQ(message_of(open_keeping(bytes, keep_every_entry, c.limits, keep_every_entry)), c.expected)
        << c.what << " (kept, with a body)";
  }
}

TEST(ZipGate, ErrorKindsAndMessages) {
  CancelFlag cancelled{true};
  auto r = open_and_verify(file_with_bytes(empty_end_record()), {}, cancelled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ZipGateError::Kind::Cancelled);
  EXPECT_EQ(r.error().message(), "Request was cancelled by the client.");

  CancelFlag clear{false};
  r = open_and_verify(File(-1), {}, clear);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ZipGateError::Kind::Io);
  EXPECT_EQ(r.error().message(), "Bad file descriptor");

  EXPECT_EQ(open_zip("tiny").error().kind, ZipGateError::Kind::Corrupt);
  EXPECT_EQ(open_zip(with_end([](ZipEndOptions& e) { e.zip64_locator = true; })).error().kind,
            ZipGateError::Kind::Rejected);
}

// A flag set while the archive is being inflated stops the open at its next
// pull: 100 overlapping copies of a 4 MiB entry take far longer to inflate
// than the flag takes to arrive.
TEST(ZipGate, CancellationStopsInflation) {
  File file = file_with_bytes(overlapping(4 << 20, 100, std::nullopt));
  CancelFlag cancel{false};
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    request_cancel(cancel);
  });
  auto start = std::chrono::steady_clock::now();
  auto r = open_and_verify(std::move(file), {}, cancel);
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(ZipGate, ReadsEntries) {
  const std::string big = [] {
    std::string s;
    for (int i = 0; s.size() < 200000; ++i) s += "<w:t>" + std::to_string(i) + "</w:t>";
    return s;
  }();
  ZipWriter w;
  w.add_dir("word/");
  w.add("word/document.xml", big);
  w.add_stored("stored.txt", "plain \xFF bytes");
  w.add("bom.txt", "\xEF\xBB\xBFtext");
  w.add("empty.xml", "");
  ZipEntryOptions shorter;
  shorter.uncompressed_size = 100;  // declares more than it holds
  w.add("short.txt", "only this", shorter);
  auto opened = open_zip(w.finish());
  ASSERT_TRUE(opened) << opened.error().message();
  const ZipArchive& zip = opened.value();

  EXPECT_EQ(zip.entries().size(), 6u);
  EXPECT_EQ(zip.read_entry_bytes("word/document.xml").value(), big);
  EXPECT_EQ(zip.read_entry_bytes("stored.txt").value(), "plain \xFF bytes");
  EXPECT_EQ(zip.read_entry_string("stored.txt").value(), "plain \xEF\xBF\xBD bytes");
  EXPECT_EQ(zip.read_entry_string("bom.txt").value(), "\xEF\xBB\xBFtext");
  EXPECT_EQ(zip.read_entry_string("empty.xml").value(), "");
  EXPECT_EQ(zip.read_entry_bytes("short.txt").value(), "only this");
  for (const char* absent : {"word/", "word", "/word/document.xml", "Word/document.xml", "missing"}) {
    EXPECT_FALSE(zip.read_entry_bytes(absent).value()) << absent;
    EXPECT_FALSE(zip.read_entry_prefix(absent, 10).value()) << absent;
    EXPECT_EQ(zip.read_entry_bytes_capped(absent, 10, CancelFlag{false}).value().status,
              CappedEntry::Status::NotFound);
  }
  EXPECT_FALSE(zip.find_case_insensitive("word/"));
  EXPECT_FALSE(zip.find_case_insensitive("WORD/"));
}

TEST(ZipGate, ReadsPrefixes) {
  ZipWriter w;
  w.add("deflated.txt", "caf\xC3\xA9 au lait");
  w.add_stored("stored.txt", "caf\xC3\xA9 au lait");
  w.add("empty.txt", "");
  w.add_stored("empty-stored.txt", "");
  auto opened = open_zip(w.finish());
  ASSERT_TRUE(opened);
  const ZipArchive& zip = opened.value();
  struct Case {
    const char* name;
    uint64_t max;
    std::string text;
    bool truncated;
  };
  const Case cases[] = {
      {"deflated.txt", 0, "", true},
      {"deflated.txt", 4, "caf\xEF\xBF\xBD", true},  // the cut splits the e-acute
      {"deflated.txt", 13, "caf\xC3\xA9 au lait", true},  // reached on the last pull
      {"deflated.txt", 14, "caf\xC3\xA9 au lait", false},
      {"stored.txt", 0, "", true},
      {"stored.txt", 4, "caf\xEF\xBF\xBD", true},
      {"stored.txt", 13, "caf\xC3\xA9 au lait", false},
      {"empty.txt", 0, "", false},
      {"empty-stored.txt", 0, "", false},
  };
  for (const auto& c : cases) {
    auto prefix = zip.read_entry_prefix(c.name, c.max);
    ASSERT_TRUE(prefix && prefix.value()) << c.name;
    EXPECT_EQ(prefix.value()->text, c.text) << c.name << " " << c.max;
    EXPECT_EQ(prefix.value()->truncated, c.truncated) << c.name << " " << c.max;
    // The same prefix from the bytes the verification kept.
    auto kept = open_keeping(w.finish(), keep_every_entry);
    ASSERT_TRUE(kept);
    auto from_kept = kept.value().read_entry_prefix(c.name, c.max);
    ASSERT_TRUE(from_kept && from_kept.value()) << c.name;
    EXPECT_EQ(from_kept.value()->text, c.text) << c.name << " " << c.max << " (kept)";
    EXPECT_EQ(from_kept.value()->truncated, c.truncated) << c.name << " " << c.max << " (kept)";
    const uint64_t entry_bytes = std::string_view(c.name).starts_with("empty") ? 0 : 13;
    EXPECT_EQ(kept.value().input().bytes(), std::min(c.max, entry_bytes)) << c.name << " " << c.max;
  }
}

// The verification's bytes of the entries the reader asks for are handed
// over by the first read. The file is cut after opening, so any read that
// inflates again fails: what still reads was kept.
TEST(ZipGate, KeptEntriesAreHandedOverOnce) {
  const std::string body(100000, 'b');
  ZipWriter w;
  w.add("keep/a.xml", "alpha");
  w.add("keep/prefix.xml", "prefix and more");
  w.add("keep/capped.xml", body);
  w.add_stored("keep/stored.xml", "stored");
  w.add("other.bin", "not asked for");
  // A second entry of a name is never read, so it takes no room: the first
  // entry declaring 20 MiB fits the 32 MiB allowance, the second does not.
  w.add("keep/dup.xml", "first");
  ZipEntryOptions twenty_mib;
  twenty_mib.uncompressed_size = 20u << 20;
  w.add("keep/dup.xml", "x", twenty_mib);
  w.add("keep/large1.xml", "one", twenty_mib);
  w.add("keep/large2.xml", "two", twenty_mib);
  const TempFile file(w.finish());
  auto opened_file = File::open_read(file.path());
  ASSERT_TRUE(opened_file);
  CancelFlag clear{false};
  auto opened = open_and_verify(std::move(opened_file).value(), {}, clear,
                                [](std::string_view name) { return name.starts_with("keep/"); });
  ASSERT_TRUE(opened) << opened.error().message();
  std::filesystem::resize_file(file.path(), 0);
  const ZipArchive& zip = opened.value();

  EXPECT_EQ(zip.read_entry_string("keep/a.xml").value(), "alpha");
  EXPECT_FALSE(zip.read_entry_bytes("keep/a.xml")) << "handed over once, then inflated again";
  EXPECT_EQ(zip.read_entry_prefix("keep/prefix.xml", 6).value()->text, "prefix");
  EXPECT_FALSE(zip.read_entry_bytes("keep/prefix.xml"));
  EXPECT_EQ(zip.read_entry_bytes_capped("keep/capped.xml", 10, clear).value().status, CappedEntry::Status::TooLarge);
  EXPECT_EQ(zip.read_entry_bytes_capped("keep/capped.xml", body.size(), clear).value().bytes, body);
  EXPECT_EQ(zip.read_entry_bytes("keep/dup.xml").value(), "first");
  EXPECT_EQ(zip.read_entry_bytes("keep/large1.xml").value(), "one");
  EXPECT_FALSE(zip.read_entry_bytes("keep/large2.xml")) << "past the allowance";
  EXPECT_FALSE(zip.read_entry_bytes("keep/stored.xml")) << "stored entries are read, not kept";
  EXPECT_FALSE(zip.read_entry_bytes("other.bin"));
  // The bytes handed over are metered as read ones are, each entry once.
  EXPECT_EQ(zip.input().bytes(), 5 + 6 + body.size() + 5 + 3);
}

// The body is kept past the allowance when every other entry asked for fits
// in it, and only then. Declared sizes stand in for large entries (an
// entry may inflate to less than it declares); the file is cut after
// opening, so only kept entries still read.
TEST(ZipGate, TheBodyIsKeptPastTheAllowanceWhenTheOthersFit) {
  ZipEntryOptions forty_mib;
  forty_mib.uncompressed_size = 40u << 20;
  ZipEntryOptions twenty_mib;
  twenty_mib.uncompressed_size = 20u << 20;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, ZipEntryOptions>> others;  // beside "body.xml", 40 MiB
    bool body_kept;
  };
  const Case cases[] = {
      {"alone", {}, true},
      {"the others within the allowance", {{"a.xml", twenty_mib}, {"b.xml", {}}}, true},
      {"the others past the allowance", {{"a.xml", twenty_mib}, {"b.xml", twenty_mib}}, false},
  };
  for (const Case& c : cases) {
    ZipWriter w;
    w.add("body.xml", "the body", forty_mib);
    for (const auto& [name, options] : c.others) w.add(name, name, options);
    const TempFile file(w.finish());
    auto opened_file = File::open_read(file.path());
    ASSERT_TRUE(opened_file);
    CancelFlag clear{false};
    auto opened = open_and_verify(std::move(opened_file).value(), {}, clear, keep_every_entry,
                                  [](std::string_view name) { return name == "body.xml"; });
    ASSERT_TRUE(opened) << opened.error().message();
    std::filesystem::resize_file(file.path(), 0);
    auto body = opened.value().read_entry_bytes("body.xml");
    EXPECT_EQ(body.ok(), c.body_kept) << c.what;
    if (body) {
      EXPECT_EQ(body.value(), "the body") << c.what;
    }
    // The others are kept within the allowance, as without a body.
    auto other = opened.value().read_entry_bytes("a.xml");
    EXPECT_EQ(other.ok() && other.value().has_value(), !c.others.empty()) << c.what;
  }
}

TEST(ZipGate, CappedReads) {
  ZipWriter w;
  w.add("a.bin", std::string(50000, 'a'));
  w.add_stored("s.bin", std::string(40000, 's'));
  auto opened = open_zip(w.finish());
  ASSERT_TRUE(opened);
  const ZipArchive& zip = opened.value();
  CancelFlag clear{false};
  auto found = zip.read_entry_bytes_capped("a.bin", 50000, clear);
  ASSERT_TRUE(found);
  EXPECT_EQ(found.value().status, CappedEntry::Status::Found);
  EXPECT_EQ(found.value().bytes, std::string(50000, 'a'));
  EXPECT_EQ(zip.read_entry_bytes_capped("s.bin", 40000, clear).value().bytes, std::string(40000, 's'));
  EXPECT_EQ(zip.read_entry_bytes_capped("a.bin", 49999, clear).value().status, CappedEntry::Status::TooLarge);
  CancelFlag cancelled{true};
  auto stopped = zip.read_entry_bytes_capped("a.bin", 50000, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cancelled());
  // The archive stays usable after a failed read.
  EXPECT_EQ(zip.read_entry_bytes("s.bin").value()->size(), 40000u);
}

TEST(ZipGate, NamesAndLookups) {
  ZipWriter w;
  w.add("Word/Document.XML", "first");
  w.add("dup.xml", "one");
  w.add("dup.xml", "two");
  w.add("caf\xE9.txt", "latin-1 name");
  w.add("\xC3\x84RGER.xml", "umlaut");
  auto opened = open_zip(w.finish());
  ASSERT_TRUE(opened);
  const ZipArchive& zip = opened.value();

  EXPECT_FALSE(zip.read_entry_string("word/document.xml").value());
  EXPECT_EQ(zip.find_case_insensitive("word/document.xml"), "Word/Document.XML");
  EXPECT_EQ(zip.find_case_insensitive("WORD/DOCUMENT.xml"), "Word/Document.XML");
  EXPECT_EQ(zip.find_case_insensitive("\xC3\xA4rger.XML"), "\xC3\x84RGER.xml");
  EXPECT_FALSE(zip.find_case_insensitive("word\\document.xml"));
  EXPECT_EQ(zip.read_entry_string("dup.xml").value(), "one");
  EXPECT_EQ(zip.read_entry_string("caf\xC3\xA9.txt").value(), "latin-1 name");
  EXPECT_FALSE(zip.entries()[3].name_is_utf8);
  EXPECT_FALSE(zip.carries_every_entry());
}

TEST(ZipGate, CarriesEveryEntry) {
  struct Case {
    std::vector<std::string> names;
    bool expected;
  };
  const Case cases[] = {
      {{"content.json", "metadata.json", "resources/", "resources/a.png", "./x", "a//b"}, true},
      {{"a.xml", "a.xml"}, false},
      {{"dir/", "dir/"}, false},
      {{"/etc/passwd"}, false},
      {{"a\\b.xml"}, false},
      {{"../up.xml"}, false},
      {{"a/../b.xml"}, false},
      {{"a/.."}, false},
      {{"a/..b/c..", "...", "..."}, false},
      {{"a/..b/c..", "..."}, true},
      {{"caf\xE9"}, false},
  };
  for (const auto& c : cases) {
    ZipWriter w;
    for (const auto& n : c.names) w.add_stored(n, "x");
    auto opened = open_zip(w.finish());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value().carries_every_entry(), c.expected) << testing::PrintToString(c.names);
  }
}

namespace {

bool is_zip_file(const std::filesystem::path& p) {
  static const char* const exts[] = {".docx", ".xlsx", ".xlsm", ".pptx", ".odt", ".epub", ".xmind", ".hwpx"};
  for (const char* e : exts)
    if (p.extension() == e) return true;
  return false;
}

}  // namespace

// Every real package in the corpus opens, and each entry reads back no
// longer than it declared.
TEST(ZipGate, CorpusPackagesOpen) {
  size_t opened_count = 0;
  for (const char* folder : {"docx", "xlsx", "pptx", "odt", "epub", "xmind", "thumbnails"}) {
    for (const auto& item : std::filesystem::directory_iterator(corpus_path(folder))) {
      if (!is_zip_file(item.path())) continue;
      auto file = File::open_read(item.path().string());
      ASSERT_TRUE(file) << item.path();
      auto zip = open_and_verify(std::move(file).value(), ZipLimits::standard(), CancelFlag{false});
      ASSERT_TRUE(zip) << item.path() << ": " << zip.error().message();
      ++opened_count;
      for (const auto& e : zip.value().entries()) {
        if (e.is_dir || zip.value().find_entry(e.name) != &e) continue;
        auto bytes = zip.value().read_entry_bytes(e.name);
        ASSERT_TRUE(bytes && bytes.value()) << item.path() << " " << e.name;
        EXPECT_LE(bytes.value()->size(), e.uncompressed_size) << item.path() << " " << e.name;
      }
    }
  }
  EXPECT_GT(opened_count, 150u);
}

// What the damaged and protected files of the corpus give: truncated and
// foreign files have no end record; the others are sound archives whose
// trouble lies in their content, which the extractors judge.
TEST(ZipGate, CorpusMalformedAndEncrypted) {
  constexpr const char* kNoEnd = "zip: end of central directory not found";
  struct Case {
    const char* path;
    const char* message;  // empty: opens
    bool carries = true;   // when it opens
  };
  const Case cases[] = {
      {"malformed/zip64.zip", "zip rejected: zip64 archives are not supported"},
      {"malformed/invalid.xlsx", ""},
      {"malformed/empty_archive.epub", ""},
      {"malformed/testODTnotaZipFile.odt", kNoEnd},
      {"malformed/truncated62886.docx", kNoEnd},
      {"malformed/testWORD_truncated.docx", kNoEnd},
      {"malformed/corrupt_file.epub", kNoEnd},
      {"malformed/ocf-zip-unreadable-no-end-header-fatal.epub", kNoEnd},
      {"malformed/ocf-zip-unreadable-image-with-epub-extension-fatal.epub", kNoEnd},
      {"malformed/clusterfuzz-testcase-minimized-POIXSLFFuzzer-6254434927378432.pptx", kNoEnd},
      {"malformed/clusterfuzz-testcase-minimized-POIXWPFFuzzer-5313273089884160.docx", kNoEnd},
      {"malformed/clusterfuzz-testcase-minimized-POIXWPFFuzzer-6442791109263360.docx",
       "zip: corrupt central directory"},
      {"malformed/Fuzzed.doc", kNoEnd},
      {"malformed/ocf-filename-duplicate-zip-entry-error.epub", "", false},
      {"malformed/ocf-filename-not-utf8-error.epub", "", false},
      {"malformed/ocf-mimetype-file-missing-error.epub", ""},
      {"malformed/ocf-container-not-ocf-error.epub", ""},
      {"malformed/no-rootfile.epub", ""},
      {"malformed/droste.zip", ""},
      {"malformed/poc-xmlbomb.xlsx", ""},
      {"malformed/poc-xmlbomb-empty.xlsx", ""},
      {"malformed/poc-shared-strings.xlsx", ""},
      {"malformed/xlsx-corrupted.xlsx", ""},
      {"encrypted/protected_agile.docx", kNoEnd},  // an OLE2 container, not a ZIP
      {"encrypted/testODTEncrypted.odt", ""},
      {"encrypted/pass_protected.ods", ""},
      {"encrypted/epub20_minimal_encryption.epub", ""},
  };
  for (const auto& c : cases) {
    auto file = File::open_read(corpus_path(c.path));
    ASSERT_TRUE(file) << c.path;
    auto zip = open_and_verify(std::move(file).value(), ZipLimits::standard(), CancelFlag{false});
    EXPECT_EQ(message_of(zip), c.message) << c.path;
    if (zip) {
      EXPECT_EQ(zip.value().carries_every_entry(), c.carries) << c.path;
    }
  }
}
