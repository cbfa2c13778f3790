// tarvelle-cli scan and similarity, run as a separate program.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CliRun.h"
#include "PpmFixture.h"
#include "TempTree.h"
#include "search/FindFile.h"
#include "settings/FileTypes.h"

namespace {

using TRun = TCliRun;

// Runs the command-line program with these arguments and gives back its exit status and standard
// output; the folder-error test calls RunCli itself with a second path, and reads what was written
// to standard error from Err.
TRun Cli(const std::vector<std::string>& args) { return RunCli(args); }

// Bytes that no reader accepts.
const std::string kJunk = "this is not an image";

TEST(CliScan, ListsEveryFileAndReportsTheUnreadableOnes) {
  TTempTree tree;
  // Every file holds kJunk, so each image file ends up unreadable. notes.txt is left out by its
  // extension, which is why the scan lists five of the six. The quote, the backslash and the 0xff
  // byte test how names are escaped.
  for (const char* name : {"a.jpg", "sub/b.png", "sub/deeper/c.ppm", "notes.txt", "q\"uote\\.png", "bad\xff.png"})
    tree.Add(name, kJunk);
  // ScanOrder gives the order the program lists files in, so the expected JSON is built from it
  // rather than from the order of the names above.
  const std::vector<std::string> files = ScanOrder(tree.Root(), kAllImageFileTypes);
  ASSERT_EQ(files.size(), 5u);

  // Names escape '"' and '\' as JSON does and a byte outside UTF-8 as \udcXX.
  auto json = [&](const std::string& path) {
    // The cut keeps the leading slash: with root "/tmp/t" and path "/tmp/t/a.jpg", rel is
    // "/a.jpg", which the two checks below compare against.
    std::string rel = path.substr(tree.Root().size());
    // Only these two names need escaping; every other name is written out as it is.
    if (rel == "/q\"uote\\.png") rel = "/q\\\"uote\\\\.png";
    if (rel == "/bad\xff.png") rel = "/bad\\udcff.png";
    return "\"" + tree.Root() + rel + "\"";
  };
  std::string list;
  // The first entry is put after a newline and four spaces, each later one after a comma, a
  // newline and four spaces, which matches the indentation of the JSON the program writes.
  for (size_t i = 0; i < files.size(); ++i) list += (i ? ",\n    " : "\n    ") + json(files[i]);
  // The same list fills both "files" and "unreadable" because no file can be read. "groups" is
  // empty, and "similarity" repeats the value given on the command line.
  const std::string expected = "{\n  \"folder\": \"" + tree.Root() + "\",\n  \"similarity\": 75,\n  \"files\": [" +
                               list + "\n  ],\n  \"groups\": [],\n  \"unreadable\": [" + list +
                               "\n  ],\n  \"stopped\": false\n}\n";
  // The whole output is compared, so any change to key order, indentation or escaping fails here.
  const TRun run = Cli({"scan", "--format", "json", "--similarity", "75", "--engine", "reference", tree.Root()});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, expected);

  // Text output escapes the same names with \\ and \xHH, and names the
  // reason each file was not read. The fingerprint cache keeps the reasons:
  // a scan that takes the records from it (filled by the scan above) lists
  // the same.
  const TRun text = Cli({"scan", "--no-cache", tree.Root()});
  // Unreadable files do not make the scan fail; the status stays 0.
  EXPECT_EQ(text.Status, 0);
  // The summary counts all five files as scanned and all five as unreadable.
  EXPECT_NE(text.Out.find("5 files scanned, 0 groups, 0 duplicates, 0 marked, 5 unreadable\n"), std::string::npos)
      << text.Out;
  EXPECT_NE(text.Out.find("  " + tree.Root() + "/bad\\xff.png (another format)\n"), std::string::npos) << text.Out;
  // In text the quote is left as it is and only the backslash is doubled.
  EXPECT_NE(text.Out.find("  " + tree.Root() + "/q\"uote\\\\.png (another format)\n"), std::string::npos) << text.Out;
  // Without --no-cache, this run reads the records the JSON scan stored. --timing appends a
  // section that starts with "Folder walk:".
  const TRun cached = Cli({"scan", "--timing", tree.Root()});
  // Zero files decoded means all five records, reasons included, came from the cache.
  EXPECT_NE(cached.Out.find("Files decoded: 0, from the cache: 5\n"), std::string::npos) << cached.Out;
  // Cutting at the timing section must leave exactly the uncached text output, so reasons read
  // back from the cache print the same as freshly found ones.
  EXPECT_EQ(cached.Out.substr(0, cached.Out.find("Folder walk:")), text.Out);
}

