// The fingerprint cache: a scan served from it gives the same document as a
// scan that decodes every file, in both engines and both match modes; a row
// whose file changed in any way is decoded again; a refusal as too large
// holds only for its budget and smaller ones; a cache that is damaged,
// locked, of another format or read-only is reported once and the scan goes
// on without it, and one that cannot be written keeps serving its rows;
// another program's database is never changed; two programs may share one
// cache.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "PpmFixture.h"
#include "TempTree.h"
#include "finder/DFinder.h"
#include "finder/FingerprintCache.h"
#include "finder/Marking.h"
#include "finder/ScanReport.h"
#include "search/FindFile.h"
#include "settings/FileTypes.h"

namespace {

// Reads the whole file as bytes. A path that cannot be opened gives an empty string, because the
// failed stream yields an empty iterator range.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Paths are relative to the fixture folder named by TARVELLE_FIXTURES, so "pnm/mono.pbm" is read
// from that folder's pnm subfolder.
std::string Fixture(const std::string& relative) { return ReadFile(std::string(TARVELLE_FIXTURES) + "/" + relative); }

// A 16-bit gray picture: a thumbnail whose format has no gray values here.
std::string Gray16Pgm(int width, int height) {
  // A P5 header with a maximum of 65535 means each gray sample takes two bytes, which is why the
  // loop below writes two chars per pixel.
  std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
  // Pixel k gets the bytes k & 255 and k * 7 cut to eight bits, so the picture is not flat. For
  // example, pixel 1 gives bytes 1 and 7, and pixel 40 gives 40 and 24.
  for (int k = 0; k < width * height; ++k) out += std::string{static_cast<char>(k & 255), static_cast<char>(k * 7)};
  return out;
}

// A folder with a bit of every kind of record: colour copies at other sizes,
// a JPEG (read by the sampling path of the fast engine), black-and-white,
// gray and palette pictures, turned copies for the strict mode, a 16-bit
// gray picture and a file no reader accepts.
std::vector<std::string> FillMixedFolder(TTempTree& tree) {
  // Ten files are added here and four strict copies below, so the tests see 14 paths, in the order
  // they were added.
  std::vector<std::string> files = {
      tree.Add("a.ppm", BlocksPpm(80, 60)),
      tree.Add("b.ppm", BlocksPpm(160, 120)),
      tree.Add("c.ppm", BlocksPpm(80, 60, 3)),
      tree.Add("mono1.pbm", Fixture("pnm/mono.pbm")),
      tree.Add("mono2.pbm", Fixture("pnm/mono.pbm")),
      tree.Add("gray.pgm", Fixture("pnm/gray.pgm")),
      tree.Add("photo.jpg", Fixture("photo/photo.jpg")),
      tree.Add("photo.png", Fixture("photo/photo.png")),
      tree.Add("deep16.pgm", Gray16Pgm(40, 30)),
      tree.Add("junk.png", "not a picture"),
  };
  // Each strict picture keeps its fixture name under a strict/ subfolder of the tree.
  for (const char* name : {"1-original.png", "2-rotated90.png", "5-mirrored.png", "6-blackwhite.bmp"})
    files.push_back(tree.Add(std::string("strict/") + name, Fixture(std::string("strict/") + name)));
  return files;
}

// The result of one scan: the rendered document and the two counters that tell decoded files from
// files served by the cache.
struct TScan {
  std::string Json;
  int64_t Decoded = 0;
  int64_t Cached = 0;
};

// Runs the whole path a scan takes: find duplicates, apply the default marking rules, fill a
// report and render it as JSON. With a null cache every file is decoded, which gives the reference
// document that cached scans are compared with.
TScan Scan(const std::vector<std::string>& files, TFinderEngine engine, TMatchMode match,
           TFingerprintCache* cache = nullptr, int threshold = 80) {
  TDFinder finder;
  finder.Engine = engine;
  finder.Match = match;
  finder.Cache = cache;
  finder.FindDuplicates(files, threshold);
  ApplyMarkingRules(finder, TMarkingRules{});
  TScanReport report;
  report.Folder = "folder";
  report.Similarity = threshold;
  report.Files = files;
  // Unreadable holds indices into files, not paths, so each one is turned back into its path
  // before it goes into the report.
  for (int32_t k : finder.Unreadable) report.Unreadable.push_back(files[static_cast<size_t>(k)]);
  // Only strict mode writes its mode name into the report; in standard mode the field keeps its
  // default.
  if (match == TMatchMode::Strict) report.Match = MatchModeName(match);
  return {ScanReportJson(finder, report), finder.DecodedFiles, finder.CachedFiles};
}

// A cache in a folder of its own; every failure is counted.
struct TTestCache {
  TTempTree Home;
  // Home is declared before Path, so it is built first and Path can be derived from it; reordering
  // the two members would read Home before it exists.
  std::string Path = Home.Path("tarvelle/fingerprints.db");
  TFingerprintCache Cache;
  int Errors = 0;
  std::string Message;
  TTestCache() {
    // The callback counts every report and keeps the latest text, so tests can check for exactly
    // one report or none. It captures this, so a TTestCache must stay where it was constructed.
    Cache.OnError = [this](const std::string& message) {
      ++Errors;
      Message = message;
    };
  }
  // On failure Cache.Error() holds the reason, which the tests print or search.
  bool Open() { return Cache.Open(Path); }
};

// Points XDG_CACHE_HOME at a folder for the life of the object.
class TCacheHomeAt {
 public:
  // Processes started from this one while the object lives inherit the changed variable. That is
  // how the command-line runs below find their cache under the temporary home.
  explicit TCacheHomeAt(const std::string& dir) {
    // The flag tells an unset variable apart from one set to an empty string, so the destructor
    // can restore exactly the earlier state.
    if (const char* old = std::getenv("XDG_CACHE_HOME")) saved_ = old, hadSaved_ = true;
    ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  }
  // Restores the earlier value or removes the variable, so later tests see the environment they
  // started with.
  ~TCacheHomeAt() {
    if (hadSaved_) ::setenv("XDG_CACHE_HOME", saved_.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
  }

 private:
  std::string saved_;
  bool hadSaved_ = false;
};

TEST(FingerprintCache, CachedScansGiveTheSameDocumentInBothEnginesAndModes) {
  TTempTree tree;
  const std::vector<std::string> files = FillMixedFolder(tree);
  // With FillMixedFolder, n is 14, and every file counts, including the one no reader accepts.
  const int64_t n = static_cast<int64_t>(files.size());
  TTestCache c;
  ASSERT_TRUE(c.Open()) << c.Cache.Error();
  // Only the very first combination scans into an empty cache. Every later one goes straight to a
  // warm scan that relies on rows written under another engine or mode.
  bool first = true;
  // One cache for all four: rows written by one engine serve the other.
  for (TMatchMode match : {TMatchMode::Standard, TMatchMode::Strict})
    for (TFinderEngine engine : {TFinderEngine::Fast, TFinderEngine::Reference}) {
      SCOPED_TRACE(std::string(MatchModeName(match)) + (engine == TFinderEngine::Fast ? " fast" : " reference"));
      // The uncached scan decodes every file, even the unreadable one, so it always reports n
      // decodes.
      const TScan plain = Scan(files, engine, match);
      EXPECT_EQ(plain.Decoded, n);
      if (first) {
        const TScan cold = Scan(files, engine, match, &c.Cache);
        EXPECT_EQ(cold.Json, plain.Json);
        EXPECT_EQ(cold.Decoded, n);
        first = false;
      }
      // A warm scan decodes nothing. Even the unreadable file comes from the cache, so a failed
      // read is stored as a row too.
      const TScan warm = Scan(files, engine, match, &c.Cache);
      EXPECT_EQ(warm.Json, plain.Json);
      EXPECT_EQ(warm.Decoded, 0);
      EXPECT_EQ(warm.Cached, n);
    }
  // The set is not trivial: groups, the black-and-white pair (strict mode
  // only) and the unreadable file are in the documents.
  const std::string strict = Scan(files, TFinderEngine::Fast, TMatchMode::Strict, &c.Cache).Json;
  // The searched text is the end of the mono2.pbm path followed by its width key, which shows the
  // file stands in the document as a record of its own.
  EXPECT_NE(strict.find("mono2.pbm\", \"width\""), std::string::npos) << strict;
  EXPECT_NE(strict.find("\"orientation\""), std::string::npos);
  EXPECT_NE(strict.find("junk.png"), std::string::npos);
  // None of the five cached scans reported a failure through OnError.
  EXPECT_EQ(c.Errors, 0);
}

// Moves a file's modification time back to what it was, so that only the
// part of the key under test (and the status-change time) differs.
void SetModified(const std::string& path, const timespec& mtime) {
  // UTIME_OMIT in the first slot keeps the access time. The second slot sets the modification
  // time, and the kernel still moves the status-change time.
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// If stat fails, st stays zeroed and the result is time zero.
timespec ModifiedOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

TEST(FingerprintCache, AChangedFileIsDecodedAgain) {
  // Each case changes p3.ppm in one way after the cache was filled; every one must make its row
  // miss.
  struct TCase {
    const char* Name;
    void (*Change)(const std::string& path);
  } cases[] = {
      {"touched",
       [](const std::string& p) {
         // The nanoseconds move by one and wrap within the valid range. For example, 999999999
         // becomes 0, which still gives a different time.
         timespec t = ModifiedOf(p);
         t.tv_nsec = (t.tv_nsec + 1) % 1000000000;
         SetModified(p, t);
       }},
      {"rewritten in place, same size and time",
       [](const std::string& p) {
         const timespec t = ModifiedOf(p);
         // Opening with in and out does not truncate the file, so the new picture's bytes
         // overwrite the old ones in place. The time is then set back, so only the contents and
         // the status-change time differ.
         std::ofstream(p, std::ios::binary | std::ios::in | std::ios::out) << BlocksPpm(80, 60, 9);
         SetModified(p, t);
       }},
      {"replaced by another file",
       [](const std::string& p) {
         // Renaming a new file over the old name gives the path a different inode, a different
         // time and different contents all at once.
         std::ofstream(p + ".new", std::ios::binary) << BlocksPpm(80, 60, 5);
         std::filesystem::rename(p + ".new", p);
       }},
      {"same bytes and time under a new inode",
       [](const std::string& p) {
         // The copy gets the same bytes and modification time. After the rename, only the inode
         // and the status-change time differ from the stored key.
         const timespec t = ModifiedOf(p);
         std::filesystem::copy_file(p, p + ".new");
         SetModified(p + ".new", t);
         std::filesystem::rename(p + ".new", p);
       }},
      {"truncated", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 100), 0); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempTree tree;
    // The six pictures use three variants (k % 3), so p0 and p3, p1 and p4, and p2 and p5 are
    // pairs.
    for (int k = 0; k < 6; ++k) tree.Add("p" + std::to_string(k) + ".ppm", BlocksPpm(80, 60, k % 3));
    const std::vector<std::string> files = ScanOrder(tree.Root());
    TTestCache cache;
    ASSERT_TRUE(cache.Open());
    // The cache is filled once by the fast engine before the change.
    EXPECT_EQ(Scan(files, TFinderEngine::Fast, TMatchMode::Standard, &cache.Cache).Decoded, 6);
    c.Change(tree.Path("p3.ppm"));
    // The fast engine runs first and stores the changed file's new row. The reference scan right
    // after it therefore finds all six rows, which is why the expected counts are 1 and 5 for fast
    // but 0 and 6 for reference.
    for (TFinderEngine engine : {TFinderEngine::Fast, TFinderEngine::Reference}) {
      const TScan plain = Scan(files, engine, TMatchMode::Standard);
      const TScan cached = Scan(files, engine, TMatchMode::Standard, &cache.Cache);
      EXPECT_EQ(cached.Json, plain.Json);
      // The first scan after the change decodes exactly the changed file.
      EXPECT_EQ(cached.Decoded, engine == TFinderEngine::Fast ? 1 : 0);
      EXPECT_EQ(cached.Cached, engine == TFinderEngine::Fast ? 5 : 6);
    }
  }
}

TEST(FingerprintCache, ARowIsUsedOnlyWhenEveryPartOfItsKeyMatches) {
  TTestCache c;
  ASSERT_TRUE(c.Open());
  TCacheKey key;
  // The path holds a byte that is not valid UTF-8, so it must go into the database and come back
  // as raw bytes.
  key.Path = "/photos/\xff-a.jpg";
  key.Device = 0xfd01;
  // The inode, the size and both times are beyond 32 bits, so each must be stored and compared as
  // a 64-bit value.
  key.Inode = 1ull << 40;
  key.Size = 123456789012;
  key.ModifiedNs = 1700000000123456789;
  key.ChangedNs = 1700000001987654321;
  TCachedPrint value;
  value.Width = 4000;
  value.Height = 3000;
  value.Format = 5;
  value.HasGray = true;
  // k * 31 cut to eight bits gives varied bytes, so a swapped or shifted gray picture would not
  // compare equal.
  for (int k = 0; k < kGrayPixels; ++k) value.Gray[k] = static_cast<uint8_t>(k * 31);
  c.Cache.Store(key, value);
  c.Cache.Flush();

  TCachedPrint got;
  ASSERT_TRUE(c.Cache.Lookup(key, got));
  EXPECT_EQ(got.Width, 4000);
  EXPECT_EQ(got.Height, 3000);
  EXPECT_EQ(got.Format, 5);
  EXPECT_FALSE(got.Unreadable);
  EXPECT_TRUE(got.HasGray);
  // The gray pixels are compared as strings, so one check covers every byte and a failure prints
  // both sides.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.Gray), kGrayPixels),
            std::string(reinterpret_cast<char*>(value.Gray), kGrayPixels));
  // Each change moves one key part by one unit; every changed key must miss while the original
  // still hits.
  const std::vector<void (*)(TCacheKey&)> changes = {
      [](TCacheKey& k) { k.Path += "x"; },     [](TCacheKey& k) { ++k.Device; },
      [](TCacheKey& k) { ++k.Inode; },          [](TCacheKey& k) { --k.Size; },
      [](TCacheKey& k) { ++k.ModifiedNs; },     [](TCacheKey& k) { ++k.ChangedNs; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    TCacheKey other = key;
    changes[i](other);
    EXPECT_FALSE(c.Cache.Lookup(other, got)) << "key part " << i;
  }

  // A row whose stored value was altered behind the cache's back is a miss.
  c.Cache.Close();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(c.Path.c_str(), &db), SQLITE_OK);
  // The width changes in every row while the row's check sum stays as stored. The lookup must then
  // miss, and this is not reported as an error.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE prints SET width = 4001", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(c.Open());
  EXPECT_FALSE(c.Cache.Lookup(key, got));
  EXPECT_EQ(c.Errors, 0);
}

TEST(FingerprintCache, RowsOfOtherFormatsAreNeverRead) {
  TTestCache c;
  ASSERT_TRUE(c.Open());
  TCacheKey key;
  key.Path = "/a.png";
  TCachedPrint value;
  // A row for an unreadable file is enough, since only whether it survives is checked.
  value.Unreadable = true;
  c.Cache.Store(key, value);
  // The cache is closed so its format number can be changed from outside.
  c.Cache.Close();
  auto setVersion = [&](int version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(c.Path.c_str(), &db), SQLITE_OK);
    // The cache keeps its format number in SQLite's user_version, which these raw connections set
    // directly.
    const std::string sql = "PRAGMA user_version=" + std::to_string(version);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  // A newer program's cache is left alone.
  setVersion(kFingerprintCacheVersion + 1);
  EXPECT_FALSE(c.Open());
  EXPECT_NE(c.Cache.Error().find("newer"), std::string::npos) << c.Cache.Error();
  // An older one is emptied and used.
  setVersion(kFingerprintCacheVersion - 1);
  ASSERT_TRUE(c.Open()) << c.Cache.Error();
  TCachedPrint got;
  EXPECT_FALSE(c.Cache.Lookup(key, got));
  TFingerprintCache::TInfo info;
  ASSERT_TRUE(c.Cache.Info(info));
  EXPECT_EQ(info.Rows, 0);
}

// DayOverride fixes the current day, so the ages of rows are exact whole days.
TEST(FingerprintCache, RowsNotSeenForNinetyDaysAreDropped) {
  TTestCache c;
  c.Cache.DayOverride = 20000;
  ASSERT_TRUE(c.Open());
  TCacheKey old, recent;
  old.Path = "/old.png";
  recent.Path = "/recent.png";
  TCachedPrint value;
  c.Cache.Store(old, value);
  c.Cache.Flush();
  // The second row is stored 50 days after the first.
  c.Cache.DayOverride = 20050;
  c.Cache.Store(recent, value);
  c.Cache.Close();
  // Day 20091: the old row was last seen 91 days ago, the recent one 41.
  c.Cache.DayOverride = 20091;
  ASSERT_TRUE(c.Open());
  TCachedPrint got;
  // The old row is 91 days old, more than 90, so it is gone.
  EXPECT_FALSE(c.Cache.Lookup(old, got));
  EXPECT_TRUE(c.Cache.Lookup(recent, got));  // and marks it seen today
  c.Cache.Close();
  // Day 20180 is 89 days after the lookup at day 20091 marked the row seen. It would be 130 days
  // after the row was stored, so the hit below depends on that lookup refreshing it.
  c.Cache.DayOverride = 20091 + 89;
  ASSERT_TRUE(c.Open());
  EXPECT_TRUE(c.Cache.Lookup(recent, got));
}

TEST(FingerprintCache, PruneDropsTheRowsOfMissingFiles) {
  TTempTree tree;
  const std::string kept = tree.Add("kept.ppm", BlocksPpm(8, 8));
  const std::string gone = tree.Add("gone.ppm", BlocksPpm(8, 8));
  TTestCache c;
  ASSERT_TRUE(c.Open());
  // Both files get rows. Deleting one then leaves a single row whose file is missing.
  Scan({kept, gone}, TFinderEngine::Fast, TMatchMode::Standard, &c.Cache);
  std::filesystem::remove(gone);
  // PruneMissing returns how many rows it dropped, one here, and Clear returns the count of the
  // rows left, one as well.
  EXPECT_EQ(c.Cache.PruneMissing(), 1);
  TFingerprintCache::TInfo info;
  ASSERT_TRUE(c.Cache.Info(info));
  EXPECT_EQ(info.Rows, 1);
  EXPECT_EQ(c.Cache.Clear(), 1);
}

// A folder of n small distinct pictures.
void FillSmallPictures(TTempTree& tree, int n) {
  // The pictures spread over seven folders, d00 to d06. For example, k = 12 gives d05/p0012.ppm at
  // 26 by 18 with variant 1. The names fit easily in 32 bytes.
  for (int k = 0; k < n; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/p%04d.ppm", k % 7, k);
    tree.Add(name, BlocksPpm(24 + k % 5, 18 + k % 3, k % 11));
  }
}

TEST(FingerprintCache, AScanReadsTheRowsOfItsOwnFilesWhereverTheyLie) {
  // The rows are read by the folder the scanned files share: a sibling
  // whose name starts alike ("p" and "p2", "p0"), a subfolder, and files
  // of two unrelated trees (no shared folder but "/") must all be found,
  // and none taken for another.
  TTempTree tree, other;
  std::vector<std::string> all;
  // Twelve files, three per folder. p/sub lies inside p, while p2 and p0 only share the start of
  // its name.
  for (const char* folder : {"p", "p2", "p0", "p/sub"})
    for (int k = 0; k < 3; ++k)
      all.push_back(tree.Add(std::string(folder) + "/f" + std::to_string(k) + ".ppm",
                             BlocksPpm(30 + k, 20, static_cast<int>(all.size()) % 5)));
  // This file comes from an unrelated tree, so it shares no folder with the others but the root.
  all.push_back(other.Add("x.ppm", BlocksPpm(33, 21, 1)));
  TTestCache c;
  ASSERT_TRUE(c.Open());
  const int64_t n = static_cast<int64_t>(all.size());
  // The first scan fills the cache with all 13 files.
  EXPECT_EQ(Scan(all, TFinderEngine::Fast, TMatchMode::Standard, &c.Cache).Decoded, n);
  // Scanning p takes its own three files and the three in p/sub, but none from p2 or p0, so
  // exactly 6.
  const std::vector<std::string> p = ScanOrder(tree.Path("p"));
  ASSERT_EQ(p.size(), 6u);
  for (TFinderEngine engine : {TFinderEngine::Fast, TFinderEngine::Reference}) {
    const TScan plain = Scan(p, engine, TMatchMode::Standard), warm = Scan(p, engine, TMatchMode::Standard, &c.Cache);
    EXPECT_EQ(warm.Json, plain.Json);
    EXPECT_EQ(warm.Cached, 6);
    // The last and first paths come from the two unrelated trees, so their rows must be found even
    // though the only folder they share is the root.
    const TScan both = Scan({all.back(), all.front()}, engine, TMatchMode::Standard, &c.Cache);
    EXPECT_EQ(both.Cached, 2);
    EXPECT_EQ(both.Json, Scan({all.back(), all.front()}, engine, TMatchMode::Standard).Json);
  }
  EXPECT_EQ(c.Errors, 0);
}

TEST(FingerprintCache, ABrokenCacheIsReportedOnceAndTheScanGoesOn) {
  TTempTree tree;
  // Four hundred pictures make the cache file large enough that truncating it and overwriting
  // blocks hit stored rows.
  FillSmallPictures(tree, 400);
  const std::vector<std::string> files = ScanOrder(tree.Root());
  const std::string plain = Scan(files, TFinderEngine::Fast, TMatchMode::Standard).Json;
  struct TCase {
    const char* Name;
    bool AlwaysNoticed;
    void (*Break)(const std::string& path);
  } cases[] = {
      {"not a database", true,
       [](const std::string& p) { std::ofstream(p, std::ios::binary) << std::string(5000, 'x'); }},
      {"truncated", false,
       [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), std::filesystem::file_size(p) / 3), 0); }},
      {"pages overwritten", false,
       [](const std::string& p) {
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         // One 4096-byte block in every three is overwritten, starting past the first 4096 bytes,
         // which stay intact. In a 40960-byte file this hits the blocks at 4096, 16384 and 28672.
         for (std::streamoff at = 4096; at < static_cast<std::streamoff>(std::filesystem::file_size(p)); at += 3 * 4096) {
           f.seekp(at);
           f << std::string(4096, '\x5a');
         }
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestCache cache;
    // The cache is filled and closed first, so the damage is done to a file no connection holds
    // open.
    ASSERT_TRUE(cache.Open());
    Scan(files, TFinderEngine::Fast, TMatchMode::Standard, &cache.Cache);
    cache.Cache.Close();
    c.Break(cache.Path);
    for (TFinderEngine engine : {TFinderEngine::Fast, TFinderEngine::Reference}) {
      // The count is reset for each engine, so each pass has its own limit of one report.
      cache.Errors = 0;
      const bool opened = cache.Open();
      // When opening fails, the scan runs without a cache, just as the command line does.
      const TScan s = Scan(files, engine, TMatchMode::Standard, opened ? &cache.Cache : nullptr);
      cache.Cache.Close();
      EXPECT_EQ(s.Json, plain);
      // Either the opening fails (the caller reports it) or the first read
      // or write that fails is reported, once. Damage that SQLite does not
      // notice is caught by the rows' check sums and costs only decodes.
      const int reports = (opened ? 0 : 1) + cache.Errors;
      if (c.AlwaysNoticed) EXPECT_EQ(reports, 1);
      else EXPECT_LE(reports, 1);
    }
  }

  // The command line reports it in one line on the standard error.
  TTempTree home;
  // XDG_CACHE_HOME points at a home whose tarvelle/fingerprints.db is garbage, so the command-line
  // scan meets the broken cache at its default place.
  const TCacheHomeAt at(home.Root());
  home.Add("tarvelle/fingerprints.db", std::string(5000, 'x'));
  const std::string errFile = home.Path("err.txt");
  const TCliRun run = RunCli({"scan", "--format", "json", tree.Root()}, errFile);
  EXPECT_EQ(run.Status, 0);
  // The output must match a run with --no-cache, and the only sign of the broken cache is a single
  // line on the standard error.
  EXPECT_EQ(run.Out, RunCli({"scan", "--format", "json", "--no-cache", tree.Root()}).Out);
  EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
  EXPECT_NE(run.Err.find("not used"), std::string::npos) << run.Err;
}

