// tarvelle-bench: times the two scan engines on the same folder.
//
// Without --folder it writes a reproducible set of photo-like pictures (see
// SyntheticImages.h) into a temporary folder, a share of them near copies of
// earlier ones (lightened, recompressed or resized), and removes the folder
// afterwards unless --keep names one. Each engine then scans the folder as
// tarvelle-cli scan does; the program prints the seconds of each phase, the
// pairs compared pixel by pixel, the ratios of the two engines and whether
// their results are identical, and the peak memory of the process so far.
//
// With --cache it also scans with the fingerprint cache (in a temporary
// folder of its own): once with the cache empty, then again with it filled,
// and, with --change N, once more after N files were touched, printing how
// many files were decoded and how many came from the cache.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchWriters.h"
#include "bench/SyntheticImages.h"
#include "finder/DFinder.h"
#include "finder/FingerprintCache.h"
#include "finder/GrayCompare.h"
#include "finder/WorkerPool.h"
#include "finder/ScanJob.h"
#include "search/FindFile.h"
#include "settings/FileTypes.h"

namespace {

const char kUsage[] =
    "usage: tarvelle-bench [--count N] [--size WxH] [--share F] [--seed S] [--format jpeg|ppm]\n"
    "                      [--quality Q] [--keep DIR] [--folder DIR] [--threshold T]\n"
    "                      [--threads N] [--engines both|fast|reference]\n"
    "                      [--match standard|strict|both] [--cache] [--change N]\n"
    "\n"
    "  --count N      pictures to generate (default 500)\n"
    "  --size WxH     size of the generated pictures (default 1024x768)\n"
    "  --share F      share of near copies, 0..1 (default 0.2)\n"
    "  --seed S       seed of the set (default 1)\n"
    "  --format F     jpeg (default, baseline 4:2:0) or ppm\n"
    "  --quality Q    JPEG quality of the originals (default 90; recompressed copies 70)\n"
    "  --keep DIR     write the set into DIR and keep it\n"
    "  --folder DIR   scan an existing folder instead of generating one\n"
    "  --threshold T  similarity threshold in percent (default 90)\n"
    "  --threads N    threads of the fast engine (default: every core)\n"
    "  --engines E    which engines to run (default both)\n"
    "  --match M      matching mode (default standard); both runs the fast engine\n"
    "                 in each mode and prints the ratios strict / standard\n"
    "  --cache        with each engine also scan with an empty fingerprint cache\n"
    "                 and again with the filled one\n"
    "  --change N     with --cache: then touch N files and scan once more\n";

struct TOptions {
  int Count = 500;
  int Width = 1024, Height = 768;
  double Share = 0.2;
  uint64_t Seed = 1;
  bool Jpeg = true;
  int Quality = 90;
  std::string Keep, Folder;
  int Threshold = 90;
  int Threads = 0;
  bool RunReference = true, RunFast = true;
  TMatchMode Match = TMatchMode::Standard;
  bool BothModes = false;
  bool Cache = false;
  int Change = 0;
};

bool ParseArgs(int argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--count" && (v = value())) {
      o.Count = std::atoi(v);
    } else if (a == "--size" && (v = value())) {
      if (std::sscanf(v, "%dx%d", &o.Width, &o.Height) != 2) return false;
    } else if (a == "--share" && (v = value())) {
      o.Share = std::atof(v);
    } else if (a == "--seed" && (v = value())) {
      o.Seed = std::strtoull(v, nullptr, 10);
    } else if (a == "--format" && (v = value())) {
      if (std::strcmp(v, "jpeg") && std::strcmp(v, "ppm")) return false;
      o.Jpeg = std::strcmp(v, "jpeg") == 0;
    } else if (a == "--quality" && (v = value())) {
      o.Quality = std::atoi(v);
    } else if (a == "--keep" && (v = value())) {
      o.Keep = v;
    } else if (a == "--folder" && (v = value())) {
      o.Folder = v;
    } else if (a == "--threshold" && (v = value())) {
      o.Threshold = std::atoi(v);
    } else if (a == "--threads" && (v = value())) {
      o.Threads = std::atoi(v);
    } else if (a == "--match" && (v = value())) {
      o.BothModes = std::strcmp(v, "both") == 0;
      if (!o.BothModes && !FindMatchMode(v, o.Match)) return false;
    } else if (a == "--cache") {
      o.Cache = true;
    } else if (a == "--change" && (v = value())) {
      o.Change = std::atoi(v);
    } else if (a == "--engines" && (v = value())) {
      const std::string e = v;
      if (e != "both" && e != "fast" && e != "reference") return false;
      o.RunReference = e != "fast";
      o.RunFast = e != "reference";
    } else {
      return false;
    }
  }
  return o.Count >= 0 && o.Width > 0 && o.Height > 0 && o.Quality > 0 && o.Quality <= 100;
}