TEST(CliScan, TypesChooseThePatterns) {
  TTempTree tree;
  // Each file holds kJunk, so the counts depend only on which names the type patterns match, not
  // on whether the files can be read.
  for (const char* name : {"a.jpg", "b.JPE", "c.png", "d.tif", "e.g3f", "f.ppm", "g.pgm", "h.wbmp"}) tree.Add(name, kJunk);
  struct TCase {
    const char* Types;
    size_t Files;
  };
  // .pgm has no row: it is never searched for.
  for (const TCase& c : {TCase{"jpeg", 2}, TCase{"png,tiff", 3}, TCase{"pxm,wbmp", 2}, TCase{"JPG,tif", 4}}) {
    const TRun run = Cli({"scan", "--types", c.Types, tree.Root()});
    EXPECT_EQ(run.Status, 0) << c.Types;
    // rfind from position 0 returning 0 checks that the output begins with the count, so a count
    // further down cannot match.
    EXPECT_EQ(run.Out.rfind(std::to_string(c.Files) + " files scanned", 0), 0u) << c.Types << "\n" << run.Out;
  }
}

// A file whose picture alone needs more than --memory-limit is listed with
// the unreadable files and its reason; the others are read.
TEST(CliScan, MemoryLimitListsPicturesTooLargeToRead) {
  TTempTree tree;
  // Even the 64 rows a thumbnail samples take more than 1 MiB.
  const std::string big = "P6\n6000 100\n255\n" + std::string(1800000, '\x40');
  // The header is followed by 10 x 10 pixels x 3 bytes = 300 bytes. The big picture has 6000 x 100
  // x 3 = 1800000 bytes, and its 64 sampled rows take 64 x 6000 x 3 = 1152000, above the 1048576
  // bytes of 1 MiB.
  const std::string small = "P6\n10 10\n255\n" + std::string(300, '\x40');
  tree.Add("big.ppm", big);
  tree.Add("small.ppm", small);
  tree.Add("junk.ppm", kJunk);
  // The limit is given as a bare number of MiB; "1M" and "0" are rejected in RejectsBadArguments.
  const TRun limited = Cli({"scan", "--memory-limit", "1", tree.Root()});
  EXPECT_EQ(limited.Status, 0);
  // Three files are scanned and two are unreadable: big.ppm is refused under the limit and
  // junk.ppm cannot be decoded. small.ppm is read.
  EXPECT_NE(limited.Out.find("3 files scanned, 0 groups, 0 duplicates, 0 marked, 2 unreadable\n"), std::string::npos)
      << limited.Out;
  EXPECT_NE(limited.Out.find("  " + tree.Path("big.ppm") + " (too large to read)\n"), std::string::npos) << limited.Out;
  EXPECT_NE(limited.Out.find("  " + tree.Path("junk.ppm") + " (another format)\n"), std::string::npos) << limited.Out;
  // The refusal depends on the limit, not on the file: the fingerprint cache
  // the first scan filled must not make the next scan refuse it too.
  const TRun standard = Cli({"scan", tree.Root()});
  // Without the limit big.ppm is read, so only junk.ppm stays unreadable.
  EXPECT_NE(standard.Out.find("1 unreadable\n"), std::string::npos) << standard.Out;
}