TEST(FingerprintCache, ALockedOrReadOnlyCacheIsNotUsed) {
  TTestCache c;
  // A short BusyMs keeps the locked Open below from holding up the test for long.
  c.Cache.BusyMs = 50;
  ASSERT_TRUE(c.Open());
  c.Cache.Close();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(c.Path.c_str(), &other), SQLITE_OK);
  // A second connection holds an exclusive transaction, so the cache cannot get the lock it needs
  // while opening.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(c.Open());
  EXPECT_EQ(c.Cache.Problem(), TCacheProblem::Locked);
  EXPECT_EQ(c.Cache.Error(), "it is locked by another program");
  // After the rollback and close the lock is gone, and the same object opens the file again.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(c.Open());
  c.Cache.Close();
  // The superuser may write any file; for anyone else a read-only file is refused.
  if (::geteuid() != 0) {
    // Mode 0444 leaves the file readable but not writable for anyone.
    ASSERT_EQ(::chmod(c.Path.c_str(), 0444), 0);
    EXPECT_FALSE(c.Open());
    EXPECT_NE(c.Cache.Error().find("read-only"), std::string::npos) << c.Cache.Error();
  }
}

TEST(FingerprintCache, TheCacheInsideTheScannedFolderIsNotUsed) {
  TTempTree tree;
  tree.Add("a.ppm", BlocksPpm(80, 60));
  tree.Add("b.ppm", BlocksPpm(80, 60));
  // The cache home lies inside the tree, so the default cache path is a file within the folder
  // being scanned.
  const TCacheHomeAt at(tree.Path("cache"));
  EXPECT_TRUE(TFingerprintCache::IsInside(TFingerprintCache::DefaultPath(), tree.Root()));
  // A trailing "/./" names the same folder and must still count as containing the cache.
  EXPECT_TRUE(TFingerprintCache::IsInside(TFingerprintCache::DefaultPath(), tree.Root() + "/./"));
  // tree/a is a sibling of the cache folder, not one of its ancestors, so the cache is not inside
  // it.
  EXPECT_FALSE(TFingerprintCache::IsInside(TFingerprintCache::DefaultPath(), tree.Path("a")));
  const TCliRun run = RunCli({"scan", "--timing", tree.Root()});
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Out.find("Files decoded: 2, from the cache: 0"), std::string::npos) << run.Out;
  // Skipping the cache also means nothing is created inside the scanned tree.
  EXPECT_FALSE(std::filesystem::exists(tree.Path("cache")));
}

