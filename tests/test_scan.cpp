/*
 * Builds real folder trees on disk and checks which files a scan lists, how it spells their paths
 * and when it reports the list as truncated. TempTree owns a tree for the length of a test, scan
 * runs scan_dir with a cancel flag that stays unset, and relative_paths makes the result
 * comparable whatever the listing order. Truncated stands for entries lost to the depth limit, the
 * file limit or a lack of descriptors; hidden, unreadable and missing folders leave it false. The
 * descriptor limit belongs to the whole process, so it is lowered only within a narrow scope.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/scan_dir.hpp"

using namespace tessel;
namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "tessel-scan-XXXXXX").string();
    // mkdtemp writes the unique name over the six X's, so it needs a modifiable buffer. The result
    // points into pattern and is copied into root_ before pattern goes away.
    root_ = mkdtemp(pattern.data());
  }
  ~TempTree() {
    // With an error_code these calls report failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }

  // Creates a file (and its folders) with some content.
  void file(const std::string& relative, const std::string& content = "x") const {
    // relative must not start with a slash: operator/ would then discard root_ and the file would
    // land outside the tree.
    fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the full size is visible to
    // a scan that follows.
    std::ofstream(path, std::ios::binary) << content;
  }
  void folder(const std::string& relative) const { fs::create_directories(fs::path(root_) / relative); }
  // The target is stored as written and need not exist, which allows dangling links. Callers pass
  // absolute targets, since a relative one would be resolved from the link's own folder.
  void link(const std::string& target, const std::string& relative) const {
    fs::create_symlink(target, fs::path(root_) / relative);
  }

 private:
  // Has no trailing slash; tests append "/name" to it directly.
  std::string root_;
};

ScanDirResult scan(const std::string& root, std::optional<uint64_t> depth = std::nullopt,
                   std::optional<uint64_t> files = std::nullopt) {
  CancelFlag cancel{false};
  std::optional<ScanDirResult> result = scan_dir(root, depth, files, cancel);
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. On
  // failure the caller goes on with an empty result.
  EXPECT_TRUE(result.has_value());
  return result.value_or(ScanDirResult{});
}

// Listed paths relative to the root, sorted (the listing order is the system's).
std::vector<std::string> relative_paths(const ScanDirResult& result, const std::string& root) {
  std::vector<std::string> paths;
  for (const ScannedFile& f : result.files) {
    // The root must come without a trailing slash here. For root "/tmp/t" and path "/tmp/t/a/b.md"
    // the first 7 characters are checked and "a/b.md" is kept.
    EXPECT_EQ(f.path.substr(0, root.size() + 1), root + "/");
    paths.push_back(f.path.substr(root.size() + 1));
  }
  // Sorts by byte value, so upper case comes before lower case in the expected lists.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The names of a folder in the order the system lists them.
std::vector<std::string> listing_order(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (const dirent* e = readdir(dir)) {
    // Copied at once, since the next readdir may overwrite the entry.
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

}  // namespace

// The extension is the lower-cased text after the last dot of the last segment, with both slashes
// as separators; a name whose only dot comes first or last has none. "drawio.svg" and "drawio.png"
// are kept whole, because "diagram.drawio.svg" is listed while "photo.svg" is not.
TEST(ScanNames, ExtensionsAndListedKinds) {
  struct Case {
    std::string_view name;
    std::string_view ext;
    bool listed;
  };
  const Case cases[] = {
      {"Report.DOCX", "docx", true},
      {"archive.tar.gz", "gz", false},
      {"diagram.drawio.svg", "drawio.svg", true},
      {"Flow.DRAWIO.PNG", "drawio.png", true},
      {"Flow.drawio", "drawio", true},
      {"notes.MarkDown", "markdown", true},
      {"photo.svg", "svg", false},
      {"README", "", false},
      {"trailing.", "", false},
      {".profile", "", false},
      {"dir.d/file", "", false},
      {"dir\\sub.x\\a.md", "md", true},
      {"x.mm", "mm", true},
      {"café.PDF", "pdf", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document_extension(c.name), c.ext) << c.name;
    EXPECT_EQ(is_supported_tree_file(c.name), c.listed) << c.name;
  }
}

TEST(ScanNames, HiddenEntries) {
  TempTree tree;
  tree.file("Assets/.draftmill-assets.json", "{}");
  tree.folder("assets");  // the marker sits in "Assets" only (names differ on a case-sensitive system)
  struct Case {
    std::string_view name;
    bool is_folder;
    bool hidden;
  };
  // The same name can be hidden as one kind and shown as the other: "node_modules" only as a
  // folder, "thumbs.db" only as a file. These fixed names match in any letter case, "~$" counts
  // only at the start, and "Assets" is hidden because of the marker inside it.
  const Case cases[] = {
      {".notes.md", false, true},     {"~$draft.docx", false, true},  {".git", true, true},
      {"node_modules", true, true},   {"__MACOSX", true, true},       {"Node_Modules", true, true},
      {"Thumbs.db", false, true},     {"DESKTOP.INI", false, true},   {"thumbs.db", true, false},
      {"node_modules", false, false}, {"Assets", true, true},         {"assets", true, false},
      {"Assets", false, false},       {"report~$.docx", false, false}, {"ΣΧΟΛΕΙΟ", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hidden_entry(tree.root(), c.name, c.is_folder), c.hidden) << c.name << " folder=" << c.is_folder;
  }
}

TEST(Scan, ListsDocumentsAndLeavesOutHiddenLinkedAndOddEntries) {
  TempTree tree;
  tree.file("Report.DOCX", "12345");
  tree.file("archive.tar.gz");
  tree.file("diagram.drawio.svg");
  tree.file("Flow.drawio");
  tree.file(".notes.md");
  tree.file("~$draft.docx");
  tree.file("Thumbs.db");
  tree.file(".git/config.json");
  tree.file("node_modules/pkg/readme.md");
  tree.file("__MACOSX/a.docx");
  tree.file("Assets/.draftmill-assets.json", "{}");
  tree.file("Assets/inside.pdf");
  tree.file("assets2/assets/kept.pdf");  // no marker: walked
  tree.file("sub/deeper/notes.txt");
  tree.file("sub/skip.bin");
  tree.file("elsewhere/linked.docx");
  // Links are not followed, so a linked document appears once, under its real path.
  tree.link(tree.root() + "/Report.DOCX", "link-to-file.docx");
  tree.link(tree.root() + "/elsewhere", "link-to-folder");
  tree.link(tree.root() + "/missing", "dangling.md");
  // Neither name is valid UTF-8: 0xFF never occurs in it, and 0xC3 needs a continuation byte where
  // '-' stands. The folder is not entered, although the file inside has a plain name.
  tree.file(std::string("bad-\xFF-name.md"));
  tree.file(std::string("bad-\xC3-folder/inside.md"));
  // Only its type keeps the pipe out, as the name ends in a listed extension.
  ASSERT_EQ(mkfifo((tree.root() + "/pipe.md").c_str(), 0600), 0);

  const ScanDirResult result = scan(tree.root());
  // Entries left out by rule do not make the list incomplete.
  EXPECT_FALSE(result.truncated);
  const std::vector<std::string> expected = {
      "Flow.drawio",     "Report.DOCX",          "assets2/assets/kept.pdf",
      "diagram.drawio.svg", "elsewhere/linked.docx", "sub/deeper/notes.txt",
  };
  EXPECT_EQ(relative_paths(result, tree.root()), expected);

  for (const ScannedFile& f : result.files) {
    if (!f.path.ends_with("/Report.DOCX")) continue;
    EXPECT_EQ(f.size_bytes, 5u);
    struct stat st;
    ASSERT_EQ(stat(f.path.c_str(), &st), 0);
    // Milliseconds with the fraction kept: 2 s and 500000 ns give 2000.5.
    EXPECT_DOUBLE_EQ(f.mtime_ms, st.st_mtim.tv_sec * 1000.0 + st.st_mtim.tv_nsec / 1e6);
  }

  // The order is the folders' listing order, stable for an unchanged tree.
  const ScanDirResult again = scan(tree.root());
  // ASSERT, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(again.files.size(), result.files.size());
  for (size_t i = 0; i < again.files.size(); ++i) EXPECT_EQ(again.files[i].path, result.files[i].path);
}

TEST(Scan, PathsKeepTheRootAsGiven) {
  TempTree tree;
  tree.file("a/b.md");
  // Three spellings of one folder. The last goes through "a", which exists because of the file
  // created above.
  for (const std::string& root : {tree.root(), tree.root() + "/", tree.root() + "/./a/.."}) {
    const ScanDirResult result = scan(root);
    ASSERT_EQ(result.files.size(), 1u) << root;
    // A slash is added only if the root does not end with one; otherwise the root is an untouched
    // prefix of each path.
    const std::string separator = root.ends_with("/") ? "" : "/";
    EXPECT_EQ(result.files[0].path, root + separator + "a/b.md");
  }
}

TEST(Scan, RootThatCannotBeListedGivesNothing) {
  TempTree tree;
  tree.file("file.md");
  // A root that is a regular file is not listed itself, even with a listed extension. All three
  // roots still yield a result, just an empty one.
  for (const std::string& root : {tree.root() + "/missing", tree.root() + "/file.md", std::string()}) {
    const ScanDirResult result = scan(root);
    EXPECT_TRUE(result.files.empty()) << root;
    EXPECT_FALSE(result.truncated) << root;
  }
}

TEST(Scan, UnreadableFolderIsSkipped) {
  TempTree tree;
  tree.file("open/a.md");
  tree.file("closed/b.md");
  // mkdtemp makes the root accessible to its owner only. This sets 0755, so that the other user in
  // the child below can walk it and "closed" is the only obstacle.
  fs::permissions(tree.root(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  for (const char* folder : {"/open", "/closed"}) fs::permissions(tree.root() + folder, fs::perms::all);
  ASSERT_EQ(chmod((tree.root() + "/closed").c_str(), 0), 0);
  if (geteuid() != 0) {
    const ScanDirResult result = scan(tree.root());
    EXPECT_EQ(relative_paths(result, tree.root()), std::vector<std::string>{"open/a.md"});
    EXPECT_FALSE(result.truncated);
    return;
  }
  // Permissions do not bind the superuser: scan as an ordinary user in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    CancelFlag cancel{false};
    // Calls scan_dir directly, since a test failure recorded in the child would never reach the
    // parent; the exit status carries the verdict.
    std::optional<ScanDirResult> result = scan_dir(tree.root(), std::nullopt, std::nullopt, cancel);
    const bool ok = result && result->files.size() == 1 && result->files[0].path == tree.root() + "/open/a.md" &&
                    !result->truncated;
    // _exit skips destructors and exit handlers. A normal return would delete the tree under the
    // parent and run the rest of the test program twice.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status below has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong listing, 2: could not drop privileges";
}

TEST(Scan, DepthLimit) {
  TempTree tree;
  tree.file("top.md");
  tree.file("one/mid.md");
  tree.file("one/two/low.md");

  // Depth counts the folders below the root: 0 lists the root's own files, and "one/two/low.md"
  // needs 2. Truncated is set as soon as a folder that would be walked is cut off.
  ScanDirResult result = scan(tree.root(), 0);
  EXPECT_EQ(relative_paths(result, tree.root()), std::vector<std::string>{"top.md"});
  EXPECT_TRUE(result.truncated);

  result = scan(tree.root(), 1);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(relative_paths(result, tree.root()), (std::vector<std::string>{"one/mid.md", "top.md"}));
  EXPECT_TRUE(result.truncated);

  result = scan(tree.root(), 2);
  EXPECT_EQ(result.files.size(), 3u);
  EXPECT_FALSE(result.truncated);

  // Hidden folders are never entered, so they do not count as cut off.
  TempTree flat;
  flat.file("top.md");
  flat.file(".git/x.md");
  flat.file("node_modules/y.md");
  result = scan(flat.root(), 0);
  EXPECT_EQ(result.files.size(), 1u);
  EXPECT_FALSE(result.truncated);
}

// A chain of `levels` folders "d", each holding one document.
std::string make_chain(const TempTree& tree, int levels) {
  std::string relative;
  for (int depth = 1; depth <= levels; ++depth) {
    // Gives "d/x.md", "d/d/x.md" and so on, with nothing in the root itself. The document count
    // thus equals the depth needed: 300 levels scanned to depth 299 lose exactly one.
    relative += "d/";
    tree.file(relative + "x.md");
  }
  return relative;
}

TEST(Scan, WalksAnyDepthTheRequestAllows) {
  TempTree tree;
  make_chain(tree, 300);
  ScanDirResult result = scan(tree.root(), 1000);
  EXPECT_EQ(result.files.size(), 300u);
  EXPECT_FALSE(result.truncated);
  result = scan(tree.root(), 299);
  EXPECT_EQ(result.files.size(), 299u);
  EXPECT_TRUE(result.truncated);
}

// The soft descriptor limit lowered to what is open now plus `spare`, for
// the life of the object.
class DescriptorSqueeze {
 public:
  explicit DescriptorSqueeze(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    // Fill the table up to a low ceiling, then free `spare` slots.
    rlimit low = saved_;
    // Never raises the limit, and the low ceiling keeps the filling loop short. The hard limit
    // stays as it was, so the destructor may restore the soft one without privileges.
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &low);
    // Each open takes a free slot until none is left. With 5 descriptors in use and a ceiling of
    // 256, 251 are held, and closing `spare` of them leaves exactly that many for the scan.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    for (int i = 0; i < spare && !held_.empty(); ++i) {
      ::close(held_.back());
      held_.pop_back();
    }
  }
  ~DescriptorSqueeze() {
    for (int fd : held_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST(Scan, FolderThatCannotBeOpenedForLackOfDescriptorsMarksTheListIncomplete) {
  TempTree tree;
  make_chain(tree, 40);
  // The walk needs no more descriptors for a deep tree than for a flat one.
  {
    DescriptorSqueeze squeeze(3);
    const ScanDirResult result = scan(tree.root(), 100);
    EXPECT_EQ(result.files.size(), 40u);
    EXPECT_FALSE(result.truncated);
  }
  // Unlike a folder closed by its permissions, one that fails to open for lack of descriptors must
  // set truncated: the caller could get more from another attempt.
  for (int spare : {0, 1, 2}) {
    // Made anew in each round, so the previous squeeze is undone before the table is filled again.
    DescriptorSqueeze squeeze(spare);
    const ScanDirResult result = scan(tree.root(), 100);
    EXPECT_LT(result.files.size(), 40u) << spare;
    EXPECT_TRUE(result.truncated) << spare;
  }
}

TEST(Scan, RootWithANulByteNamesNothing) {
  TempTree tree;
  tree.file("a.md");
  // The length of 9 covers the NUL and the 8 characters after it; without it the literal would end
  // at the NUL and add nothing. A system call given this root would stop at the NUL and list the
  // real folder.
  const ScanDirResult result = scan(tree.root() + std::string("\0/ignored", 9));
  EXPECT_TRUE(result.files.empty());
  EXPECT_FALSE(result.truncated);
}

TEST(Scan, FileLimit) {
  TempTree empty;
  ScanDirResult result = scan(empty.root(), std::nullopt, 0);
  EXPECT_TRUE(result.files.empty());
  EXPECT_FALSE(result.truncated);

  TempTree one_entry;
  one_entry.file("skip.bin");
  // An entry that would not be listed still counts as something left behind, while the empty
  // folder above has nothing to leave.
  result = scan(one_entry.root(), std::nullopt, 0);
  EXPECT_TRUE(result.files.empty());
  EXPECT_TRUE(result.truncated);

  TempTree three;
  three.file("a.md");
  three.file("b.md");
  three.file("c.md");
  result = scan(three.root(), std::nullopt, 2);
  EXPECT_EQ(result.files.size(), 2u);
  EXPECT_TRUE(result.truncated);
  // Reaching the limit is not enough for truncated; here no entry follows the third file.
  result = scan(three.root(), std::nullopt, 3);
  EXPECT_EQ(result.files.size(), 3u);
  EXPECT_FALSE(result.truncated);

  // At the limit exactly, any further entry (listed or not) marks the scan
  // cut short; whether one follows depends on the system's listing order.
  TempTree mixed;
  mixed.file("a.md");
  mixed.file("b.md");
  mixed.file("c.bin");
  const std::vector<std::string> order = listing_order(mixed.root());
  // With c.bin last, both documents are taken and an entry remains, so the scan is cut short. In
  // the order a.md, c.bin, b.md the second document is the last entry and the list is complete.
  const bool entry_after_second_doc = order.back() == "c.bin";
  result = scan(mixed.root(), std::nullopt, 2);
  EXPECT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.truncated, entry_after_second_doc) << "listing ends with " << order.back();

  // The limit reached inside a subfolder stops every folder on the way up.
  TempTree nested;
  nested.file("sub/a.md");
  nested.file("sub/b.md");
  nested.file("z.md");
  nested.file("sub2/c.md");
  // Holds in every listing order, since three other documents remain whichever is found first.
  result = scan(nested.root(), std::nullopt, 1);
  EXPECT_EQ(result.files.size(), 1u);
  EXPECT_TRUE(result.truncated);
}

TEST(Scan, CancelledScanGivesNothing) {
  TempTree tree;
  tree.file("a.md");
  CancelFlag cancel{true};
  // No value at all, so a cancelled scan cannot be mistaken for an empty folder. The scan helper
  // is avoided because it expects a value.
  EXPECT_FALSE(scan_dir(tree.root(), std::nullopt, std::nullopt, cancel).has_value());
}

// A link named directly is followed, unlike one met during a scan. The size is that of the target,
// 3 bytes, while the path stays that of the link.
TEST(Scan, StatFileFollowsLinksAndWantsRegularFiles) {
  TempTree tree;
  tree.file("doc.md", "abc");
  tree.link(tree.root() + "/doc.md", "link.md");
  std::optional<ScannedFile> f = stat_file(tree.root() + "/link.md");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->size_bytes, 3u);
  EXPECT_EQ(f->path, tree.root() + "/link.md");
  EXPECT_FALSE(stat_file(tree.root()).has_value());
  EXPECT_FALSE(stat_file(tree.root() + "/missing.md").has_value());
}