// A folder holding one image file scans it: the file is counted, and listed
// with its reason when it cannot be read.
TEST(CliScan, AFolderOfOneFileScansIt) {
  TTempTree bad;
  bad.Add("only.png", kJunk);
  // --no-cache makes the reason come from decoding the file now, not from an earlier run.
  const TRun one = Cli({"scan", "--no-cache", bad.Root()});
  EXPECT_EQ(one.Status, 0);
  EXPECT_NE(one.Out.find("1 files scanned, 0 groups, 0 duplicates, 0 marked, 1 unreadable\n"), std::string::npos)
      << one.Out;
  EXPECT_NE(one.Out.find("  " + bad.Path("only.png") + " (another format)\n"), std::string::npos) << one.Out;
  const TRun json = Cli({"scan", "--no-cache", "--format", "json", bad.Root()});
  // The JSON lists the one file alone in "unreadable", on its own line.
  EXPECT_NE(json.Out.find("\"unreadable\": [\n    \"" + bad.Path("only.png") + "\"\n  ]"), std::string::npos)
      << json.Out;

  TTempTree good;
  // A valid 10x10 PPM in a folder by itself is counted and read, with nothing unreadable.
  good.Add("only.ppm", "P6\n10 10\n255\n" + std::string(300, '\x40'));
  const TRun read = Cli({"scan", "--no-cache", good.Root()});
  EXPECT_NE(read.Out.find("1 files scanned, 0 groups, 0 duplicates, 0 marked, 0 unreadable\n"), std::string::npos)
      << read.Out;
}

TEST(CliScan, RejectsBadArguments) {
  const TTempTree tree({"a.jpg"});
  struct TCase {
    std::vector<std::string> Args;
    int Status;
  };
  // Status 2 marks a usage mistake and 1 a path that cannot be used. Similarity must lie within
  // 1..100 and be only digits. --permanent needs --delete-marked, --keep-structure needs a copy or
  // a move target, and only one action may be given.
  const std::vector<TCase> cases = {
      {{"scan"}, 2},
      {{"scan", "--similarity", "0", tree.Root()}, 2},
      {{"scan", "--similarity", "101", tree.Root()}, 2},
      {{"scan", "--similarity", "9x", tree.Root()}, 2},
      {{"scan", "--types", "jpeg,nope", tree.Root()}, 2},
      {{"scan", "--format", "xml", tree.Root()}, 2},
      {{"scan", "--engine", "turbo", tree.Root()}, 2},
      {{"scan", "--bogus", tree.Root()}, 2},
      {{"scan", "--memory-limit", "0", tree.Root()}, 2},
      {{"scan", "--memory-limit", "1M", tree.Root()}, 2},
      {{"scan", tree.Root(), tree.Root()}, 2},
      {{"scan", tree.Path("missing")}, 1},
      {{"scan", tree.Path("a.jpg")}, 1},
      {{"scan", "--permanent", tree.Root()}, 2},
      {{"scan", "--delete-marked", "--move-marked", tree.Root(), tree.Root()}, 2},
      {{"scan", "--copy-marked", tree.Path("missing"), "--move-marked", tree.Path("missing"), tree.Root()}, 2},
      {{"scan", "--keep-structure", tree.Root()}, 2},
      {{"scan", "--delete-marked", "--keep-structure", tree.Root()}, 2},
      {{"scan", "--move-marked", tree.Path("missing"), tree.Root()}, 1},
      {{"similarity", tree.Path("a.jpg")}, 2},
      {{"similarity", tree.Path("a.jpg"), tree.Path("missing.jpg")}, 1},
  };
  for (const TCase& c : cases) {
    const TRun run = Cli(c.Args);
    EXPECT_EQ(run.Status, c.Status) << ::testing::PrintToString(c.Args);
    // No failing case writes to standard output; whatever the program reports goes elsewhere.
    EXPECT_EQ(run.Out, "") << ::testing::PrintToString(c.Args);
  }
}

