// The scan job: walk, compare, mark and act, as the window and the command
// line run it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "PpmFixture.h"
#include "TempTree.h"
#include "finder/ScanJob.h"

namespace {

// Checks with access() and F_OK, so true means only that the path names an existing entry; the
// tests use it after each action to see whether a file really went.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

// With the reference engine, a and c (the small picture) and b (the big one) fall in one group
// with the reference copy, because ref.ppm lies under a reference folder; other.ppm matches
// nothing.
TEST(ScanJob, MarksKeepsReferenceCopiesAndActsOnlyOnWhatTheScanSaw) {
  TTempTree tree;
  // big and small draw the same blocks at two sizes, so they group; other passes a third argument
  // and forms no group of its own.
  const std::string big = BlocksPpm(96, 72), small = BlocksPpm(48, 36), other = BlocksPpm(64, 48, 9);
  tree.Add("photos/a.ppm", small);       // heads the group, smaller than the reference
  tree.Add("photos/b.ppm", big);         // a copy of the reference: marked
  tree.Add("photos/c.ppm", small);       // changed after the scan: kept
  tree.Add("photos/keep/ref.ppm", big);  // reference copy: never marked, never touched
  tree.Add("photos/other.ppm", other);

  TScanJob job;
  job.Settings.Folder = tree.Path("photos");
  job.Settings.ReferenceFolders = {tree.Path("photos/keep")};
  job.Settings.Engine = TFinderEngine::Reference;
  job.Walk.Filters = {"*.ppm"};
  ASSERT_TRUE(job.Run());
  EXPECT_FALSE(job.Stopped);
  // All five files count as scanned, including other.ppm, which joins no group.
  ASSERT_EQ(job.ScannedFiles().size(), 5u);
  ASSERT_EQ(job.GroupHeads().size(), 1u);
  std::vector<std::string> marked;
  // MarkedFiles yields indices into Finder.FileNames and Finder.Images, which run in step.
  for (int k : job.MarkedFiles()) marked.push_back(job.Finder.FileNames[static_cast<size_t>(k)]);
  // ref.ppm is missing from the marks although it holds the same bytes as b.ppm: a reference copy
  // is never marked by the scan.
  EXPECT_EQ(marked, (std::vector<std::string>{tree.Path("photos/a.ppm"), tree.Path("photos/b.ppm"),
                                              tree.Path("photos/c.ppm")}));

  // A marked reference copy (set by hand) is still passed by.
  for (int k = 0; k < static_cast<int>(job.Finder.Images.size()); ++k)
    if (job.IsReference(k)) job.Finder.Images[static_cast<size_t>(k)]->Marked = true;
  { std::ofstream(tree.Path("photos/c.ppm"), std::ios::app) << ' '; }

  // Before this, the reference copy was marked by hand and c.ppm grew by one byte, so the action
  // meets four marked files.
  const std::vector<TFileActionResult> results = job.ActOnMarked(TFileActionKind::Delete);
  // Four results: the three the scan marked plus the hand-marked reference copy; other.ppm is
  // unmarked and gets no result.
  ASSERT_EQ(results.size(), 4u);
  for (const TFileActionResult& r : results) {
    SCOPED_TRACE(r.Path);
    // Only a and b may go: c no longer matches what the scan saw, and ref sits in a reference
    // folder.
    const bool gone = r.Path == tree.Path("photos/a.ppm") || r.Path == tree.Path("photos/b.ppm");
    EXPECT_EQ(r.Done, gone);
    EXPECT_EQ(r.Gone, gone);
    EXPECT_EQ(Exists(r.Path), !gone);
    if (r.Path == tree.Path("photos/c.ppm")) {
      EXPECT_EQ(r.Outcome, "changed since the scan, not deleted");
    }
    if (r.Path == tree.Path("photos/keep/ref.ppm")) {
      EXPECT_EQ(r.Outcome, "in a reference folder, not deleted");
    }
  }
  // An unmarked file outside the group is left alone.
  EXPECT_TRUE(Exists(tree.Path("photos/other.ppm")));
  // What is gone lost its mark; a second round acts on what stayed only.
  const std::vector<TFileActionResult> again = job.ActOnMarked(TFileActionKind::Delete);
  // a and b lost their marks when deleted; c and ref keep theirs, are tried again and refused
  // again.
  ASSERT_EQ(again.size(), 2u);
  EXPECT_FALSE(again[0].Done || again[1].Done);
}

// The progress callback stops the job during its first report, which comes while the file list is
// built, before any file count is known.
TEST(ScanJob, AStopDuringTheWalkComparesNothing) {
  TTempTree tree;
  tree.Add("a/x.ppm", BlocksPpm(32, 24));
  tree.Add("b/y.ppm", BlocksPpm(32, 24));
  TScanJob job;
  job.Settings.Folder = tree.Root();
  job.Walk.Filters = {"*.ppm"};
  int reports = 0;
  job.OnProgress = [&](const std::string& text, int position, int maximum) {
    ++reports;
    // rfind with position 0 matches only at the start, so this checks the text begins with that
    // prefix.
    EXPECT_EQ(text.rfind("Building file list ... ", 0), 0u) << text;
    EXPECT_EQ(position, 0);
    EXPECT_EQ(maximum, 0);
    job.RequestStop();
  };
  EXPECT_FALSE(job.Run());
  EXPECT_EQ(reports, 1);
  // Both flags are set, telling a stop in the walk apart from a stop during comparing.
  EXPECT_TRUE(job.Stopped && job.StoppedWhileWalking);
  EXPECT_TRUE(job.ScannedFiles().empty());
  EXPECT_TRUE(job.Report().Stopped);
  // The next run starts afresh.
  job.OnProgress = nullptr;
  EXPECT_TRUE(job.Run());
  EXPECT_EQ(job.ScannedFiles().size(), 2u);
  // x and y hold the same picture in different folders and form one group.
  EXPECT_EQ(job.GroupHeads().size(), 1u);
}

// With no reference folders, orig and small form one group and only the smaller file is marked.
TEST(ScanJob, MovesAndCopiesOutsideTheScannedFolderAndTheReportTellsWhatHappened) {
  TTempTree tree;
  const std::string big = BlocksPpm(96, 72), small = BlocksPpm(48, 36);
  tree.Add("photos/a/orig.ppm", big);
  const std::string copy = tree.Add("photos/b/c/small.ppm", small);
  tree.Add("photos/other.ppm", BlocksPpm(64, 48, 9));
  tree.Add("out/");
  TScanJob job;
  job.Settings.Folder = tree.Path("photos");
  job.Walk.Filters = {"*.ppm"};
  ASSERT_TRUE(job.Run());
  ASSERT_EQ(job.MarkedFiles().size(), 1u);
  const int k = job.MarkedFiles()[0];
  ASSERT_EQ(job.Finder.FileNames[static_cast<size_t>(k)], copy);

  // Into the scanned folder nothing goes: each file says why.
  std::vector<TFileActionResult> results = job.ActOnMarked(TFileActionKind::Move, tree.Path("photos/a"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].Done || results[0].Gone);
  EXPECT_EQ(results[0].Outcome, "could not be moved");
  EXPECT_EQ(results[0].Detail, "the target folder is inside the scanned folder: choose a folder outside it");
  EXPECT_TRUE(Exists(copy));

  // A copy keeps the file's folders below the target; file and mark stay.
  results = job.ActOnMarked(TFileActionKind::Copy, tree.Path("out"), true);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Done);
  EXPECT_FALSE(results[0].Gone);
  EXPECT_EQ(results[0].Target, tree.Path("out/b/c/small.ppm"));
  EXPECT_TRUE(Exists(copy));
  EXPECT_TRUE(job.Finder.Images[static_cast<size_t>(k)]->Marked);

