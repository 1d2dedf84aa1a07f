// META-INF/manifest.xml: the media type of the package root and whether any
// file entry carries encryption data.

#include "extract/odt/odt.hpp"
#include "extract/odt/prefix_map.hpp"
#include "extract/xml_util.hpp"
#include "platform/xml_pull.hpp"
#include "utf8.hpp"

namespace tessel {

namespace {

struct FileEntry {
  std::optional<std::string> path;
  std::optional<std::string> media_type;
};

// A later attribute of the same role replaces an earlier one.
FileEntry read_file_entry(const XmlEvent& tag, const PrefixMap& prefixes) {
  FileEntry entry;
  std::string scratch;
  for (XmlAttr& attr : attr_map(tag)) {
    const std::string_view key = prefixes.canonical_view(attr.key, scratch);
    if (key == "full-path" || key == "manifest:full-path") {
      entry.path = std::move(attr.value);
    } else if (key == "media-type" || key == "manifest:media-type") {
      entry.media_type = std::string(trim_unicode_whitespace(attr.value));
    }
  }
  return entry;
}

class ManifestScan {
 public:
  void on_tag(const XmlEvent& tag, bool is_start) {
    if (!prefixes_built_) {
      prefixes_ = PrefixMap::from_root_attrs(attr_map(tag));
      prefixes_built_ = true;
    }
    const std::string_view name = canonical_name(tag);
    if (name == "manifest:encryption-data") {
      if (inside_file_entry_) info_.encrypted = true;
      return;
    }
    if (name != "manifest:file-entry") return;
    FileEntry entry = read_file_entry(tag, prefixes_);
    if (entry.path == "/" && !root_recorded_) {
      info_.root_media_type = std::move(entry.media_type);
      root_recorded_ = true;
    }
    if (is_start) inside_file_entry_ = true;
  }

  void on_end(const XmlEvent& tag) {
    if (canonical_name(tag) == "manifest:file-entry") inside_file_entry_ = false;
  }

  ManifestInfo finish() && { return std::move(info_); }

 private:
  std::string_view canonical_name(const XmlEvent& tag) {
    lossy_name_.clear();
    append_utf8_lossy(lossy_name_, tag.name);
    return prefixes_.canonical_view(lossy_name_, scratch_);
  }

  ManifestInfo info_;
  PrefixMap prefixes_;
  bool prefixes_built_ = false;
  bool root_recorded_ = false;
  bool inside_file_entry_ = false;
  std::string lossy_name_;
  std::string scratch_;
};

}  // namespace

ManifestInfo manifest_info(const std::optional<std::string>& manifest) {
  if (!manifest) return {};
  ManifestScan scan;
  XmlPullParser parser(*manifest);
  // Each event consumes input, so the loop ends with the text.
  for (;;) {
    const XmlEvent ev = parser.next();
    switch (ev.kind) {
      case XmlEventKind::Start:
        scan.on_tag(ev, true);
        break;
      case XmlEventKind::Empty:
        scan.on_tag(ev, false);
        break;
      case XmlEventKind::End:
        scan.on_end(ev);
        break;
      case XmlEventKind::Eof:
      case XmlEventKind::Error:
        return std::move(scan).finish();
      default:
        break;
    }
  }
}

bool manifest_is_encrypted(const std::optional<std::string>& manifest) { return manifest_info(manifest).encrypted; }

}  // namespace tessel
