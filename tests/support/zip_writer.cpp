/*
 * Builds ZIP archives byte by byte in a string and puts bytes into files the archive reader can
 * open. Adding an entry just stores its name, content and options; finish() then works in two
 * passes, local headers with their data first, the central directory and end record after. True
 * sizes, CRC and offset pass from the first to the second in one Written per entry. A lie from the
 * options replaces a value as it is written, so the recorded truth stays intact.
 */
#include "support/zip_writer.hpp"

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

namespace tessel::test {

namespace {

// Low byte first, as ZIP wants; bits above the sixteenth are dropped.
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Written {
  uint32_t local_offset = 0;
  uint32_t compressed = 0;
  uint32_t uncompressed = 0;
  uint32_t crc = 0;
};

// raw_data wins over the method. The CRC and uncompressed size still come from the content.
std::string entry_data(const std::string& content, const ZipEntryOptions& o) {
  if (o.raw_data) return *o.raw_data;
  return o.method == kZipDeflated ? deflate_raw(content) : content;
}

// mkstemp and mkstemps overwrite the X's in place, so callers need their own writable copy. An
// empty TMPDIR counts as unset.
std::string temp_template() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/tessel-test-XXXXXX";
}

}  // namespace

size_t ZipWriter::add(std::string_view name, std::string_view content, ZipEntryOptions options) {
  entries_.push_back({std::string(name), std::string(content), std::move(options)});
  return entries_.size() - 1;
}

size_t ZipWriter::add_stored(std::string_view name, std::string_view content) {
  ZipEntryOptions o;
  o.method = kZipStored;
  return add(name, content, std::move(o));
}

size_t ZipWriter::add_dir(std::string_view name) { return add_stored(name, ""); }

std::string ZipWriter::finish() const {
  std::string out;
  std::vector<Written> written(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    const ZipEntryOptions& o = e.options;
    Written& w = written[i];
    // An earlier index can be shared because its Written is already filled in; an entry naming
    // itself or a later one writes its own data. A sharing entry gets no local header and shows up
    // in the central directory alone.
    if (o.share_data_of && *o.share_data_of < i) {
      w = written[*o.share_data_of];
    } else {
      std::string data = entry_data(e.content, o);
      // Cut before the compressed size is taken, so the two agree, while CRC and uncompressed size
      // describe the full content.
      if (o.cut_data_to && *o.cut_data_to < data.size()) data.resize(*o.cut_data_to);
      w.compressed = static_cast<uint32_t>(data.size());
      w.local_offset = static_cast<uint32_t>(out.size());
      w.uncompressed = static_cast<uint32_t>(e.content.size());
      w.crc = crc32_of(e.content);
      put32(out, 0x04034b50);
      put16(out, 20);
      put16(out, o.flags);
      put16(out, o.method);
      put32(out, 0);  // time and date
      put32(out, o.crc32.value_or(w.crc));
      put32(out, o.compressed_size.value_or(w.compressed));
      put32(out, o.uncompressed_size.value_or(w.uncompressed));
      put16(out, static_cast<uint32_t>(e.name.size()));
      put16(out, static_cast<uint32_t>(o.extra.size()));
      out += e.name;
      out += o.extra;
      out += data;
    }
  }
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    const ZipEntryOptions& o = e.options;
    const Written& w = written[i];
    put32(out, 0x02014b50);
    put16(out, 20);  // made by
    put16(out, 20);  // needed
    put16(out, o.flags);
    put16(out, o.method);
    put32(out, 0);
    put32(out, o.crc32.value_or(w.crc));
    put32(out, o.compressed_size.value_or(w.compressed));
    put32(out, o.uncompressed_size.value_or(w.uncompressed));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, static_cast<uint32_t>(o.extra.size()));
    put16(out, static_cast<uint32_t>(o.comment.size()));
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, o.local_header_offset.value_or(w.local_offset));
    out += e.name;
    out += o.extra;
    out += o.comment;
  }
  // Measured before the zip64 locator goes out, so the locator is not counted.
  const uint32_t directory_size = static_cast<uint32_t>(out.size() - directory_offset);
  // These 20 bytes stand alone: no zip64 end record is written for them to point at.
  if (end_.zip64_locator) {
    put32(out, 0x07064b50);
    put32(out, 0);
    put32(out, 0);  // offset of the zip64 end record (low, high)
    put32(out, 0);
    put32(out, 1);  // disks
  }
  const uint16_t count = end_.entry_count.value_or(static_cast<uint16_t>(entries_.size()));
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, end_.directory_size.value_or(directory_size));
  put32(out, end_.directory_offset.value_or(directory_offset));
  put16(out, static_cast<uint32_t>(end_.comment.size()));
  out += end_.comment;
  out += end_.trailing;
  return out;
}

std::string deflate_raw(std::string_view data, int level) {
  z_stream s{};
  // Negative window bits ask zlib for raw DEFLATE without header or checksum.
  if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  // The buffer has deflateBound() bytes, so one call must finish the stream; deflateEnd() runs
  // before the check so that a throw leaks nothing.
  int ret = deflate(&s, Z_FINISH);
  deflateEnd(&s);
  if (ret != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  return out;
}

uint32_t crc32_of(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

namespace {
int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  // write() may take fewer bytes than asked. Zero counts as failure, or the loop could spin
  // forever.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}
}  // namespace

File file_with_bytes(std::string_view bytes) {
  // A memory-backed file where the system has them (fuzz targets open one
  // per input), an unlinked temporary file elsewhere.
  std::string path = "memfd";
  int fd = ::memfd_create("tessel_test", 0);
  if (fd < 0) {
    path = temp_template();
    fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp " + path);
    ::unlink(path.c_str());
  }
  // No File holds the descriptor yet, so it is closed here before the throw.
  if (write_all(fd, bytes) != 0) {
    ::close(fd);
    throw std::runtime_error("write " + path);
  }
  ::lseek(fd, 0, SEEK_SET);
  return File(fd);
}

TempFile::TempFile(std::string_view bytes, std::string_view suffix) {
  path_ = temp_template() + std::string(suffix);
  // mkstemps needs the suffix length to find the X's: for ".doc" it skips the last 4 characters.
  int fd = ::mkstemps(path_.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("mkstemps " + path_);
  int rc = write_all(fd, bytes);
  ::close(fd);
  if (rc != 0) throw std::runtime_error("write " + path_);
}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

ZipResult<ZipArchive> open_zip(std::string_view bytes, ZipLimits limits) {
  CancelFlag never{false};
  return open_and_verify(file_with_bytes(bytes), limits, never);
}

ZipResult<ZipArchive> open_zip_then_cut(const TempFile& file, uint64_t keep) {
  auto archive = open_zip_file(file.path());
  // Cut after verification and through the path, so the archive already holds the file open when
  // it shrinks.
  if (archive) std::filesystem::resize_file(file.path(), keep);
  return archive;
}

ZipResult<ZipArchive> open_zip_file(const std::string& path, ZipLimits limits) {
  auto file = File::open_read(path);
  if (!file) return fail(ZipGateError::io(file.error()));
  CancelFlag never{false};
  return open_and_verify(std::move(file).value(), limits, never);
}

}  // namespace tessel::test