TEST(CliScan, PrintsGroupsWithMarksAndSimilarities) {
  TTempTree tree;
  // The third argument gives other.ppm content that stays out of the group, while small is the
  // same picture at half size.
  const std::string picture = BlocksPpm(80, 60), small = BlocksPpm(40, 30), other = BlocksPpm(80, 60, 9);
  tree.Add("orig.ppm", picture);
  tree.Add("other.ppm", other);
  tree.Add("copies/same.ppm", picture);
  tree.Add("copies/small.ppm", small);
  const std::vector<std::string> files = ScanOrder(tree.Root(), kAllImageFileTypes);
  // Four image files; their order decides which file heads a group and the order of its
  // duplicates.
  ASSERT_EQ(files.size(), 4u);

  // The similarity of the half-size copy is taken from the program itself and cut from its output
  // minus the final newline, because its exact value is not fixed here.
  const TRun sim = Cli({"similarity", tree.Path("orig.ppm"), tree.Path("copies/small.ppm")});
  EXPECT_EQ(sim.Status, 0);
  const std::string smallSimilarity = sim.Out.substr(0, sim.Out.size() - 1);
  // Even byte-identical pictures do not report exactly 1.
  EXPECT_EQ(Cli({"similarity", tree.Path("orig.ppm"), tree.Path("copies/same.ppm")}).Out, "0.999755859375\n");

  // Files of the root come first, so orig.ppm heads the group.
  auto entry = [&](const std::string& rel, int w, int h, size_t size, bool marked) {
    return "\"path\": \"" + tree.Path(rel) + "\", \"width\": " + std::to_string(w) + ", \"height\": " +
           std::to_string(h) + ", \"size\": " + std::to_string(size) + ", \"marked\": " + (marked ? "true" : "false");
  };
  // With marking by dimension on, the smaller copy is marked. With --no-mark-dim nothing is
  // marked. same.ppm has the original's size and is never marked.
  for (const bool markDim : {true, false}) {
    SCOPED_TRACE(markDim);
    std::string dups;
    // Duplicates are added in scan order, so the expected list follows the program's own order for
    // the two copies.
    for (const std::string& f : files) {
      if (f == tree.Path("copies/same.ppm"))
        dups += std::string(dups.empty() ? "\n       {" : ",\n       {") +
                entry("copies/same.ppm", 80, 60, picture.size(), false) + ", \"similarity\": 0.999755859375}";
      if (f == tree.Path("copies/small.ppm"))
        dups += std::string(dups.empty() ? "\n       {" : ",\n       {") +
                entry("copies/small.ppm", 40, 30, small.size(), markDim) + ", \"similarity\": " + smallSimilarity + "}";
    }
    const std::string groups = "  \"groups\": [\n    {\"original\": {" + entry("orig.ppm", 80, 60, picture.size(), false) +
                               "},\n     \"duplicates\": [" + dups + "]}\n  ],\n  \"unreadable\": [],\n";
    std::vector<std::string> args = {"scan", "--format", "json", tree.Root()};
    // The option goes right after "scan", ahead of the folder, which must come last.
    if (!markDim) args.insert(args.begin() + 1, "--no-mark-dim");
    const TRun run = Cli(args);
    EXPECT_EQ(run.Status, 0);
    // find is used because the output holds other keys around the groups.
    EXPECT_NE(run.Out.find(groups), std::string::npos) << run.Out << "\nexpected:\n" << groups;
  }

  const TRun text = Cli({"scan", tree.Root()});
  EXPECT_NE(text.Out.find("Group 1\n  original                 80x60"), std::string::npos) << text.Out;
  // 0.999755859375 x 100 rounds to 99.98 at two decimals.
  EXPECT_NE(text.Out.find("  similarity 99.98%        80x60"), std::string::npos) << text.Out;
  // One group with orig.ppm as original and two duplicates. Only small.ppm is marked, since text
  // output runs with the default marking.
  EXPECT_NE(text.Out.find("4 files scanned, 1 groups, 2 duplicates, 1 marked, 0 unreadable\n"), std::string::npos)
      << text.Out;
}