  // A move then finds that name taken and takes the next.
  results = job.ActOnMarked(TFileActionKind::Move, tree.Path("out"), true);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Done && results[0].Gone);
  EXPECT_EQ(results[0].Target, tree.Path("out/b/c/small (2).ppm"));
  EXPECT_FALSE(Exists(copy));
  // A move takes the file away, so it loses its mark; a copy did not.
  EXPECT_FALSE(job.Finder.Images[static_cast<size_t>(k)]->Marked);

  // The document shows the file as marked when it was moved, and where it
  // went, in its group and in the list of actions.
  const std::string json = ScanReportJson(job.Finder, job.Report());
  // size is the byte count of the small picture's file, 48 by 36.
  const std::string entry = "\"path\": \"" + copy + "\", \"width\": 48, \"height\": 36, \"size\": " +
                            std::to_string(small.size()) + ", \"marked\": true, \"similarity\": ";
  EXPECT_NE(json.find(entry), std::string::npos) << json;
  EXPECT_NE(json.find(", \"action\": \"moved\", \"target\": \"" + tree.Path("out/b/c/small (2).ppm") + "\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"actions\": {\"action\": \"move\""), std::string::npos) << json;
  // A new scan forgets what was done.
  ASSERT_TRUE(job.Run());
  // A fresh run clears the recorded actions, so the word "action" appears nowhere in the report.
  EXPECT_EQ(ScanReportJson(job.Finder, job.Report()).find("action"), std::string::npos);
}

