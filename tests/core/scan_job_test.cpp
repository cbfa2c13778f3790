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

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

TEST(ScanJob, MarksKeepsReferenceCopiesAndActsOnlyOnWhatTheScanSaw) {
  TTempTree tree;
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
  ASSERT_EQ(job.ScannedFiles().size(), 5u);
  ASSERT_EQ(job.GroupHeads().size(), 1u);
  std::vector<std::string> marked;
  for (int k : job.MarkedFiles()) marked.push_back(job.Finder.FileNames[static_cast<size_t>(k)]);
  EXPECT_EQ(marked, (std::vector<std::string>{tree.Path("photos/a.ppm"), tree.Path("photos/b.ppm"),
                                              tree.Path("photos/c.ppm")}));

  // A marked reference copy (set by hand) is still passed by.
  for (int k = 0; k < static_cast<int>(job.Finder.Images.size()); ++k)
    if (job.IsReference(k)) job.Finder.Images[static_cast<size_t>(k)]->Marked = true;
  { std::ofstream(tree.Path("photos/c.ppm"), std::ios::app) << ' '; }

  const std::vector<TFileActionResult> results = job.ActOnMarked(TFileActionKind::Delete);
  ASSERT_EQ(results.size(), 4u);
  for (const TFileActionResult& r : results) {
    SCOPED_TRACE(r.Path);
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
  EXPECT_TRUE(Exists(tree.Path("photos/other.ppm")));
  // What is gone lost its mark; a second round acts on what stayed only.
  const std::vector<TFileActionResult> again = job.ActOnMarked(TFileActionKind::Delete);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_FALSE(again[0].Done || again[1].Done);
}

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
    EXPECT_EQ(text.rfind("Building file list ... ", 0), 0u) << text;
    EXPECT_EQ(position, 0);
    EXPECT_EQ(maximum, 0);
    job.RequestStop();
  };
  EXPECT_FALSE(job.Run());
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(job.Stopped && job.StoppedWhileWalking);
  EXPECT_TRUE(job.ScannedFiles().empty());
  EXPECT_TRUE(job.Report().Stopped);
  // The next run starts afresh.
  job.OnProgress = nullptr;
  EXPECT_TRUE(job.Run());
  EXPECT_EQ(job.ScannedFiles().size(), 2u);
  EXPECT_EQ(job.GroupHeads().size(), 1u);
}
