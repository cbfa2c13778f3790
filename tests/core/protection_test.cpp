// What the user meant to keep stays: files in reference folders, whatever
// path reaches them, and look-alikes that are not copies.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "CliRun.h"
#include "PpmFixture.h"
#include "TempTree.h"
#include "finder/ScanJob.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below root (links not followed) with its bytes.
std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink()) out[e.path().string()] = ReadAll(e.path().string());
  return out;
}

// The scanned folder S: two reference copies in S/ref, their lesser copies
// beside them, and the link S/a_alias -> S/ref, which sorts first, so the
// walk lists the reference files through the link. A linked root L -> S
// sits next to S.
struct TProtectedTree {
  TTempTree tree;
  std::string S, L;
  TProtectedTree() {
    S = tree.Path("S");
    L = tree.Path("L");
    tree.Add("S/ref/r1_big.ppm", BlocksPpm(96, 72));
    tree.Add("S/ref/r3_same.ppm", BlocksPpm(64, 48, 5));
    tree.Add("S/b1_small.ppm", BlocksPpm(48, 36));
    tree.Add("S/b3_same.ppm", BlocksPpm(64, 48, 5));
    fs::create_directory_symlink(S + "/ref", S + "/a_alias");
    fs::create_directory_symlink(S, L);
  }
};

TEST(Protection, AReferenceFileIsNeverMarkedMovedOrDeletedWhateverPathReachesIt) {
  struct TCase {
    const char* Name;
    std::string Folder, Reference;  // with @S and @L for the two roots
  };
  const std::vector<TCase> cases = {
      {"link inside", "@S", "@S/ref"},
      {"linked root", "@L", "@S/ref"},
      {"reference through the linked root", "@S", "@L/ref"},
      {"reference given as the link inside", "@S", "@S/a_alias"},
      {"doubled slashes", "@S", "@S//ref//"},
      {"dots", "@S/./", "@S/./ref/../ref/."},
      {"trailing slash", "@S/", "@S/ref/"},
      {"bind mount", "@S", "@M"},
  };
  for (const char* engine : {"reference", "fast"}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(engine) + ": " + c.Name);
      TProtectedTree t;
      auto expand = [&](std::string s) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"@S", t.S}, {"@L", t.L},
                                         {"@M", t.tree.Path("M")}})
          if (s.compare(0, key.size(), key) == 0) s = value + s.substr(key.size());
        return s;
      };
      const bool bind = c.Reference == "@M";
      if (bind) {
        // A second mount of the reference folder; only root can make one,
        // and not in every container.
        t.tree.Add("M/");
        if (::mount(t.tree.Path("S/ref").c_str(), t.tree.Path("M").c_str(), nullptr, MS_BIND, nullptr) != 0) continue;
      }
      const auto before = Contents(t.S + "/ref");
      const TCliRun run = RunCli({"scan", "--format", "json", "--engine", engine, "--reference", expand(c.Reference),
                                  "--delete-marked", "--permanent", expand(c.Folder)});
      if (bind) ::umount(t.tree.Path("M").c_str());
      EXPECT_EQ(run.Status, 0) << run.Out;
      // Byte for byte, the reference files are as they were.
      EXPECT_EQ(Contents(t.S + "/ref"), before);
      // The lesser copies elsewhere are gone, so the scan did act.
      EXPECT_FALSE(fs::exists(t.S + "/b1_small.ppm"));
      EXPECT_FALSE(fs::exists(t.S + "/b3_same.ppm"));
      // Each reference file is named as one and is not marked.
      size_t references = 0;
      for (size_t at = run.Out.find("\"reference\": true"); at != std::string::npos;
           at = run.Out.find("\"reference\": true", at + 1)) {
        ++references;
        const size_t line = run.Out.rfind('\n', at);
        EXPECT_NE(run.Out.substr(line, at - line).find("\"marked\": false"), std::string::npos);
      }
      EXPECT_EQ(references, 2u) << run.Out;
    }
  }
}

TEST(Protection, AMissingReferenceFolderIsAnErrorNotIgnored) {
  TProtectedTree t;
  const auto before = Contents(t.S);
  const std::string err = t.tree.Path("err.txt");
  const TCliRun run =
      RunCli({"scan", "--reference", t.S + "/Refs", "--delete-marked", "--permanent", t.S}, err);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("Reference folder '" + t.S + "/Refs' does not exist."), std::string::npos) << run.Err;
  EXPECT_EQ(Contents(t.S), before);
}

TEST(Protection, LookAlikesKeepTheirGroupButAreNeverMarked) {
  // Dark and foggy pictures: every one is within the standard threshold of
  // the first, none has its shapes; n0_copy is a real (smaller) copy.
  TTempTree tree;
  tree.Add("d/n0.ppm", WavesPpm(128, 96, 1, 0, 40, 18));
  tree.Add("d/n0_copy.ppm", WavesPpm(64, 48, 1, 0, 40, 18));
  tree.Add("d/n1.ppm", WavesPpm(256, 192, 1, 1, 40, 18));
  tree.Add("d/n2.ppm", WavesPpm(64, 48, 2, 1, 40, 18));
  tree.Add("d/n3_fog.ppm", WavesPpm(32, 24, 3, 1, 44, 10));
  for (TFinderEngine engine : {TFinderEngine::Reference, TFinderEngine::Fast}) {
    TScanJob job;
    job.Settings.Folder = tree.Path("d");
    job.Settings.Engine = engine;
    job.Settings.CachePath.clear();
    job.Walk.Filters = {"*.ppm"};
    ASSERT_TRUE(job.Run());
    // One group, as the gray levels alone decide.
    ASSERT_EQ(job.GroupHeads(), std::vector<int>{0});
    const TDImage& head = *job.Finder.Images[0];
    ASSERT_EQ(head.Duplicates, (std::vector<int32_t>{1, 2, 3, 4}));
    std::vector<bool> lookAlike, marked;
    for (const auto& r : job.Finder.Images) {
      lookAlike.push_back(r->LookAlike);
      marked.push_back(r->Marked);
    }
    EXPECT_EQ(lookAlike, (std::vector<bool>{false, false, true, true, true}));
    // Only the copy is marked; the larger look-alike n1 does not make the
    // original a lesser copy.
    EXPECT_EQ(marked, (std::vector<bool>{false, true, false, false, false}));
    // Marking all lesser copies again, by hand, marks the same; a
    // look-alike can still be marked by hand.
    job.MarkLesserCopies();
    EXPECT_EQ(job.MarkedFiles(), std::vector<int>{1});
    EXPECT_TRUE(job.SetMark(3, true));
    const std::string json = ScanReportJson(job.Finder, job.Report());
    EXPECT_NE(json.find("n2.ppm\", \"width\": 64, \"height\": 48, \"size\": " +
                        std::to_string(fs::file_size(tree.Path("d/n2.ppm"))) +
                        ", \"marked\": true, \"lookalike\": true, \"similarity\": "),
              std::string::npos)
        << json;
  }
  // The strict mode groups the copy alone with its original.
  TScanJob strict;
  strict.Settings.Folder = tree.Path("d");
  strict.Settings.Match = TMatchMode::Strict;
  strict.Walk.Filters = {"*.ppm"};
  ASSERT_TRUE(strict.Run());
  EXPECT_EQ(strict.GroupHeads(), std::vector<int>{0});
  EXPECT_EQ(strict.Finder.Images[0]->Duplicates, std::vector<int32_t>{1});
}

}  // namespace