TEST(CliScan, DeletesOrMovesTheMarkedFilesOnlyWhenAsked) {
  TTempTree tree;
  const std::string picture = BlocksPpm(80, 60), small = BlocksPpm(40, 30), other = BlocksPpm(80, 60, 9);
  // copy is only a path here; the file itself is created at the first tree.Add below.
  const std::string orig = tree.Add("photos/orig.ppm", picture), copy = tree.Path("photos/copies/small.ppm");
  tree.Add("photos/other.ppm", other);
  tree.Add("dest/");
  const std::string dest = tree.Path("dest");
  // Gives one character per path, '1' if it exists: orig, copy, other, then dest/small.ppm. For
  // example "1110" means only the moved file is absent.
  auto present = [&] {
    std::string s;
    for (const std::string& p : {orig, copy, tree.Path("photos/other.ppm"), tree.Path("dest/small.ppm")})
      s += ::access(p.c_str(), F_OK) == 0 ? '1' : '0';
    return s;
  };

  tree.Add("photos/copies/small.ppm", small);
  // A scan asked for no action touches nothing.
  EXPECT_EQ(Cli({"scan", tree.Path("photos")}).Status, 0);
  EXPECT_EQ(present(), "1110");

  // Moved, with the outcome per file in the document.
  TRun run = Cli({"scan", "--format", "json", "--move-marked", dest, tree.Path("photos")});
  EXPECT_EQ(run.Status, 0);
  // "1011": the marked copy left photos and now sits in dest, while orig and other stay.
  EXPECT_EQ(present(), "1011");
  EXPECT_NE(run.Out.find("  \"actions\": {\"action\": \"move\", \"files\": [\n    {\"path\": \"" + copy +
                         "\", \"outcome\": \"moved\", \"done\": true, \"target\": \"" + tree.Path("dest/small.ppm") +
                         "\"}\n  ]},\n  \"stopped\": false\n}\n"),
            std::string::npos)
      << run.Out;

  // Deleted for good, reported as text.
  tree.Add("photos/copies/small.ppm", small);
  // The copy is put back first. dest/small.ppm from the move still exists, so the expected pattern
  // is again "1011".
  run = Cli({"scan", "--delete-marked", "--permanent", tree.Path("photos")});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(present(), "1011");
  // The text report lists each removed file with its outcome and then a count of removed against
  // marked.
  EXPECT_NE(run.Out.find("Deleted files:\n  " + copy + " - deleted\n1 of 1 marked file(s) removed.\n"),
            std::string::npos)
      << run.Out;

  // To the trash of the user's data folder.
  tree.Add("photos/copies/small.ppm", small);
  // XDG_DATA_HOME is pointed at a folder of the tree so the trash lands there, and it is restored
  // straight after the run so later tests see the old value.
  const std::string data = tree.Add("data/");
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string savedValue = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  run = Cli({"scan", "--delete-marked", tree.Path("photos")});
  if (saved) ::setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(present(), "1011");
  EXPECT_NE(run.Out.find(copy + " - moved to trash\n"), std::string::npos) << run.Out;
  // The trashed file keeps its own name under Trash/files of the data folder.
  EXPECT_EQ(::access((data + "/Trash/files/small.ppm").c_str(), F_OK), 0);
}

TEST(CliScan, SaysWhyAFolderCannotTakeTheMarkedFiles) {
  TTempTree tree;
  tree.Add("photos/a.ppm", BlocksPpm(40, 30));
  tree.Add("photos/sub/b.ppm", BlocksPpm(20, 15));
  const std::string plain = tree.Add("plain.txt", "not a folder");
  // to-photos resolves to the scanned folder and to-plain to a file, so the checks below must
  // follow links before judging a target.
  ASSERT_EQ(::symlink(tree.Path("photos").c_str(), tree.Path("to-photos").c_str()), 0);
  ASSERT_EQ(::symlink(plain.c_str(), tree.Path("to-plain").c_str()), 0);
  // The message shows the target as typed, including "//" or the link name, not the resolved path.
  const std::string inside = "' is inside the scanned folder: choose a folder outside it\n";
  struct TCase {
    std::string Option, Target, Message;
  };
  const std::vector<TCase> cases = {
      {"--move-marked", tree.Path("missing"), "folder '" + tree.Path("missing") + "' does not exist\n"},
      {"--move-marked", plain, "'" + plain + "' is not a folder\n"},
      {"--copy-marked", tree.Path("to-plain"), "'" + tree.Path("to-plain") + "' is not a folder\n"},
      {"--move-marked", tree.Path("photos"), "folder '" + tree.Path("photos") + inside},
      {"--copy-marked", tree.Path("photos//sub"), "folder '" + tree.Path("photos//sub") + inside},
      {"--move-marked", tree.Path("to-photos"), "folder '" + tree.Path("to-photos") + inside},
  };
  const std::string err = tree.Path("err.txt");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Option + " " + c.Target);
    // The second argument is a file that takes standard error, which is then read back as Err.
    const TRun run = RunCli({"scan", c.Option, c.Target, tree.Path("photos")}, err);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    // Every message starts with the program and command name.
    EXPECT_EQ(run.Err, "tarvelle-cli scan: " + c.Message);
  }
  // A refused target stops the run before any file is moved.
  EXPECT_TRUE(::access(tree.Path("photos/sub/b.ppm").c_str(), F_OK) == 0);
}

