// Moving and copying marked files into a folder: which folders may take
// them, copies that never replace nor change anything, and folder paths
// kept below the target without ever leaving it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempTree.h"
#include "finder/Deletion.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, which the
// refusal checks below compare against the original content.
std::string Read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Turns each folder path into its TFolderId. A path that cannot be resolved fails the test and
// names the path, but the unset id is still pushed, so the result keeps one entry per folder.
std::vector<TFolderId> Ids(const std::vector<std::string>& folders) {
  std::vector<TFolderId> ids;
  for (const std::string& f : folders) {
    TFolderId id;
    EXPECT_TRUE(FolderIdOf(f, id)) << f;
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

// CheckTargetFolder is judged against the scanned folder "photos" and the reference folder
// "originals/kept". Trailing or doubled slashes, "." and ".." parts, and links all reach the same
// real folder, so they give the same answer.
TEST(TargetFolder, IsJudgedByWhereItReallyIs) {
  TTempTree tree;
  const std::string scanned = tree.Add("photos/sub/");
  tree.Add("photos/file.jpg");
  const std::string reference = tree.Add("originals/kept/");
  tree.Add("out/");
  // "to-sub" leads into the scanned folder, "to-out" into an allowed folder, "to-file" to a plain
  // file, and "dangling" to nothing.
  fs::create_symlink(tree.Path("photos/sub"), tree.Path("to-sub"));
  fs::create_symlink(tree.Path("out"), tree.Path("to-out"));
  fs::create_symlink(tree.Path("photos/file.jpg"), tree.Path("to-file"));
  fs::create_symlink(tree.Path("nowhere"), tree.Path("dangling"));
  struct TCase {
    std::string Target;
    TTargetFolderProblem Problem;
  };
  const std::vector<TCase> cases = {
      {tree.Path("out"), TTargetFolderProblem::None},
      {tree.Path("to-out"), TTargetFolderProblem::None},  // a link to a folder is that folder
      {tree.Root(), TTargetFolderProblem::None},         // holds the scanned folder: not inside it
      {tree.Path("photos"), TTargetFolderProblem::InsideScanned},
      {tree.Path("photos/"), TTargetFolderProblem::InsideScanned},
      {tree.Path("photos//sub"), TTargetFolderProblem::InsideScanned},
      {tree.Path("out/../photos/./sub"), TTargetFolderProblem::InsideScanned},
      {tree.Path("to-sub"), TTargetFolderProblem::InsideScanned},
      {tree.Path("originals"), TTargetFolderProblem::None},
      {tree.Path("originals/kept"), TTargetFolderProblem::InsideReference},
      {tree.Path("missing"), TTargetFolderProblem::Missing},
      {tree.Path("dangling"), TTargetFolderProblem::Missing},
      {tree.Path("photos/file.jpg/x"), TTargetFolderProblem::Missing},
      {tree.Path("photos/file.jpg"), TTargetFolderProblem::NotAFolder},
      {tree.Path("to-file"), TTargetFolderProblem::NotAFolder},
      {"", TTargetFolderProblem::Missing},
  };
  // Each failing case prints its target. "originals" only holds the reference folder, so it
  // passes, while "originals/kept" itself is refused.
  for (const TCase& c : cases) {
    EXPECT_EQ(CheckTargetFolder(c.Target, tree.Path("photos"), {tree.Path("originals/kept")}), c.Problem) << c.Target;
  }
  EXPECT_STREQ(TargetFolderProblemText(TTargetFolderProblem::InsideScanned),
               "is inside the scanned folder: choose a folder outside it");
}

TEST(TargetFolder, CopiesNeverReplaceNorChangeAnything) {
  TTempTree tree;
  const std::string photo = tree.Add("photos/a.jpg", "picture");
  tree.Add("out/a.jpg", "already there");
  const TFileIdentity scanned = FileIdentityOf(photo);
  TTransferTarget target;
  target.Folder = tree.Path("out");

  // "out/a.jpg" already exists, so the copy takes the next free name, "a (2).jpg", and the
  // existing file keeps its content.
  TMoveResult r = CopyMarkedFile(photo, scanned, target);
  EXPECT_EQ(r.Outcome, TMoveOutcome::Copied) << r.Detail;
  EXPECT_EQ(r.Target, tree.Path("out/a (2).jpg"));
  EXPECT_EQ(Read(tree.Path("out/a (2).jpg")), "picture");
  EXPECT_EQ(Read(tree.Path("out/a.jpg")), "already there");
  // The file itself is untouched: still the one the scan saw.
  EXPECT_TRUE(FileIdentityOf(photo).SameFileAs(scanned));
  // Comparing the modification times down to the nanosecond shows that the copy carries the
  // source's time rather than the moment it was written.
  struct stat from {}, to {};
  ASSERT_EQ(::stat(photo.c_str(), &from), 0);
  ASSERT_EQ(::stat(r.Target.c_str(), &to), 0);
  EXPECT_EQ(from.st_mtim.tv_sec, to.st_mtim.tv_sec);
  EXPECT_EQ(from.st_mtim.tv_nsec, to.st_mtim.tv_nsec);

  // A link is copied as a link; its target is neither copied nor touched.
  fs::create_symlink("a.jpg", tree.Path("photos/link.jpg"));
  // The identity passed is the link's own, so the link counts as the marked file rather than
  // "a.jpg".
  r = CopyMarkedFile(tree.Path("photos/link.jpg"), FileIdentityOf(tree.Path("photos/link.jpg")), target);
  EXPECT_EQ(r.Outcome, TMoveOutcome::Copied) << r.Detail;
  EXPECT_TRUE(fs::is_symlink(tree.Path("out/link.jpg")));
  EXPECT_EQ(fs::read_symlink(tree.Path("out/link.jpg")), "a.jpg");

  // Changed since the scan: no copy, not even a partial one.
  { std::ofstream(photo, std::ios::app) << " and more"; }
  // The appended text makes the file differ from the identity taken before the change. The next
  // free name would be "a (3).jpg", so its absence shows that no partial copy was started.
  r = CopyMarkedFile(photo, scanned, target);
  EXPECT_EQ(r.Outcome, TMoveOutcome::Changed);
  EXPECT_FALSE(fs::exists(tree.Path("out/a (3).jpg")));
  EXPECT_STREQ(CopyOutcomeText(r.Outcome), "changed since the scan, not copied");
}

// Each case gives a target folder, a relative path to keep below it, and the folders the path must
// never reach; an empty Expected means the transfer is refused.
TEST(TargetFolder, KeptFolderPathsStayInsideTheTarget) {
  TTempTree tree;
  const std::string photos = tree.Add("t/photos/");
  tree.Add("elsewhere/");
  tree.Add("out/trip/");
  fs::create_symlink(tree.Path("elsewhere"), tree.Path("out/linked"));
  tree.Add("out/plain", "a file");
  struct TCase {
    const char* Name;
    std::string Folder, Relative;
    std::vector<std::string> Forbidden;
    std::string Expected;  // where the file lands; empty: refused
  };
  const std::vector<TCase> cases = {
      {"made as needed", tree.Path("out"), "2024/may", {photos}, tree.Path("out/2024/may/p.jpg")},
      {"an existing folder is used", tree.Path("out"), "trip", {photos}, tree.Path("out/trip/p.jpg")},
      {"empty and dot parts are skipped", tree.Path("out/"), "./a//b/", {photos}, tree.Path("out/a/b/p.jpg")},
      {"no folder up", tree.Path("out"), "trip/../..", {photos}, ""},
      {"no link followed", tree.Path("out"), "linked/x", {photos}, ""},
      {"a file is no folder", tree.Path("out"), "plain/x", {photos}, ""},
      // A target that holds the scanned folder: the path leads back into it.
      {"never into a forbidden folder", tree.Path("t"), "photos/deeper", {photos}, ""},
  };
  // The move pass runs first, then the copy pass. Each case adds "in/p.jpg" again, because a move
  // takes the file away.
  for (const bool copy : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (copy ? ", copy" : ", move"));
      const std::string file = tree.Add("in/p.jpg", "picture");
      // The forbidden folders are passed as ids, not paths.
      TTransferTarget target{c.Folder, c.Relative, Ids(c.Forbidden)};
      const TMoveResult r = copy ? CopyMarkedFile(file, FileIdentityOf(file), target)
                                 : MoveMarkedFile(file, FileIdentityOf(file), target);
      // On a refusal the outcome is Failed with a reason, and the source still holds its content.
      if (c.Expected.empty()) {
        EXPECT_EQ(r.Outcome, TMoveOutcome::Failed);
        EXPECT_FALSE(r.Detail.empty());
        EXPECT_EQ(Read(file), "picture");
      } else {
        EXPECT_EQ(r.Outcome, copy ? TMoveOutcome::Copied : TMoveOutcome::Moved) << r.Detail;
        EXPECT_EQ(r.Target, c.Expected);
        EXPECT_EQ(Read(c.Expected), "picture");
        // After a move the source is gone, and after a copy it stays. Removing the landed file
        // lets the next case reuse the same name without a clash.
        EXPECT_EQ(fs::exists(file), copy);
        fs::remove(c.Expected);
      }
    }
  }
  // Nothing was made outside the target nor inside the scanned folder.
  EXPECT_TRUE(fs::is_empty(tree.Path("elsewhere")));
  EXPECT_TRUE(fs::is_empty(photos));
  EXPECT_FALSE(fs::exists(tree.Path("p.jpg")));
}