TEST(FingerprintCache, TwoProgramsShareOneCache) {
  TTempTree tree;
  // Six hundred pictures give both programs enough rows to write that their writes overlap in
  // time.
  FillSmallPictures(tree, 600);
  TTempTree home;
  const TCacheHomeAt at(home.Root());
  // The expected document comes from a run that touches no cache. The check below makes sure it is
  // not trivial.
  const std::string expected = RunCli({"scan", "--format", "json", "--no-cache", tree.Root()}).Out;
  ASSERT_NE(expected.find("\"original\""), std::string::npos);
  // In round 0 both programs fill an empty cache; in round 1 both read the cache those writes
  // left.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "empty cache" : "filled cache");
    // Both start at once and write their rows into the same database.
    const std::string command = ShellQuote(TARVELLE_CLI) + " scan --format json " + ShellQuote(tree.Root());
    // Both programs are started before either output is read, so they run at the same time. Each
    // one's standard error goes to a file of its own.
    FILE* a = ::popen((command + " 2>" + ShellQuote(home.Path("a.err"))).c_str(), "r");
    FILE* b = ::popen((command + " 2>" + ShellQuote(home.Path("b.err"))).c_str(), "r");
    ASSERT_TRUE(a && b);
    for (FILE* p : {a, b}) {
      std::string out;
      char buf[4096];
      // Each output is read to its end before pclose, which then returns the exit status the test
      // expects to be 0.
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      EXPECT_EQ(::pclose(p), 0);
      EXPECT_EQ(out, expected);
    }
    // Neither program reported a locked or failing cache.
    EXPECT_EQ(ReadFile(home.Path("a.err")) + ReadFile(home.Path("b.err")), "");
  }
  // After both rounds the cache holds every picture, so a third scan decodes none.
  const TCliRun timed = RunCli({"scan", "--timing", tree.Root()});
  EXPECT_NE(timed.Out.find("Files decoded: 0, from the cache: 600"), std::string::npos) << timed.Out;
}