TEST(CliScan, CopiesKeepingFoldersAndListsWhatHappenedToEachFile) {
  TTempTree tree;
  const std::string picture = BlocksPpm(80, 60), small = BlocksPpm(40, 30);
  const std::string orig = tree.Add("photos/orig.ppm", picture), copy = tree.Add("photos/copies/small.ppm", small);
  tree.Add("out/");
  // The copy goes through this link, which tests that a linked target folder is accepted.
  ASSERT_EQ(::symlink(tree.Path("out").c_str(), tree.Path("to-out").c_str()), 0);
  auto read = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto has = [](const TRun& run, const std::string& text) {
    EXPECT_NE(run.Out.find(text), std::string::npos) << "no\n" << text << "\nin\n" << run.Out;
  };

  // Through a link to the target folder, under the file's own folder path;
  // the files stay where they are.
  TRun run = Cli({"scan", "--copy-marked", tree.Path("to-out"), "--keep-structure", tree.Path("photos")});
  EXPECT_EQ(run.Status, 0);
  // --keep-structure puts the copy under its folder path relative to the scanned folder, here
  // copies/, inside out.
  EXPECT_EQ(read(tree.Path("out/copies/small.ppm")), small);
  // Copying leaves the marked file where it was.
  EXPECT_EQ(read(copy), small);
  // The report names the target through the link as given, not through the resolved out folder.
  const std::string copied = tree.Path("to-out/copies/small.ppm");
  has(run, " bytes  kept    " + orig + "\n");
  has(run, " bytes  copied to " + copied + "  " + copy + "\n");
  has(run, "2 files scanned, 1 groups, 1 duplicates, 1 marked, 0 unreadable\n");
  has(run, "Copied files:\n  " + copy + " - copied to " + copied + "\n1 of 1 marked file(s) copied.\n");

  // A move: the file's entry stays marked and says where it went.
  run = Cli({"scan", "--format", "json", "--move-marked", tree.Path("out"), tree.Path("photos")});
  EXPECT_EQ(run.Status, 0);
  // Without --keep-structure the moved file goes straight into out, with no copies/ folder.
  EXPECT_EQ(read(tree.Path("out/small.ppm")), small);
  // The similarity is measured on the file at its new place, since the old path is empty after the
  // move.
  const TRun similarity = Cli({"similarity", orig, tree.Path("out/small.ppm")});
  // The moved file's entry keeps its old path and marked flag, and adds the action and the target.
  has(run, "\"path\": \"" + copy + "\", \"width\": 40, \"height\": 30, \"size\": " + std::to_string(small.size()) +
               ", \"marked\": true, \"similarity\": " + similarity.Out.substr(0, similarity.Out.size() - 1) +
               ", \"action\": \"moved\", \"target\": \"" + tree.Path("out/small.ppm") + "\"}");

  // To the trash, in text.
  tree.Add("photos/copies/small.ppm", small);
  // As above, the trash goes into a folder of the tree and XDG_DATA_HOME is restored right after
  // the run.
  const std::string data = tree.Add("data/");
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string savedValue = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  run = Cli({"scan", "--delete-marked", tree.Path("photos")});
  if (saved) ::setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(run.Status, 0);
  // The per-file line in text names the outcome between the size and the path.
  has(run, " bytes  moved to trash  " + copy + "\n");
  has(run, "1 marked, 0 unreadable\n");
}

