// META-INF/manifest.xml: the media type of the package root and whether any
// file entry carries encryption data.

#include "extract/odt/odt.hpp"
#include "extract/odt/prefix_map.hpp"
#include "extract/common/xml_util.hpp"
#include "platform/xml_pull.hpp"
#include "utf8.hpp"

namespace tessel {

namespace {

struct FileEntry {
  std::optional<std::string> path;
  std::optional<std::string> media_type;
};

// A later attribute of the same role replaces an earlier one.
FileEntry read_file_entry(const XmlEvent& tag, odt::PartNames& names) {
  FileEntry entry;
  for (XmlAttr& attr : attr_map(tag)) {
    const std::string_view key = names.canonical_key(attr.key);
    if (key == "full-path" || key == "manifest:full-path") {
      entry.path = std::move(attr.value);
    } else if (key == "media-type" || key == "manifest:media-type") {
      entry.media_type = std::string(trim_unicode_whitespace(attr.value));
    }
  }
  return entry;
}

// Events, as scan_xml_events hands them over; the end of input and a parse
// error end the scan alike.
class ManifestScan {
 public:
  void on_start(const XmlEvent& tag) { on_tag(tag, true); }
  void on_empty(const XmlEvent& tag) { on_tag(tag, false); }
  void on_end(const XmlEvent& tag) {
    if (names_.of(tag) == "manifest:file-entry") inside_file_entry_ = false;
  }

  ManifestInfo finish() && { return std::move(info_); }

 private:
  void on_tag(const XmlEvent& tag, bool is_start) {
    const std::string_view name = names_.of(tag);
    if (name == "manifest:encryption-data") {
      if (inside_file_entry_) info_.encrypted = true;
      return;
    }
    if (name != "manifest:file-entry") return;
    FileEntry entry = read_file_entry(tag, names_);
    if (entry.path == "/" && !root_recorded_) {
      info_.root_media_type = std::move(entry.media_type);
      root_recorded_ = true;
    }
    if (is_start) inside_file_entry_ = true;
  }

  ManifestInfo info_;
  odt::PartNames names_;
  bool root_recorded_ = false;
  bool inside_file_entry_ = false;
};

}  // namespace

ManifestInfo manifest_info(const std::optional<std::string>& manifest) {
  if (!manifest) return {};
  ManifestScan scan;
  scan_xml_events(*manifest, scan);
  return std::move(scan).finish();
}

bool manifest_is_encrypted(const std::optional<std::string>& manifest) { return manifest_info(manifest).encrypted; }

}  // namespace tessel