// A refusal as too large to read is kept with the budget it was met under:
// a rescan with that budget or a smaller one takes it from the cache and
// reports the file too large again; a larger budget, or none, decodes it.
TEST(FingerprintCache, ARefusalAsTooLargeHoldsForItsBudgetAndSmallerOnes) {
  TTempTree tree;
  const std::vector<std::string> files = {tree.Add("a.bmp", Fixture("bmp/rgb24.bmp")),
                                          tree.Add("wide.tif", Fixture("tiff/bw-none.tif")),  // 2600 x 56, 1 bit
                                          tree.Add("b.bmp", Fixture("bmp/rgb24.bmp"))};
  const struct {
    int64_t Budget;  // 0: none
    int64_t Decoded;
    bool TooLarge;
  } steps[] = {
      {4096, 3, true},   // refused, and kept with its budget
      {4096, 0, true},   // the same budget: not decoded again
      {2048, 0, true},   // a smaller one neither
      {8192, 1, true},   // a larger one decodes it again, and is refused again
      {6000, 0, true},   // below the budget of the new refusal
      {0, 1, false},     // no budget: read
      {4096, 0, false},  // its fingerprint is known now
  };
  for (TFinderEngine engine : {TFinderEngine::Fast, TFinderEngine::Reference}) {
    SCOPED_TRACE(engine == TFinderEngine::Fast ? "fast" : "reference");
    TTestCache c;
    ASSERT_TRUE(c.Open());
    for (const auto& step : steps) {
      SCOPED_TRACE("budget " + std::to_string(step.Budget));
      TDFinder finder;
      finder.Engine = engine;
      finder.Threads = 2;
      // A step budget of 0 stands for no budget, so no budget object is given.
      finder.Limits.Budget = step.Budget > 0 ? std::make_shared<TImDecodeBudget>(step.Budget) : nullptr;
      finder.Cache = &c.Cache;
      finder.FindDuplicates(files, 90);
      // Images follow the order of files, so index 1 is always wide.tif.
      ASSERT_EQ(finder.Images.size(), 3u);
      EXPECT_EQ(finder.DecodedFiles, step.Decoded);
      EXPECT_EQ(finder.CachedFiles, 3 - step.Decoded);
      EXPECT_EQ(finder.Images[1]->TooLarge, step.TooLarge);
      // A refused file is listed as unreadable at its index, 1, whether the refusal was decoded
      // now or taken from the cache.
      EXPECT_EQ(finder.Unreadable, step.TooLarge ? std::vector<int32_t>{1} : std::vector<int32_t>{});
      // a.bmp and b.bmp are the same fixture, so image 0 has a duplicate in every step, whether
      // its row was decoded or cached.
      EXPECT_TRUE(finder.Images[0]->HasDuplicates);
    }
    EXPECT_EQ(c.Errors, 0);
  }
}