TEST(CliScan, NeverLeavesTheFolderNorMarksAFileAsACopyOfItself) {
  TTempTree tree;
  const std::string picture = BlocksPpm(64, 48);
  const std::string real = tree.Add("photos/sub/real.ppm", picture);
  tree.Add("photos/other.ppm", BlocksPpm(64, 48, 7));
  // Outside the chosen folder: a copy and a smaller copy that would be
  // grouped with real.ppm if the walk went there.
  tree.Add("elsewhere/copy.ppm", picture);
  tree.Add("elsewhere/small.ppm", BlocksPpm(32, 24));
  // A relative link to a file inside the folder. It is reached before sub/real.ppm, so the same
  // file is not listed twice and cannot be marked as a copy of itself.
  ASSERT_EQ(::symlink("sub/real.ppm", tree.Path("photos/link.ppm").c_str()), 0);
  // A link to a sibling folder outside photos, which the walk must not follow.
  ASSERT_EQ(::symlink("../elsewhere", tree.Path("photos/away").c_str()), 0);
  // A link to the filesystem root; following it would take the walk across the whole disk.
  ASSERT_EQ(::symlink("/", tree.Path("photos/root").c_str()), 0);
  // Both engines must keep to the folder and to one listing per file.
  for (const char* engine : {"reference", "fast"}) {
    SCOPED_TRACE(engine);
    const TRun run = Cli({"scan", "--format", "json", "--engine", engine, tree.Path("photos")});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out.find("elsewhere"), std::string::npos) << run.Out;
    // No path through the away link appears either.
    EXPECT_EQ(run.Out.find("/away/"), std::string::npos) << run.Out;
    // real.ppm is reached through link.ppm first and listed once, by the
    // link: nothing is grouped, nothing marked.
    EXPECT_NE(run.Out.find("\"files\": [\n    \"" + tree.Path("photos/link.ppm") + "\",\n    \"" +
                           tree.Path("photos/other.ppm") + "\"\n  ]"),
              std::string::npos)
        << run.Out;
    // The real path never shows, not even inside a group.
    EXPECT_EQ(run.Out.find(real), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("\"groups\": []"), std::string::npos) << run.Out;
  }
}

TEST(CliScan, ListsTheFoldersItCannotReadWithTheUnreadableFiles) {
  TTempTree tree;
  tree.Add("a.ppm", BlocksPpm(64, 48));
  tree.Add("shut/b.ppm", BlocksPpm(64, 48));
  // The folder must be searchable by the other user so that only shut is unreadable.
  ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
  // Mode 0 makes shut unreadable for anyone but the administrator.
  ASSERT_EQ(::chmod(tree.Path("shut").c_str(), 0), 0);
  // The administrator reads every folder: run the scan as an ordinary user.
  std::vector<std::string> args = {"scan", "--format", "json", tree.Root()};
  TRun run;
  if (::geteuid() == 0) {
    // setpriv drops to user and group 65534 with no extra groups. Each argument is shell-quoted
    // because popen runs a shell.
    std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups -- " + ShellQuote(TARVELLE_CLI);
    for (const std::string& a : args) command += " " + ShellQuote(a);
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.Out.append(buf, n);
    const int status = ::pclose(p);
    // Gives -1 when the program did not exit normally.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    run = Cli(args);
  }
  ::chmod(tree.Path("shut").c_str(), 0700);
  // A failing status with no output means the program could not run as that user, so the test is
  // skipped rather than failed.
  if (run.Status != 0 && run.Out.empty()) GTEST_SKIP() << "tarvelle-cli cannot run as an ordinary user here";
  // The folder is listed with a trailing slash among the unreadable entries.
  EXPECT_NE(run.Out.find("\"unreadable\": [\n    \"" + tree.Path("shut/") + "\"\n  ]"), std::string::npos)
      << run.Out;
}