// The a files form one group and the b files (third argument 9) another, with b3 in photos/ref;
// marks are set by hand and only the warnings are checked, without any rescan.
TEST(ScanJob, WarnsWhenMarksWouldLeaveAGroupWithoutItsOriginalOrAnyFile) {
  TTempTree tree;
  tree.Add("photos/a1.ppm", BlocksPpm(96, 72));
  tree.Add("photos/a2.ppm", BlocksPpm(48, 36));
  tree.Add("photos/b1.ppm", BlocksPpm(96, 72, 9));
  tree.Add("photos/b2.ppm", BlocksPpm(48, 36, 9));
  tree.Add("photos/ref/b3.ppm", BlocksPpm(32, 24, 9));
  TScanJob job;
  job.Settings.Folder = tree.Path("photos");
  job.Walk.Filters = {"*.ppm"};
  ASSERT_TRUE(job.Run());
  ASSERT_EQ(job.GroupHeads().size(), 2u);
  const std::string kWholeOne = "All 2 files of one group are marked: no copy of this picture will be left.";
  const std::string kWholeTwo = "Every file of 2 groups is marked: no copy of these pictures will be left.";
  const std::string kOriginalOne = "The original of one group is marked: only its unmarked duplicates will be left.";
  const std::string kOriginalTwo = "The originals of 2 groups are marked: only their unmarked duplicates will be left.";
  struct TCase {
    std::vector<std::string> Marked;
    std::vector<std::string> Lines;
    bool Reference = false;  // photos/ref is a reference folder
  };
  const std::vector<TCase> cases = {
      {{"a2", "b2", "ref/b3"}, {}},
      {{"a1", "a2"}, {kWholeOne}},
      {{"a1", "a2", "b1", "b2", "ref/b3"}, {kWholeTwo}},
      {{"a1", "b1"}, {kOriginalTwo}},
      {{"a1", "a2", "b1", "b2"}, {kWholeOne, kOriginalOne}},
      // The reference copy stays, marked or not.
      {{"b1", "b2", "ref/b3"}, {kOriginalOne}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Marked));
    // Reference folders change per case on the same scan; only the last case makes b3 a reference
    // copy.
    job.SetReferenceFolders(c.Reference ? std::vector<std::string>{tree.Path("photos/ref")}
                                        : std::vector<std::string>{});
    for (size_t k = 0; k < job.Finder.Images.size(); ++k) {
      const std::string& name = job.Finder.FileNames[k];
      // Every mark is cleared first, so each case sees only its own marks.
      job.Finder.Images[k]->Marked = false;
      for (const std::string& m : c.Marked) job.Finder.Images[k]->Marked |= name == tree.Path("photos/" + m + ".ppm");
    }
    const TScanJob::TGroupWarnings w = job.MarkedGroupWarnings();
    EXPECT_EQ(w.Lines, c.Lines);
    // WholeGroup is expected exactly when a whole-group line comes first; in the mixed case that
    // line precedes the original line.
    EXPECT_EQ(w.WholeGroup, c.Lines.size() > 0 && c.Lines[0] != kOriginalOne && c.Lines[0] != kOriginalTwo);
  }
}