// sqlite3_exec runs every statement in the script in turn. On failure, SQLite's message is printed
// with the failed check.
void MakeDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

int64_t PragmaOf(const std::string& path, const std::string& pragma) {
  sqlite3* db = nullptr;
  sqlite3_stmt* s = nullptr;
  int64_t value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, ("PRAGMA " + pragma).c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    value = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return value;
}

// The names and bytes of the files in a folder, to see that nothing in it changed.
std::string FolderState(const std::string& dir) {
  std::vector<std::string> parts;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    parts.push_back(e.path().filename().string() + "=" + ReadFile(e.path().string()));
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const std::string& part : parts) out += part + "\n";
  return out;
}

// The table and index of the cache's first format, which had no application id.
const char kFormat1Schema[] =
    "CREATE TABLE prints(path BLOB PRIMARY KEY NOT NULL, device INTEGER, inode INTEGER, size INTEGER,"
    " mtime INTEGER, ctime INTEGER, width INTEGER, height INTEGER, unreadable INTEGER, format INTEGER,"
    " gray BLOB, seen INTEGER, checksum INTEGER);"
    "CREATE INDEX prints_seen ON prints(seen);";

TEST(FingerprintCache, AnotherProgramsDatabaseIsNeverChanged) {
  TTempTree tree;
  tree.Add("a.ppm", BlocksPpm(80, 60));
  tree.Add("b.ppm", BlocksPpm(80, 60));
  // A scan run with no cache gives the document every scan below must match.
  const std::string plain = RunCli({"scan", "--format", "json", "--no-cache", tree.Root()}).Out;
  const struct {
    const char* Name;
    std::string Sql;
  } databases[] = {
      {"no application id, a table named as the cache's",
       "CREATE TABLE prints(path TEXT); INSERT INTO prints VALUES('keep me');"},
      {"an application id of its own", "PRAGMA application_id=1234; CREATE TABLE notes(t); INSERT INTO notes VALUES(1);"},
      {"the first format's tables and one more",
       std::string(kFormat1Schema) + "CREATE TABLE notes(t); INSERT INTO notes VALUES(1); PRAGMA user_version=1;"},
      {"in write-ahead-log mode", "PRAGMA journal_mode=WAL; CREATE TABLE notes(t); INSERT INTO notes VALUES(1);"},
  };
  for (const auto& database : databases) {
    // Each foreign database is reached both ways. A symbolic link points to it, while a hard link
    // is a second name for the same file.
    for (const bool symbolic : {true, false}) {
      SCOPED_TRACE(std::string(database.Name) + (symbolic ? ", symbolic link" : ", hard link"));
      TTempTree home, other;
      const std::string target = other.Path("app.db");
      MakeDatabase(target, database.Sql);
      const std::string before = FolderState(other.Root());
      const std::string path = home.Path("tarvelle/fingerprints.db");
      std::filesystem::create_directories(home.Path("tarvelle"));
      // The database itself lies in another folder, so FolderState can show that nothing beside or
      // in it changed.
      if (symbolic) std::filesystem::create_symlink(target, path);
      else std::filesystem::create_hard_link(target, path);
      const TCacheHomeAt at(home.Root());

      TFingerprintCache cache;
      // A direct Open refuses the file and names the Foreign problem rather than an error of the
      // database.
      EXPECT_FALSE(cache.Open(path));
      EXPECT_EQ(cache.Problem(), TCacheProblem::Foreign);
      EXPECT_NE(cache.Error().find("not a Tarvelle fingerprint cache"), std::string::npos) << cache.Error();
      // The command-line scan still succeeds with the uncached document and one line on the
      // standard error.
      const TCliRun scan = RunCli({"scan", "--format", "json", tree.Root()}, home.Path("err.txt"));
      EXPECT_EQ(scan.Status, 0);
      EXPECT_EQ(scan.Out, plain);
      EXPECT_EQ(std::count(scan.Err.begin(), scan.Err.end(), '\n'), 1) << scan.Err;
      EXPECT_NE(scan.Err.find("not a Tarvelle fingerprint cache"), std::string::npos) << scan.Err;
      // The info and prune commands refuse a foreign file and exit with status 1.
      EXPECT_EQ(RunCli({"cache", "info"}).Status, 1);
      EXPECT_EQ(RunCli({"cache", "prune"}).Status, 1);
      // Clearing removes a link to it, never the database; a name of the
      // file itself is left alone.
      EXPECT_EQ(RunCli({"cache", "clear"}).Status, symbolic ? 0 : 1);
      // symlink_status looks at the name itself, not its target. The symbolic link is gone after
      // clear, while the hard link, and with it the database, stays.
      EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), !symbolic);
      // In every case the other program's folder is byte for byte as it was, with no file added.
      // That includes the write-ahead-log database, whose opening could leave extra files beside
      // it.
      EXPECT_EQ(FolderState(other.Root()), before);
    }
  }
}