// Writes the set on every core; returns false when a file could not be written.
bool Generate(const TOptions& o, const std::string& folder) {
  const std::vector<synthetic::TItem> items = synthetic::MakeCorpus(o.Seed, o.Count, o.Share);
  std::atomic<int> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    TImBitmap b;
    for (int k; (k = next.fetch_add(1)) < o.Count;) {
      const synthetic::TItem& item = items[static_cast<size_t>(k)];
      const int w = std::max(1, static_cast<int>(o.Width * item.Scale));
      const int h = std::max(1, static_cast<int>(o.Height * item.Scale));
      synthetic::Paint(synthetic::TPicture::FromSeed(item.Seed), item.Variant, w, h, b);
      char name[32];
      std::snprintf(name, sizeof name, "/img%06d.%s", k, o.Jpeg ? "jpg" : "ppm");
      const int quality = item.Variant == synthetic::svRecompressed ? 70 : o.Quality;
      if (!(o.Jpeg ? WriteJpeg(folder + name, b, quality) : WritePpm(folder + name, b))) ok = false;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < TWorkerPool::CoreCount(); ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return ok;
}

struct TResult {
  double Walk = 0, Fingerprint = 0, Compare = 0, Wall = 0;
  double Cpu = 0;  // user and system seconds of the process during the scan
  int64_t Full = 0, Decoded = 0, Cached = 0;
  size_t Files = 0, Groups = 0, Duplicates = 0, Unreadable = 0;
  std::vector<std::string> Records;  // for comparing the engines
};

// User and system seconds the process has used so far.
double CpuSeconds() {
  rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Peak resident memory of the process so far, in KiB.
long PeakKiB() {
  rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TResult Scan(const std::string& folder, TFinderEngine engine, const TOptions& o, TMatchMode match,
             const std::string& cachePath = std::string()) {
  TResult r;
  TScanJob job;
  job.Settings.Folder = folder;
  job.Settings.Similarity = o.Threshold;
  job.Settings.Engine = engine;
  job.Settings.Threads = o.Threads;
  job.Settings.Match = match;
  job.Walk.Filters = PatternsForFileTypes(kAllImageFileTypes);
  job.Settings.CachePath = cachePath;
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  job.Run();
  r.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.Cpu = CpuSeconds() - cpu0;
  if (!job.CacheProblem.empty()) std::fprintf(stderr, "tarvelle-bench: %s\n", job.CacheProblem.c_str());
  const TDFinder& finder = job.Finder;
  r.Walk = job.WalkSeconds;
  r.Decoded = finder.DecodedFiles;
  r.Cached = finder.CachedFiles;
  r.Fingerprint = finder.FingerprintSeconds;
  r.Compare = finder.CompareSeconds;
  r.Full = finder.FullComparisons;
  r.Files = finder.FileNames.size();
  r.Unreadable = finder.Unreadable.size();
  for (const auto& rec : finder.Images) {
    char line[160];
    std::snprintf(line, sizeof line, "%d %dx%d %a %d %d", rec->Index, rec->Width, rec->Height, rec->Similarity,
                  rec->Unreadable ? 1 : 0, rec->Orientation);
    std::string s = line;
    for (int32_t d : rec->Duplicates) s += " " + std::to_string(d);
    // The gray values by their hash, so that the comparison costs little
    // memory next to the records measured.
    uint64_t hash = 1469598103934665603ull;
    if (rec->Print)
      for (uint8_t g : rec->Print->Gray) hash = (hash ^ g) * 1099511628211ull;
    s += " fmt" + std::to_string(rec->ThumbFormat) + (rec->Print ? " gray " + std::to_string(hash) : std::string());
    r.Records.push_back(std::move(s));
    if (rec->HasDuplicates) {
      ++r.Groups;
      r.Duplicates += rec->Duplicates.size();
    }
  }
  return r;
}

void PrintRow(const char* name, const TResult& r) {
  std::printf("%-10s %9.3f %14.3f %12.3f %9.3f %8.3f %16lld %7zu %10zu %10zu %8lld %8lld %9ld\n", name, r.Walk,
              r.Fingerprint, r.Compare, r.Wall, r.Cpu, static_cast<long long>(r.Full), r.Groups, r.Duplicates,
              r.Unreadable,
              static_cast<long long>(r.Decoded), static_cast<long long>(r.Cached), PeakKiB());
  std::fflush(stdout);
}

// Moves the modification time of count files (spread over the list) one
// second on, so that the cache no longer holds them.
int TouchFiles(const std::string& folder, int count) {
  TFindFile find;
  find.Recurse = true;
  find.Directory = folder;
  find.Filters = PatternsForFileTypes(kAllImageFileTypes);
  find.Execute();
  const int n = static_cast<int>(find.Files.size());
  int touched = 0;
  for (int k = 0; k < count && k < n; ++k) {
    const std::string& f = find.Files[static_cast<size_t>(static_cast<int64_t>(k) * n / std::min(count, n))];
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) continue;
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    if (::utimensat(AT_FDCWD, f.c_str(), times, 0) == 0) ++touched;
  }
  return touched;
}

// The scans with the fingerprint cache for one engine; false when a result
// differs from the scan without the cache.
bool CacheRuns(const std::string& folder, TFinderEngine engine, const TOptions& o, const char* name,
               const TResult& plain) {
  char tmpl[] = "/tmp/tarvelle-bench-cache-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return false;
  }
  const std::string dir = tmpl;
  const std::string db = dir + "/fingerprints.db";
  const std::string n = name;
  const TResult cold = Scan(folder, engine, o, o.Match, db);
  PrintRow((n + "+empty").c_str(), cold);
  const TResult warm = Scan(folder, engine, o, o.Match, db);
  PrintRow((n + "+cache").c_str(), warm);
  bool same = cold.Records == plain.Records && warm.Records == plain.Records;
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%s: empty cache / no cache %.3fx wall, %.3fx cpu; rescan / first scan %.2f%% wall, %.2f%% cpu "
              "(decoded %lld, cached %lld)\n",
              name, ratio(cold.Wall, plain.Wall), ratio(cold.Cpu, plain.Cpu), 100.0 * ratio(warm.Wall, cold.Wall),
              100.0 * ratio(warm.Cpu, cold.Cpu), static_cast<long long>(warm.Decoded),
              static_cast<long long>(warm.Cached));
  if (o.Change > 0) {
    const int touched = TouchFiles(folder, o.Change);
    const TResult changed = Scan(folder, engine, o, o.Match, db);
    PrintRow((n + "+touch").c_str(), changed);
    std::printf("%s: %d files touched, rescan decoded %lld\n", name, touched,
                static_cast<long long>(changed.Decoded));
    same = same && changed.Records == plain.Records;
  }
  std::printf("%s: results with the cache identical: %s\n", name, same ? "yes" : "NO");
  std::filesystem::remove_all(dir);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  if (!ParseArgs(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string folder = o.Folder;
  bool remove = false;
  if (folder.empty()) {
    char what[200];
    std::snprintf(what, sizeof what, "%d %s pictures of %dx%d (%.0f%% near copies, seed %llu)", o.Count,
                  o.Jpeg ? "JPEG" : "PPM", o.Width, o.Height, o.Share * 100.0, static_cast<unsigned long long>(o.Seed));
    if (!GenerateSet("tarvelle-bench", "tarvelle-bench", o.Keep, what,
                     [&](const std::string& dir) { return Generate(o, dir); }, folder, remove))
      return 1;
  }

  std::printf("Cores: %d, fast engine threads: %d, difference sums: %s, threshold %d\n", TWorkerPool::CoreCount(),
              o.Threads > 0 ? o.Threads : TWorkerPool::CoreCount(), GraySadKind(), o.Threshold);
  std::printf("%-10s %9s %14s %12s %9s %8s %16s %7s %10s %10s %8s %8s %9s\n", "engine", "walk_s", "fingerprint_s",
              "compare_s", "wall_s", "cpu_s", "pairs compared", "groups", "duplicates", "unreadable", "decoded",
              "cached", "peak_KiB");
  std::fflush(stdout);
  if (o.BothModes) {
    // The fast engine in each mode; the walk and fingerprints are the same
    // work in both, so the ratios show what the strict comparison costs.
    const TResult standard = Scan(folder, TFinderEngine::Fast, o, TMatchMode::Standard);
    PrintRow("standard", standard);
    std::fflush(stdout);
    const TResult strict = Scan(folder, TFinderEngine::Fast, o, TMatchMode::Strict);
    PrintRow("strict", strict);
    const double a = standard.Walk + standard.Fingerprint + standard.Compare;
    const double b = strict.Walk + strict.Fingerprint + strict.Compare;
    std::printf("scan strict / standard: %.3fx; strict comparison phase: %.1f%% of the strict scan\n",
                a > 0 ? b / a : 0.0, b > 0 ? 100.0 * strict.Compare / b : 0.0);
    if (remove) std::filesystem::remove_all(folder);
    return 0;
  }
  TResult ref, fast;
  if (o.RunReference) {
    ref = Scan(folder, TFinderEngine::Reference, o, o.Match);
    PrintRow("reference", ref);
    std::fflush(stdout);
  }
  int rc = 0;
  if (o.RunReference && o.Cache && !CacheRuns(folder, TFinderEngine::Reference, o, "reference", ref)) rc = 3;
  if (o.RunFast) {
    fast = Scan(folder, TFinderEngine::Fast, o, o.Match);
    PrintRow("fast", fast);
    if (o.Cache && !CacheRuns(folder, TFinderEngine::Fast, o, "fast", fast)) rc = 3;
  }
  if (o.RunReference && o.RunFast) {
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("ratio reference / fast: fingerprint %.2fx, compare %.1fx, both phases %.2fx\n",
                ratio(ref.Fingerprint, fast.Fingerprint), ratio(ref.Compare, fast.Compare),
                ratio(ref.Fingerprint + ref.Compare, fast.Fingerprint + fast.Compare));
    std::printf("pairs compared pixel by pixel: %.4f%% of the reference's\n",
                ref.Full > 0 ? 100.0 * static_cast<double>(fast.Full) / static_cast<double>(ref.Full) : 0.0);
    const bool same = ref.Records == fast.Records;
    std::printf("results identical: %s\n", same ? "yes" : "NO");
    if (!same) rc = 3;
  }
  if (remove) std::filesystem::remove_all(folder);
  return rc;
}