// The strict matching mode on real files: a picture and its copies turned,
// mirrored and in black and white, and two dark pictures of different shapes.
std::string FixtureBytes(const std::string& name) {
  // A missing fixture gives an empty string, because the stream fails and the iterator range is
  // empty.
  std::ifstream in(std::string(TARVELLE_FIXTURES) + "/strict/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CliScan, StrictMatchingFindsTurnedAndBlackAndWhiteCopies) {
  struct Case {
    const char* copy;
    const char* orientation;  // of the copy against the original
    const char* reverse;      // of the original against the copy
    // False for each case below: the standard mode finds none of these copies.
    bool standardFinds;
  } cases[] = {
      {"2-rotated90.png", "rotated 90°", "rotated 270°", false},
      {"3-rotated180.png", "rotated 180°", "rotated 180°", false},
      {"4-rotated270.png", "rotated 270°", "rotated 90°", false},
      {"5-mirrored.png", "mirrored", "mirrored", false},
      {"6-blackwhite.bmp", "unchanged", "unchanged", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    TTempTree tree;
    const std::string original = tree.Add("original.png", FixtureBytes("1-original.png"));
    // Keeps the dot, for example ".bmp", so the copy keeps the fixture's type.
    const std::string ext = std::string(c.copy).substr(std::string(c.copy).rfind('.'));
    tree.Add("copy" + ext, FixtureBytes(c.copy));
    // The file first in scan order heads the group, and the orientation is reported for the other
    // one, so the expected text depends on which file comes first.
    const bool originalFirst = ScanOrder(tree.Root(), kAllImageFileTypes).front() == original;
    for (const char* engine : {"fast", "reference"}) {
      const TRun run = Cli({"scan", "--format", "json", "--match", "strict", "--engine", engine, tree.Root()});
      EXPECT_EQ(run.Status, 0);
      // The strict mode is named in the output; the standard mode omits the key, as checked below.
      EXPECT_NE(run.Out.find("\n  \"match\": \"strict\",\n"), std::string::npos) << run.Out;
      EXPECT_NE(run.Out.find(std::string("\"orientation\": \"") + (originalFirst ? c.orientation : c.reverse) + "\"}"),
                std::string::npos)
          << run.Out;
    }
    const TRun standard = Cli({"scan", "--format", "json", tree.Root()});
    EXPECT_EQ(standard.Out.find("\"match\""), std::string::npos);
    EXPECT_EQ(standard.Out.find("\"orientation\""), std::string::npos);
    // Without strict matching no duplicates list appears, since each standardFinds is false.
    EXPECT_EQ(standard.Out.find("\"duplicates\"") != std::string::npos, c.standardFinds) << standard.Out;
  }

  // Two dark pictures that differ in shape: the standard mode pairs them,
  // the strict one does not.
  TTempTree dark;
  dark.Add("a.png", FixtureBytes("7-dark-a.png"));
  dark.Add("b.png", FixtureBytes("8-dark-b.png"));
  // The standard mode groups the two dark pictures.
  EXPECT_NE(Cli({"scan", dark.Root()}).Out.find("2 files scanned, 1 groups, 1 duplicates"), std::string::npos);
  // The strict mode does not.
  EXPECT_NE(Cli({"scan", "--match", "strict", dark.Root()}).Out.find("2 files scanned, 0 groups, 0 duplicates"),
            std::string::npos);

  // The text output names the orientation after the similarity.
  TTempTree turned;
  turned.Add("a.png", FixtureBytes("1-original.png"));
  turned.Add("b.png", FixtureBytes("3-rotated180.png"));
  const TRun text = Cli({"scan", "--match", "strict", turned.Root()});
  // The orientation follows the similarity percentage after a comma.
  EXPECT_NE(text.Out.find("%, rotated 180°"), std::string::npos) << text.Out;

  // An unknown match mode and a --match with no value are usage mistakes.
  EXPECT_EQ(Cli({"scan", "--match", "loose", dark.Root()}).Status, 2);
  EXPECT_EQ(Cli({"scan", "--match"}).Status, 2);
}

}  // namespace