TEST(FingerprintCache, ACacheOfThisProgramIsUsedWhereverItLies) {
  TTempTree tree;
  FillSmallPictures(tree, 20);
  using TPlace = void (*)(const std::string& path, const std::string& elsewhere);
  const struct {
    const char* Name;
    TPlace Place;
  } cases[] = {
      {"its folder a link to another disk",
       [](const std::string& path, const std::string& elsewhere) {
         // The whole tarvelle folder becomes a link to the second folder. The folder's name is the
         // path cut at its last slash.
         std::filesystem::create_directory_symlink(elsewhere, path.substr(0, path.find_last_of('/')));
       }},
      {"the file a link to an empty file elsewhere",
       [](const std::string& path, const std::string& elsewhere) {
         std::ofstream(elsewhere + "/cache.db").flush();
         std::filesystem::create_symlink(elsewhere + "/cache.db", path);
       }},
      {"an empty file", [](const std::string& path, const std::string&) { std::ofstream(path).flush(); }},
      {"an empty database",
       [](const std::string& path, const std::string&) { MakeDatabase(path, "CREATE TABLE t(x); DROP TABLE t;"); }},
      {"a cache of the first format",
       [](const std::string& path, const std::string&) {
         // A cache of the first format with one row, marked as version 1.
         MakeDatabase(path, std::string(kFormat1Schema) + "INSERT INTO prints(path) VALUES(x'2f61'); PRAGMA user_version=1;");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempTree home, elsewhere;
    const TCacheHomeAt at(home.Root());
    const std::string path = TFingerprintCache::DefaultPath();
    // In the folder-link case the link itself takes the name tarvelle, so that folder must not
    // exist beforehand; every other placement needs it.
    if (std::string(c.Name) != "its folder a link to another disk") std::filesystem::create_directories(home.Path("tarvelle"));
    c.Place(path, elsewhere.Root());
    // The first run decodes all 20 and the second serves all 20, both silent, so every placement
    // is taken as this program's cache.
    for (const char* expected : {"Files decoded: 20, from the cache: 0", "Files decoded: 0, from the cache: 20"}) {
      const TCliRun run = RunCli({"scan", "--timing", tree.Root()}, home.Path("err.txt"));
      EXPECT_EQ(run.Status, 0);
      EXPECT_NE(run.Out.find(expected), std::string::npos) << run.Out;
      EXPECT_EQ(run.Err, "");
    }
    // After use, the file carries this program's application id and current format number whatever
    // it started as.
    EXPECT_EQ(PragmaOf(path, "application_id"), kFingerprintCacheAppId);
    EXPECT_EQ(PragmaOf(path, "user_version"), kFingerprintCacheVersion);
    EXPECT_NE(RunCli({"cache", "info"}).Out.find("Files: 20\n"), std::string::npos);
  }
}

TEST(FingerprintCache, ALockedCacheIsPassedOverAndSaysSo) {
  TTempTree tree;
  FillSmallPictures(tree, 10);
  TTempTree home;
  const TCacheHomeAt at(home.Root());
  const std::string plain = RunCli({"scan", "--format", "json", "--no-cache", tree.Root()}).Out;
  // One scan fills the default cache, so it exists before the lock is taken.
  ASSERT_EQ(RunCli({"scan", tree.Root()}).Status, 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(TFingerprintCache::DefaultPath().c_str(), &other), SQLITE_OK);
  // Another connection holds an exclusive transaction for the scans and commands below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const TCliRun scan = RunCli({"scan", "--format", "json", tree.Root()}, home.Path("err.txt"));
  EXPECT_EQ(scan.Status, 0);
  // The scan passes the cache over: same document, one line saying why.
  EXPECT_EQ(scan.Out, plain);
  EXPECT_EQ(std::count(scan.Err.begin(), scan.Err.end(), '\n'), 1) << scan.Err;
  EXPECT_NE(scan.Err.find("locked by another program"), std::string::npos) << scan.Err;
  // Looking takes no lock that another program's writing holds.
  const TCliRun info = RunCli({"cache", "info"});
  EXPECT_EQ(info.Status, 0);
  EXPECT_NE(info.Out.find("Files: 10\n"), std::string::npos) << info.Out;
  const TCliRun clear = RunCli({"cache", "clear"}, home.Path("err.txt"));
  // Clearing needs to write, so it is refused while the lock is held.
  EXPECT_EQ(clear.Status, 1);
  EXPECT_NE(clear.Err.find("locked by another program"), std::string::npos) << clear.Err;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Once the lock is released, clear drops the ten rows the first scan stored.
  EXPECT_EQ(RunCli({"cache", "clear"}).Out, "10 files dropped\n");
}

// Two programs that set up one new file at once: the one that finds the
// other switching the file to the log mode waits for it instead of giving
// up on the cache at once.
TEST(FingerprintCache, OpeningWaitsForAnotherProgramSettingUpTheSameFile) {
  TTestCache c;
  std::filesystem::create_directories(c.Home.Path("tarvelle"));
  MakeDatabase(c.Path, "CREATE TABLE t(x); DROP TABLE t;");  // no tables, still in rollback mode
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(c.Path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE on the second connection holds the write lock, as a program still setting up
  // the file would.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The thread releases the lock after 300 ms. Open succeeds only if it waits at least that long
  // instead of failing at once.
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  EXPECT_TRUE(c.Open()) << c.Cache.Error();
  // The thread is joined before the connection is closed, so the rollback is finished first.
  release.join();
  sqlite3_close(other);
}

// Each kind of SQLite file (locking or not) has io methods of its own: each
// gets a copy whose write can fail.
struct TMethods {
  // Real is SQLite's own table for one kind of file; Wrapped is a copy of it with only xWrite
  // replaced.
  const sqlite3_io_methods* Real = nullptr;
  sqlite3_io_methods Wrapped{};
};

// While installed, makes SQLite's file writes fail as on a full disk whenever
// Full is set, for the connections opened meanwhile.
class TFullDisk {
 public:
  // The flag is atomic, so the test can set it while SQLite reads it on other threads.
  static inline std::atomic<bool> Full{false};
  TFullDisk() {
    real_ = sqlite3_vfs_find(nullptr);
    // The default VFS is copied whole, and only xOpen is replaced, so everything else behaves as
    // usual.
    vfs_ = *real_;
    vfs_.pNext = nullptr;
    vfs_.zName = "tarvelle-test-full-disk";
    vfs_.xOpen = &OpenFile;
    // Registering with the last argument 1 makes this VFS the default, so connections opened
    // without naming one use it.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~TFullDisk() {
    // The real VFS is made the default again before the wrapper is unregistered, so connections
    // opened later use SQLite's own.
    Full = false;
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  // SQLite keeps the address of vfs_, so the object must not be copied.
  TFullDisk(const TFullDisk&) = delete;
  TFullDisk& operator=(const TFullDisk&) = delete;

 private:
  // The real open runs first. The first file with a given methods table fills a free slot with a
  // wrapped copy, and later files with that table reuse the slot. The statics stand in for the VFS
  // argument, which is ignored.
  static int OpenFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = real_->xOpen(real_, name, file, flags, outFlags);
    // Files that failed to open, or that have no methods, are left as the real VFS made them.
    if (rc != SQLITE_OK || !file->pMethods) return rc;
    for (TMethods& m : methods_) {
      if (!m.Real) {
        m.Real = file->pMethods;
        m.Wrapped = *m.Real;
        m.Wrapped.xWrite = &Write;
      }
      if (m.Real == file->pMethods) {
        file->pMethods = &m.Wrapped;
        break;
      }
    }
    return rc;
  }
  // While Full is set every write fails as on a full disk. Otherwise the slot whose Wrapped table
  // this file uses is found and the real write is called.
  static int Write(sqlite3_file* file, const void* data, int bytes, sqlite3_int64 at) {
    if (Full) return SQLITE_FULL;
    for (const TMethods& m : methods_)
      if (file->pMethods == &m.Wrapped) return m.Real->xWrite(file, data, bytes, at);
    return SQLITE_IOERR_WRITE;
  }
  static inline sqlite3_vfs* real_ = nullptr;
  static inline TMethods methods_[4];
  sqlite3_vfs vfs_{};
};

TEST(FingerprintCache, ACacheThatCannotBeWrittenKeepsServingItsRowsAndSaysWhy) {
  TTempTree tree;
  FillSmallPictures(tree, 30);
  // The cache is filled from these 30 pictures. The two added after them never get rows in it.
  const std::vector<std::string> old = ScanOrder(tree.Root());
  tree.Add("new/q1.ppm", BlocksPpm(31, 22, 4));
  tree.Add("new/q2.ppm", BlocksPpm(35, 20, 6));
  const std::vector<std::string> all = ScanOrder(tree.Root());
  const std::string plain = Scan(all, TFinderEngine::Fast, TMatchMode::Standard).Json;
  // The cache cannot be written in one of two ways: a trigger aborts every insert, or the wrapped
  // VFS reports a full disk.
  for (const bool fullDisk : {false, true}) {
    SCOPED_TRACE(fullDisk ? "the disk is full" : "a statement fails");
    TTestCache c;
    ASSERT_TRUE(c.Open());
    Scan(old, TFinderEngine::Fast, TMatchMode::Standard, &c.Cache);
    c.Cache.Close();
    if (!fullDisk)
      MakeDatabase(c.Path, "CREATE TRIGGER refuse BEFORE INSERT ON prints BEGIN SELECT RAISE(ABORT, 'no room'); END;");
    std::optional<TFullDisk> disk;
    // The wrapper is installed before Open so the cache's connection uses it. Full is set only
    // after Open, so opening itself is not refused.
    if (fullDisk) disk.emplace();
    ASSERT_TRUE(c.Open());
    TFullDisk::Full = fullDisk;
    for (TFinderEngine engine : {TFinderEngine::Fast, TFinderEngine::Reference}) {
      const TScan s = Scan(all, engine, TMatchMode::Standard, &c.Cache);
      EXPECT_EQ(s.Json, plain);
      // The 30 stored rows are still served, and both engines decode the 2 new files, because
      // their rows were never saved.
      EXPECT_EQ(s.Cached, static_cast<int64_t>(old.size()));
      EXPECT_EQ(s.Decoded, 2);
    }
    c.Cache.Close();
    // Full stays set through Close, so any write attempted while closing fails as well.
    TFullDisk::Full = false;
    // Every failed write across both engines and the close adds up to a single report.
    EXPECT_EQ(c.Errors, 1);
    EXPECT_NE(c.Message.find(": new fingerprints not saved: "), std::string::npos) << c.Message;
    EXPECT_NE(c.Message.find(fullDisk ? "the disk is full" : "no room"), std::string::npos) << c.Message;
    // The reason must be the real cause, without wording from SQLite's own result codes or the
    // message for an unused cache.
    for (const char* wrong : {"not an error", "rollback", "not used"})
      EXPECT_EQ(c.Message.find(wrong), std::string::npos) << c.Message;
  }
}

TEST(FingerprintCache, ClearRemovesADamagedCacheAndNothingElse) {
  TTempTree tree;
  FillSmallPictures(tree, 400);
  using TDamage = void (*)(const std::string& path, const std::string& elsewhere, const std::string& folder);
  const struct {
    const char* Name;
    bool AlwaysNoticed;
    TDamage Damage;
  } cases[] = {
      {"not a database", true,
       [](const std::string& path, const std::string&, const std::string&) {
         std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
       }},
      {"a link to a file that is not a database", true,
       [](const std::string& path, const std::string& elsewhere, const std::string&) {
         std::ofstream(elsewhere + "/junk", std::ios::binary) << std::string(5000, 'x');
         std::filesystem::create_symlink(elsewhere + "/junk", path);
       }},
      {"a link to nothing", true,
       [](const std::string& path, const std::string& elsewhere, const std::string&) {
         // The link points to a name that does not exist.
         std::filesystem::create_symlink(elsewhere + "/none", path);
       }},
      {"cut short", false,
       [](const std::string& path, const std::string&, const std::string& folder) {
         ASSERT_EQ(RunCli({"scan", folder}).Status, 0);
         // A real cache is cut to a third of its size, which SQLite may not notice when opening,
         // so that case is not always noticed.
         ASSERT_EQ(::truncate(path.c_str(), std::filesystem::file_size(path) / 3), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempTree home, elsewhere;
    const TCacheHomeAt at(home.Root());
    const std::string path = TFingerprintCache::DefaultPath();
    std::filesystem::create_directories(home.Path("tarvelle"));
    c.Damage(path, elsewhere.Root(), tree.Root());
    // The link targets live in elsewhere, so this snapshot shows that clearing removes only the
    // cache's own name.
    const std::string before = FolderState(elsewhere.Root());
    const TCliRun damaged = RunCli({"scan", tree.Root()}, home.Path("err.txt"));
    EXPECT_EQ(damaged.Status, 0);
    if (c.AlwaysNoticed) {
      // When the damage is noticed, the message tells the user which command removes the cache.
      EXPECT_NE(damaged.Err.find("'tarvelle-cli cache clear' removes"), std::string::npos) << damaged.Err;
    }
    const TCliRun clear = RunCli({"cache", "clear"}, home.Path("err.txt"));
    EXPECT_EQ(clear.Status, 0) << clear.Err;
    EXPECT_EQ(FolderState(elsewhere.Root()), before);
    // After clear, the first scan decodes all 400 into a new cache and the second serves all 400,
    // both with no complaint.
    for (const char* expected : {"Files decoded: 400, from the cache: 0", "Files decoded: 0, from the cache: 400"}) {
      const TCliRun run = RunCli({"scan", "--timing", tree.Root()}, home.Path("err.txt"));
      EXPECT_NE(run.Out.find(expected), std::string::npos) << run.Out;
      EXPECT_EQ(run.Err, "");
    }
  }
}

TEST(FingerprintCache, CacheCommandsMakeNoCacheWhereThereIsNone) {
  TTempTree home;
  const TCacheHomeAt at(home.Root());
  for (const char* action : {"info", "clear", "prune"}) {
    SCOPED_TRACE(action);
    const TCliRun run = RunCli({"cache", action});
    // Each command succeeds on a missing cache, and reports zero files or zero dropped.
    EXPECT_EQ(run.Status, 0);
    EXPECT_NE(run.Out.find(std::string(action) == "info" ? "Files: 0\n" : "0 files dropped\n"), std::string::npos)
        << run.Out;
  }
  // None of the commands created the cache folder.
  EXPECT_FALSE(std::filesystem::exists(home.Path("tarvelle")));
}

}  // namespace
