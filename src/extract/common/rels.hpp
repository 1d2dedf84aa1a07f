#pragma once
// Package path resolution: references found inside a document package
// (relationship targets, EPUB hrefs) turned into ZIP entry names, purely as
// text. Results never start or end with '/', use '/' separators and hold no
// "." or ".." segments; references that leave the package resolve to nothing.

#include <optional>
#include <string>
#include <string_view>

namespace tessel {

// True when `ref` starts with a URI scheme: an ASCII letter, then letters,
// digits, '+', '-' or '.', up to a ':'. A drive letter ("C:") counts.
bool has_uri_scheme(std::string_view ref);

// `path` with empty and "." segments dropped and ".." applied; ".." never
// climbs above the root.
std::string normalize_zip_path(std::string_view path);

// The percent-decoded text; absent when a '%' is not followed by two
// hexadecimal digits or the result (escapes decoded or not) is not valid
// UTF-8.
std::optional<std::string> percent_decode_strict(std::string_view text);

// A relationship target resolved against the part that holds it (`base`, an
// entry name). Empty when the target is external or cannot be decoded; an
// empty target gives the directory of `base`.
std::string resolve_target(std::string_view base, std::string_view target);

// An EPUB href resolved against the entry name of the document holding it;
// absent when the href leaves the package. Fragment and query are dropped;
// an href that is only a fragment names `base` itself.
std::optional<std::string> resolve_epub_href(std::string_view base, std::string_view href);

}  // namespace tessel
