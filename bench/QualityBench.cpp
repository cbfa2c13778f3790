// tarvelle-quality-bench: how well each matching mode tells copies from
// look-alikes, on a labelled set of generated pictures.
//
// The set holds originals, photo-like ones and a share drawn from the
// look-alike families (night shots, smooth gradients, low-contrast textures,
// star fields, foggy landscapes, nebulae, star clusters, halftone dot
// mosaics, flat graphics, cities at night; synthetic::PaintLookAlike),
// copies of each made in the ways copies arise (byte copies, resized,
// recompressed, converted to other formats, brightened, cropped, rotated,
// mirrored, gray and black-and-white), and unrelated distractors from the
// same look-alike families, several distinct pictures of each, which look
// alike in gray level or in coarse layout but are not copies of anything.
// The copies other than byte copies are made by ImageMagick
// (/usr/bin/convert). Files are named so that their order on disk is random
// and their label can be read back from the name:
//   fNNNN-oOOOO-FAMILY-KIND.ext   original OOOO or one of its copies
//   fNNNN-dDDDD-FAMILY.jpg        distractor DDDD
//
// Both modes then scan the folder as tarvelle-cli scan does, and the program
// prints, per mode: the share of original-copy pairs that end up in one
// group (per kind of copy, per family and in all), the pair precision (of
// all pairs of files that share a group, the share that come from one
// original) and the false pairs, the share of distractors put in any group,
// and the targets of the strict mode; and the strict mode's false pairs one
// by one. --analyse also prints the structural correlations the limits of
// the strict mode were chosen from.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchWriters.h"
#include "bench/SyntheticImages.h"
#include "finder/DFinder.h"
#include "finder/StrictMatch.h"
#include "finder/WorkerPool.h"
#include "search/FindFile.h"
#include "settings/FileTypes.h"

namespace {

// Printed to stdout for --help and to stderr on any bad argument.
const char kUsage[] =
    "usage: tarvelle-quality-bench [--originals N] [--copies K] [--distractors M]\n"
    "                              [--look-alike-share F] [--seed S] [--size WxH]\n"
    "                              [--threshold T] [--keep DIR] [--folder DIR] [--analyse]\n"
    "\n"
    "  --originals N    originals (default 100)\n"
    "  --copies K       kinds of copy made of each original, chosen at random\n"
    "                   (default 8; 17 makes every kind)\n"
    "  --distractors M  unrelated look-alike pictures (default 170), the same\n"
    "                   number from each look-alike family\n"
    "  --look-alike-share F\n"
    "                   share of the originals drawn from the look-alike families\n"
    "                   (default 0.4); the others are photo-like\n"
    "  --seed S         seed of the set (default 1)\n"
    "  --size WxH       size of the originals (default 640x480; a quarter are upright)\n"
    "  --threshold T    similarity threshold in percent (default 90)\n"
    "  --keep DIR       write the set into DIR and keep it\n"
    "  --folder DIR     scan a set written before with --keep\n"
    "  --analyse        also print the correlations of copies and of unrelated pairs\n";

// A way of making a copy from the original JPEG. Extension decides both the copy's suffix and the
// format convert writes.
struct TKind {
  const char* Name;
  const char* Extension;
  // An empty string converts only the format, which is chosen by Extension.
  const char* Arguments;  // for convert between the input and the output; nullptr: byte copy
};

// The kinds of copy. The original is a JPEG of quality 92.
const TKind kKinds[] = {
    {"byte copy", "jpg", nullptr},
    {"resized 1/2", "jpg", "-resize 50%"},
    {"resized 1/4", "jpg", "-resize 25%"},
    {"JPEG q40", "jpg", "-quality 40"},
    {"PNG", "png", ""},
    {"BMP", "bmp", ""},
    {"TIFF", "tif", ""},
    {"GIF dithered", "gif", "-dither FloydSteinberg -colors 256"},
    {"Targa", "tga", "-orient TopLeft"},
    {"PCX", "pcx", ""},
    {"PPM", "ppm", ""},
    {"brightness +10%", "jpg", "-modulate 110"},
    {"cropped 3%", "jpg", "-shave 3%x3%"},
    {"rotated 90", "jpg", "-rotate 90"},
    {"mirrored", "jpg", "-flop"},
    {"gray", "jpg", "-colorspace Gray"},
    {"black-and-white", "bmp", "-colorspace Gray -monochrome -type Bilevel"},
};
// 17 kinds. --copies is clamped to this count, and each original gets that many distinct kinds
// taken from a per-original shuffle.
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];
// Marks an original in TLabel::Kind. An original's name carries "original", which matches no
// kind's slug, so ParseLabel leaves Kind at this value.
constexpr int kOriginalKind = -1;

// Defaults match kUsage. Folder set means scanning an existing set; Keep set means writing the new
// set there and not deleting it.
struct TOptions {
  int Originals = 100;
  int Copies = 8;
  int Distractors = 170;
  double LookAlikeShare = 0.4;
  uint64_t Seed = 1;
  int Width = 640, Height = 480;
  int Threshold = 90;
  std::string Keep, Folder;
  bool Analyse = false;
};

// value() consumes the following argument. An option missing its value, or an unknown one, returns
// false, and main prints the usage and exits with 2. atoi yields 0 for non-numbers, which the
// final check rejects for --originals.
bool ParseArgs(int argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--originals" && (v = value())) {
      o.Originals = std::atoi(v);
    } else if (a == "--copies" && (v = value())) {
      // For example, --copies 40 becomes 17 and --copies -3 becomes 0.
      o.Copies = std::clamp(std::atoi(v), 0, kKindCount);
    } else if (a == "--distractors" && (v = value())) {
      o.Distractors = std::atoi(v);
    } else if (a == "--look-alike-share" && (v = value())) {
      o.LookAlikeShare = std::clamp(std::atof(v), 0.0, 1.0);
    } else if (a == "--seed" && (v = value())) {
      o.Seed = std::strtoull(v, nullptr, 10);
    } else if (a == "--size" && (v = value())) {
      // Expects the form "800x600"; anything else fails the whole parse.
      if (std::sscanf(v, "%dx%d", &o.Width, &o.Height) != 2) return false;
    } else if (a == "--threshold" && (v = value())) {
      o.Threshold = std::atoi(v);
    } else if (a == "--keep" && (v = value())) {
      o.Keep = v;
    } else if (a == "--folder" && (v = value())) {
      o.Folder = v;
    } else if (a == "--analyse") {
      o.Analyse = true;
    } else {
      return false;
    }
  }
  // Rejects fewer than one original, a negative distractor count and sides under 16 pixels.
  return o.Originals >= 1 && o.Distractors >= 0 && o.Width >= 16 && o.Height >= 16;
}

// --------------------------------------------------------------- the set

// Families of pictures: photo-like ones (synthetic::Paint) and the look-alike
// families of synthetic::PaintLookAlike, which follow it in this numbering.
constexpr int kPhoto = synthetic::laCount;
// Look-alike families occupy 0..laCount-1 and photo takes laCount, so one array index covers every
// family.
constexpr int kFamilyCount = synthetic::laCount + 1;
const char* FamilyName(int family) { return family == kPhoto ? "photo" : synthetic::LookAlikeName(family); }

// Read back from a file name by ParseLabel; files that cannot be parsed get a made-up distractor
// label in Scan.
struct TLabel {
  bool Distractor = false;
  int Source = 0;             // original or distractor number
  int Family = kPhoto;        // what the original or distractor shows
  int Kind = kOriginalKind;   // copy kind, or kOriginalKind
};

// Example: "resized 1/2" becomes "resized_1_2" and "brightness +10%" becomes "brightness__10_".
// This keeps names free of spaces, slashes and dashes, so the kind always follows the first dash
// after the family.
std::string Slug(const char* name) {
  std::string slug = name;
  for (char& c : slug)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return slug;
}

// fNNNNN-oOOOO-FAMILY-KIND.ext or fNNNNN-dDDDD-FAMILY.ext.
bool ParseLabel(const std::string& path, TLabel& label) {
  const std::string name = std::filesystem::path(path).filename().string();
  char type = 0;
  int file = 0, source = 0, used = 0;
  // Trace "f00042-o0007-photo-resized_1_2.jpg": file 42, type 'o', source 7 and used 13, the
  // length of "f00042-o0007-". %n is not counted in the return value, so a match still yields 3.
  if (std::sscanf(name.c_str(), "f%d-%c%d-%n", &file, &type, &source, &used) != 3 || used <= 0) return false;
  label.Distractor = type == 'd';
  label.Source = source;
  label.Kind = kOriginalKind;
  // rest stops at the last dot, which drops the extension and leaves "photo-resized_1_2".
  const std::string rest = name.substr(static_cast<size_t>(used), name.rfind('.') - static_cast<size_t>(used));
  const std::string family = rest.substr(0, rest.find('-'));
  label.Family = -1;
  for (int f = 0; f < kFamilyCount; ++f)
    if (family == FamilyName(f)) label.Family = f;
  // An unknown family makes the whole name unparsable.
  if (label.Family < 0) return false;
  if (!label.Distractor) {
    // A name marked 'o' with nothing after the family has no kind part and is rejected.
    if (rest.find('-') == std::string::npos) return false;
    const std::string kind = rest.substr(rest.find('-') + 1);
    for (int k = 0; k < kKindCount; ++k)
      if (Slug(kKinds[k].Name) == kind) label.Kind = k;
  }
  return true;
}

// Runs `jobs` on every core; each returns false on failure.
bool RunAll(const std::vector<std::function<bool()>>& jobs) {
  // Threads share one counter; each fetch_add hands out a distinct job index.
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < TWorkerPool::CoreCount(); ++t)
    threads.emplace_back([&] {
      // A failed job only clears ok. The remaining jobs still run, so every thread drains the
      // list.
      for (size_t k; (k = next.fetch_add(1)) < jobs.size();)
        if (!jobs[k]()) ok = false;
    });
  for (std::thread& t : threads) t.join();
  return ok;
}

bool Generate(const TOptions& o, const std::string& folder) {
  synthetic::TRandom r(o.Seed);
  // Every file gets a random number, so the order on disk mixes originals,
  // copies and distractors.
  const int copies = o.Originals * o.Copies;
  // With the defaults, 100 originals times 8 copies plus 170 distractors make 1070 files, numbered
  // 0..1069.
  const int total = o.Originals + copies + o.Distractors;
  std::vector<int> order(static_cast<size_t>(total));
  for (int k = 0; k < total; ++k) order[static_cast<size_t>(k)] = k;
  // A Fisher–Yates shuffle: each slot, from the last one down, swaps with a slot drawn by
  // r.Below(k+1).
  for (int k = total - 1; k > 0; --k) std::swap(order[static_cast<size_t>(k)], order[static_cast<size_t>(r.Below(k + 1))]);
  int slot = 0;
  // Each call takes the next shuffled number, so every name is fixed here on the calling thread
  // before any job runs.
  auto name = [&](char type, int source, const std::string& kind, const char* ext) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "/f%05d-%c%04d-%s.%s", order[static_cast<size_t>(slot++)], type, source, kind.c_str(), ext);
    return folder + buf;
  };

  std::vector<std::function<bool()>> painting, copying;
  for (int k = 0; k < o.Originals; ++k) {
    // Seeds, orientations and families are all drawn in this loop, so the jobs receive only
    // values. The set then depends on --seed and not on the order the threads run in.
    const uint64_t seed = r.Next();
    const bool upright = r.Below(4) == 0;
    // A share of the originals come from the look-alike families, so that
    // their copies are counted too.
    const int family = r.Unit() < o.LookAlikeShare ? r.Below(synthetic::laCount) : kPhoto;
    // Upright pictures swap width and height; the usage text describes this as a quarter being
    // upright.
    const int w = upright ? o.Height : o.Width, h = upright ? o.Width : o.Height;
    const std::string stem = std::string(FamilyName(family)) + "-";
    const std::string original = name('o', k, stem + "original", "jpg");
    // Captures by value, because the job runs after this loop's locals are gone.
    painting.push_back([=] {
      TImBitmap b;
      if (family != kPhoto) synthetic::PaintLookAlike(seed, family, w, h, b);
      else synthetic::Paint(synthetic::TPicture::FromSeed(seed), synthetic::svOriginal, w, h, b);
      return WriteJpeg(original, b, 92);
    });
    std::vector<int> kinds(kKindCount);
    for (int q = 0; q < kKindCount; ++q) kinds[static_cast<size_t>(q)] = q;
    // Shuffling the kinds and taking the first o.Copies gives each original distinct kinds.
    for (int q = kKindCount - 1; q > 0; --q) std::swap(kinds[static_cast<size_t>(q)], kinds[static_cast<size_t>(r.Below(q + 1))]);
    for (int c = 0; c < o.Copies; ++c) {
      const TKind& kind = kKinds[kinds[static_cast<size_t>(c)]];
      const std::string copy = name('o', k, stem + Slug(kind.Name), kind.Extension);
      copying.push_back([=] {
        if (!kind.Arguments) {
          std::error_code ec;
          // copy_file with an error_code returns false on failure instead of throwing.
          return std::filesystem::copy_file(original, copy, ec);
        }
        std::string out = copy;
        // The BMP3: prefix asks ImageMagick for a version-3 BMP.
        if (std::strcmp(kind.Extension, "bmp") == 0) out = "BMP3:" + copy;
        const std::string command =
            std::string("/usr/bin/convert '") + original + "' " + kind.Arguments + " '" + out + "' 2>/dev/null";
        // The job succeeds only when convert exits with status 0.
        return std::system(command.c_str()) == 0;
      });
    }
  }
  for (int k = 0; k < o.Distractors; ++k) {
    const uint64_t seed = r.Next();
    // Families are assigned in turn, so the distractors spread evenly over the look-alike
    // families.
    const int family = k % synthetic::laCount;
    const bool upright = r.Below(4) == 0;
    const int w = upright ? o.Height : o.Width, h = upright ? o.Width : o.Height;
    const std::string path = name('d', k, FamilyName(family), "jpg");
    painting.push_back([=] {
      TImBitmap b;
      synthetic::PaintLookAlike(seed, family, w, h, b);
      return WriteJpeg(path, b, 92);
    });
  }
  // Copies read the original JPEGs, so all painting must finish first. The && skips copying when
  // any painting failed.
  return RunAll(painting) && RunAll(copying);
}

// ------------------------------------------------------------- the scans

struct TScan {
  // Seconds covers the file search plus FindDuplicates; CompareSeconds is the finder's own
  // comparison time.
  double Seconds = 0, CompareSeconds = 0;
  std::vector<std::string> Files;
  std::vector<TLabel> Labels;
  std::vector<int> Group;  // per file: the index of its group's head, or -1
  // For each duplicate, the orientation the finder found it in relative to its head; 0 for other
  // files.
  std::vector<uint8_t> Orientation;
  // Kept because Measure, RulePairs, Analyse and PrintFalseMatches read its Images, thumbprints
  // and Unreadable list.
  std::unique_ptr<TDFinder> Finder;
};

TScan Scan(const std::string& folder, TMatchMode mode, int threshold) {
  TScan s;
  const auto t0 = std::chrono::steady_clock::now();
  TFindFile find;
  find.Recurse = true;
  find.Directory = folder;
  find.Filters = PatternsForFileTypes(kAllImageFileTypes);
  find.Execute();
  s.Finder = std::make_unique<TDFinder>();
  s.Finder->Match = mode;
  // Files are indexed in find.Files order, and the finder's Index and Duplicates use these same
  // indices.
  s.Finder->FindDuplicates(find.Files, threshold);
  s.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.CompareSeconds = s.Finder->CompareSeconds;
  s.Files = find.Files;
  const size_t n = s.Files.size();
  s.Labels.resize(n);
  s.Group.assign(n, -1);
  s.Orientation.assign(n, 0);
  for (size_t k = 0; k < n; ++k) {
    // An unparsable file becomes a distractor with source -1-k. No other file shares that source,
    // so SameSource never pairs it with anything.
    if (!ParseLabel(s.Files[k], s.Labels[k])) {
      s.Labels[k].Distractor = true;
      s.Labels[k].Source = -1 - static_cast<int>(k);
    }
  }
  // Each group is keyed by its head's index. A file in no group keeps -1.
  for (const auto& rec : s.Finder->Images) {
    if (!rec->HasDuplicates) continue;
    s.Group[static_cast<size_t>(rec->Index)] = rec->Index;
    for (int32_t d : rec->Duplicates) {
      s.Group[static_cast<size_t>(d)] = rec->Index;
      s.Orientation[static_cast<size_t>(d)] = s.Finder->Images[static_cast<size_t>(d)]->Orientation;
    }
  }
  return s;
}

// Originals and distractors are numbered separately from 0, so the Distractor flag must match as
// well as the number.
bool SameSource(const TLabel& a, const TLabel& b) { return a.Distractor == b.Distractor && a.Source == b.Source; }

// The kinds of copy the strict mode must keep finding: resized,
// recompressed, cropped, turned, mirrored and gray.
bool CoreKind(int kind) {
  static const char* const kNames[] = {"resized 1/2", "resized 1/4", "JPEG q40", "cropped 3%",
                                       "rotated 90",  "mirrored",    "gray"};
  for (const char* name : kNames)
    if (std::strcmp(kKinds[kind].Name, name) == 0) return true;
  return false;
}

// Counts for one scan. Found and Total are indexed by copy kind, the Family arrays by family.
struct TFigures {
  int Found[kKindCount] = {}, Total[kKindCount] = {};
  int FoundAll = 0, TotalAll = 0, FoundCore = 0, TotalCore = 0;
  int FamilyFound[kFamilyCount] = {}, FamilyTotal[kFamilyCount] = {};
  int FamilyGrouped[kFamilyCount] = {}, FamilyDistractors[kFamilyCount] = {};
  int64_t PairsTrue = 0, Pairs = 0;
  int DistractorsGrouped = 0, Distractors = 0;
  int Groups = 0, Unreadable = 0;
  std::vector<std::pair<size_t, size_t>> FalseMatches;  // a head and a duplicate of another source
  // With no grouped pairs, precision counts as 1.0. With no copies, Recall is 0.0 while CoreRecall
  // is 1.0.
  double Precision() const { return Pairs ? static_cast<double>(PairsTrue) / Pairs : 1.0; }
  double Recall() const { return TotalAll ? static_cast<double>(FoundAll) / TotalAll : 0.0; }
  double CoreRecall() const { return TotalCore ? static_cast<double>(FoundCore) / TotalCore : 1.0; }
};

TFigures Measure(const TScan& s) {
  TFigures f;
  const size_t n = s.Files.size();
  std::map<int, size_t> originals;  // source -> file
  for (size_t k = 0; k < n; ++k)
    if (!s.Labels[k].Distractor && s.Labels[k].Kind == kOriginalKind) originals[s.Labels[k].Source] = k;
  for (size_t k = 0; k < n; ++k) {
    const TLabel& l = s.Labels[k];
    if (l.Distractor) {
      ++f.Distractors;
      // The range check guards distractors labelled in Scan, whose Family is whatever a failed
      // ParseLabel left.
      if (l.Family >= 0 && l.Family < kFamilyCount) ++f.FamilyDistractors[l.Family];
      if (s.Group[k] >= 0) {
        ++f.DistractorsGrouped;
        if (l.Family >= 0 && l.Family < kFamilyCount) ++f.FamilyGrouped[l.Family];
      }
      continue;
    }
    if (l.Kind == kOriginalKind) continue;
    const auto it = originals.find(l.Source);
    // A copy whose original is not in the folder is left out of every count.
    if (it == originals.end()) continue;
    // A copy counts as found only when it is grouped and shares its original's head.
    const bool found = s.Group[k] >= 0 && s.Group[k] == s.Group[it->second];
    ++f.Total[l.Kind];
    ++f.TotalAll;
    // Family is in range here, because a non-distractor label always comes from a successful
    // ParseLabel.
    ++f.FamilyTotal[l.Family];
    if (CoreKind(l.Kind)) ++f.TotalCore;
    if (found) {
      ++f.Found[l.Kind];
      ++f.FoundAll;
      ++f.FamilyFound[l.Family];
      if (CoreKind(l.Kind)) ++f.FoundCore;
    }
  }
  std::map<int, std::vector<size_t>> groups;
  for (size_t k = 0; k < n; ++k)
    if (s.Group[k] >= 0) groups[s.Group[k]].push_back(k);
  f.Groups = static_cast<int>(groups.size());
  for (const auto& [head, members] : groups)
    for (size_t a = 0; a < members.size(); ++a) {
      // The head is the reference point: any other member from a different source is a false
      // match.
      if (static_cast<int>(members[a]) != head && !SameSource(s.Labels[members[a]], s.Labels[static_cast<size_t>(head)]))
        f.FalseMatches.emplace_back(static_cast<size_t>(head), members[a]);
      // A group of m files gives m*(m-1)/2 pairs; for example, 4 files give 6 pairs.
      for (size_t b = a + 1; b < members.size(); ++b) {
        ++f.Pairs;
        if (SameSource(s.Labels[members[a]], s.Labels[members[b]])) ++f.PairsTrue;
      }
    }
  f.Unreadable = static_cast<int>(s.Finder->Unreadable.size());
  return f;
}

// The orientation a copy of this kind should be found in.
uint8_t ExpectedOrientation(int kind) {
  const std::string name = kKinds[kind].Name;
  if (name == "rotated 90") return orRotated90;
  if (name == "mirrored") return orMirrored;
  return orUnchanged;
}

// Takes the value nearest rank p*(n-1). For 10 values and p=0.05, 0.45+0.5 truncates to index 0;
// for p=0.5 the index is 5. An empty list prints as nan.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(std::min<double>(v.size() - 1, p * (v.size() - 1) + 0.5))];
}

using TTurns = std::array<TStrictPrint, kOrientationCount>;

// Calls fn(i, turns) on every core for each valid print i, with turns
// holding print i in every orientation; fn must be safe to run in parallel.
template <class F>
void ForEachTurnedPrint(const std::vector<TStrictPrint>& prints, F fn) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < TWorkerPool::CoreCount(); ++t)
    threads.emplace_back([&] {
      // Each thread has its own set of turned prints, reused for every i it handles, so fn reads
      // them without locking.
      auto turns = std::make_unique<TTurns>();
      for (size_t i; (i = next.fetch_add(1)) < prints.size();) {
        // Invalid prints are skipped, so fn only ever sees a valid print i; callers check j
        // themselves.
        if (!prints[i].Valid) continue;
        for (int o = 0; o < kOrientationCount; ++o) OrientStrictPrint(prints[i], o, (*turns)[static_cast<size_t>(o)]);
        fn(i, *turns);
      }
    });
  for (std::thread& t : threads) t.join();
}

// The strict rule pair by pair, apart from the grouping (where a copy also
// counts as found when it and its original land in one group of unrelated
// pictures): per kind, the copies that StrictPairMatches pairs with their
// original in some orientation; and the pairs of pictures of different
// sources that it pairs in some orientation, per pair of families.
void RulePairs(const TScan& s, int threshold) {
  const size_t n = s.Files.size();
  std::vector<TStrictPrint> prints(n);
  for (size_t k = 0; k < n; ++k)
    if (const TThumbPrint* p = s.Finder->Images[k]->Print.get()) MakeStrictPrintFromGray(p->Gray, prints[k]);
  std::map<int, size_t> originals;
  for (size_t k = 0; k < n; ++k)
    if (!s.Labels[k].Distractor && s.Labels[k].Kind == kOriginalKind) originals[s.Labels[k].Source] = k;
  // Atomic counters are updated from every thread. The by-family map needs the mutex instead.
  std::atomic<int> found[kKindCount] = {}, total[kKindCount] = {}, photoFound{0}, photoTotal{0};
  std::atomic<int64_t> pairs{0}, admitted{0};
  std::map<std::string, int> byFamilies;
  std::mutex lock;
  ForEachTurnedPrint(prints, [&](size_t i, const TTurns& turns) {
    // Tries every orientation of i's print against j as it lies, and stops at the first that
    // passes.
    auto matches = [&](size_t j) {
      double similarity = 0;
      for (const TStrictPrint& turned : turns)
        if (StrictPairMatches(turned, prints[j], threshold, similarity)) return true;
      return false;
    };
    const TLabel& li = s.Labels[i];
    if (!li.Distractor && li.Kind == kOriginalKind)
      for (size_t j = 0; j < n; ++j) {
        const TLabel& lj = s.Labels[j];
        if (lj.Distractor || lj.Kind == kOriginalKind || lj.Source != li.Source) continue;
        // A copy with an invalid print still counts in total but can never be found.
        const bool hit = prints[j].Valid && matches(j);
        ++total[lj.Kind];
        if (hit) ++found[lj.Kind];
        if (li.Family == kPhoto && CoreKind(lj.Kind)) {
          ++photoTotal;
          if (hit) ++photoFound;
        }
      }
    // Only j > i is visited, so each unordered pair of different sources is counted once.
    for (size_t j = i + 1; j < n; ++j) {
      if (!prints[j].Valid || SameSource(li, s.Labels[j])) continue;
      ++pairs;
      if (!matches(j)) continue;
      ++admitted;
      // Putting the smaller family first merges "a/b" and "b/a" into one key.
      const int a = std::min(li.Family, s.Labels[j].Family), b = std::max(li.Family, s.Labels[j].Family);
      const std::lock_guard<std::mutex> guard(lock);
      ++byFamilies[std::string(FamilyName(a)) + "/" + FamilyName(b)];
    }
  });
  // The threads have joined by now, so the atomics are read without further synchronisation.
  int foundAll = 0, totalAll = 0, foundCore = 0, totalCore = 0;
  std::printf("\nThe strict rule pair by pair: copies it pairs with their original\n");
  for (int q = 0; q < kKindCount; ++q) {
    // Kinds with no copies in the set are left out of the table.
    if (!total[q]) continue;
    std::printf("  %-20s %4d / %-4d\n", kKinds[q].Name, found[q].load(), total[q].load());
    foundAll += found[q];
    totalAll += total[q];
    if (CoreKind(q)) {
      foundCore += found[q];
      totalCore += total[q];
    }
  }
  std::printf("  %-20s %4d / %-4d (%.1f%%)\n", "all kinds", foundAll, totalAll, totalAll ? 100.0 * foundAll / totalAll : 0.0);
  std::printf("  %-20s %4d / %-4d (%.1f%%)\n", "resized .. gray", foundCore, totalCore,
              totalCore ? 100.0 * foundCore / totalCore : 0.0);
  std::printf("  %-20s %4d / %-4d (%.1f%%)\n", "  of photo-like ones", photoFound.load(), photoTotal.load(),
              photoTotal ? 100.0 * photoFound / photoTotal : 0.0);
  std::printf("and pairs of different sources it pairs: %lld of %lld\n", static_cast<long long>(admitted.load()),
              static_cast<long long>(pairs.load()));
  for (const auto& [families, count] : byFamilies) std::printf("  %-20s %6d\n", families.c_str(), count);
}

// The correlations behind the structural limits: for every original and
// copy, the correlation in the orientation the copy was made in; for every
// unrelated pair, the best over the eight orientations, split by whether the
// gray threshold passes in that orientation.
void Analyse(const TScan& s, int threshold) {
  const size_t n = s.Files.size();
  std::vector<TStrictPrint> prints(n);
  for (size_t k = 0; k < n; ++k)
    if (const TThumbPrint* p = s.Finder->Images[k]->Print.get()) MakeStrictPrintFromGray(p->Gray, prints[k]);
  std::map<int, size_t> originals;
  for (size_t k = 0; k < n; ++k)
    if (!s.Labels[k].Distractor && s.Labels[k].Kind == kOriginalKind) originals[s.Labels[k].Source] = k;
  std::printf("\nCorrelation of copies with their original, in the orientation they were made in:\n");
  std::printf("%-18s %6s %6s %6s %6s   %s\n", "kind", "min", "p05", "p50", "flat", "gray passes");
  std::vector<double> perKind[kKindCount];
  int grayPass[kKindCount] = {}, flat[kKindCount] = {};
  // Collects one line per copy whose correlation is below 0.9, printed after the table.
  std::string low;  // the copies below 0.9
  for (size_t k = 0; k < n; ++k) {
    const TLabel& l = s.Labels[k];
    if (l.Distractor || l.Kind == kOriginalKind || !originals.count(l.Source)) continue;
    TStrictPrint turned;
    // The original is turned the way the copy was made, so the copy is compared in the right
    // orientation only.
    OrientStrictPrint(prints[originals[l.Source]], ExpectedOrientation(l.Kind), turned);
    if (turned.Flat || prints[k].Flat) ++flat[l.Kind];
    perKind[l.Kind].push_back(ShapeCorrelation(turned, prints[k]));
    if (perKind[l.Kind].back() < 0.9) {
      char line[160];
      std::snprintf(line, sizeof line, "  %.3f %s\n", perKind[l.Kind].back(),
                    std::filesystem::path(s.Files[k]).filename().c_str());
      low += line;
    }
    // Counts copies that also pass the gray threshold in that same orientation.
    if (SimilarityPasses(GraySimilarity(turned.Gray, prints[k].Gray), threshold)) ++grayPass[l.Kind];
  }
  for (int q = 0; q < kKindCount; ++q)
    std::printf("%-18s %6.3f %6.3f %6.3f %6d   %d / %zu\n", kKinds[q].Name, Percentile(perKind[q], 0),
                Percentile(perKind[q], 0.05), Percentile(perKind[q], 0.5), flat[q], grayPass[q], perKind[q].size());
  if (!low.empty()) std::printf("Copies that correlate below 0.9:\n%s", low.c_str());

  // Each row of the table counts the unrelated pairs whose best correlation reaches that limit.
  const double limits[] = {0.6, 0.7, 0.75, 0.8, 0.85, 0.88, 0.9, 0.92, 0.93, 0.95, 0.97};
  constexpr int kLimits = sizeof limits / sizeof limits[0];
  std::atomic<int64_t> withGray[kLimits] = {}, alone[kLimits] = {};
  std::atomic<int64_t> unrelated{0}, flatPairs{0};
  struct TClose {
    double R;
    bool Gray;
    int Orientation;
    size_t I, J;
  };
  std::vector<TClose> closest;
  std::mutex closestLock;
  ForEachTurnedPrint(prints, [&](size_t i, const TTurns& turns) {
    for (size_t j = i + 1; j < n; ++j) {
      if (!prints[j].Valid || SameSource(s.Labels[i], s.Labels[j])) continue;
      ++unrelated;
      if (prints[i].Flat && prints[j].Flat) ++flatPairs;
      // -2 means no orientation has been seen yet. bestGray only takes orientations in which the
      // gray threshold also passes.
      double bestGray = -2, bestAlone = -2;
      int bestO = 0;
      for (int o = 0; o < kOrientationCount; ++o) {
        const TStrictPrint& h = turns[static_cast<size_t>(o)];
        const double c = ShapeCorrelation(h, prints[j]);
        // bestO follows the best correlation regardless of gray.
        if (c > bestAlone) bestO = o;
        bestAlone = std::max(bestAlone, c);
        if (c > bestGray && SimilarityPasses(GraySimilarity(h.Gray, prints[j].Gray), threshold)) bestGray = c;
      }
      // Only pairs that come close are kept for the list of nearest unrelated pairs.
      if (bestAlone >= 0.8 || bestGray >= 0.7) {
        const std::lock_guard<std::mutex> lock(closestLock);
        closest.push_back({std::max(bestAlone, bestGray), bestGray >= 0.7, bestO, i, j});
      }
      // The counts are cumulative: a pair with bestAlone 0.86 counts in every "alone" row from 0.6
      // to 0.85.
      for (int q = 0; q < kLimits; ++q) {
        if (bestGray >= limits[q]) ++withGray[q];
        if (bestAlone >= limits[q]) ++alone[q];
      }
    }
  });
  std::printf("\nUnrelated pairs (%lld, %lld of them both flat) whose best correlation over the orientations\n"
              "reaches a limit, with the gray threshold passing in that orientation and whatever the gray:\n",
              static_cast<long long>(unrelated.load()), static_cast<long long>(flatPairs.load()));
  std::printf("%-8s %12s %12s\n", "limit", "with gray", "alone");
  for (int q = 0; q < kLimits; ++q)
    std::printf("%-8.2f %12lld %12lld\n", limits[q], static_cast<long long>(withGray[q].load()),
                static_cast<long long>(alone[q].load()));
  // Sorted by descending correlation; only the 20 highest are printed.
  std::sort(closest.begin(), closest.end(), [](const TClose& a, const TClose& b) { return a.R > b.R; });
  if (closest.size() > 20) closest.resize(20);
  std::printf("\nThe closest unrelated pairs:\n");
  for (const TClose& c : closest)
    std::printf("  %.3f %s %-24s %s  %s\n", c.R, c.Gray ? "gray" : "    ", OrientationText(static_cast<uint8_t>(c.Orientation)),
                std::filesystem::path(s.Files[c.I]).filename().c_str(), std::filesystem::path(s.Files[c.J]).filename().c_str());
}

// Both scans read the same set, so the standard scan's totals decide which rows are shown.
void PrintTable(const TFigures& standard, const TFigures& strict, const TScan& a, const TScan& b) {
  std::printf("\n%-20s %14s %14s\n", "copies found", "standard", "strict");
  for (int q = 0; q < kKindCount; ++q) {
    if (!standard.Total[q]) continue;
    std::printf("%-20s %8d / %-4d %8d / %-4d\n", kKinds[q].Name, standard.Found[q], standard.Total[q], strict.Found[q],
                strict.Total[q]);
  }
  std::printf("%-20s %8d / %-4d %8d / %-4d\n", "all kinds", standard.FoundAll, standard.TotalAll, strict.FoundAll,
              strict.TotalAll);
  std::printf("%-20s %14.1f%% %13.1f%%\n", "recall", 100 * standard.Recall(), 100 * strict.Recall());
  std::printf("%-20s %8d / %-4d %8d / %-4d\n", "resized .. gray", standard.FoundCore, standard.TotalCore,
              strict.FoundCore, strict.TotalCore);
  std::printf("%-20s %14.1f%% %13.1f%%\n", "  recall", 100 * standard.CoreRecall(), 100 * strict.CoreRecall());
  std::printf("%-20s %14.3f %14.3f\n", "pair precision", standard.Precision(), strict.Precision());
  std::printf("%-20s %8lld / %-4lld %8lld / %-4lld\n", "  (true / all pairs)", static_cast<long long>(standard.PairsTrue),
              static_cast<long long>(standard.Pairs), static_cast<long long>(strict.PairsTrue),
              static_cast<long long>(strict.Pairs));
  std::printf("%-20s %14lld %14lld\n", "false pairs", static_cast<long long>(standard.Pairs - standard.PairsTrue),
              static_cast<long long>(strict.Pairs - strict.PairsTrue));
  std::printf("%-20s %14zu %14zu\n", "  false matches", standard.FalseMatches.size(), strict.FalseMatches.size());
  std::printf("%-20s %8d / %-4d %8d / %-4d\n", "distractors grouped", standard.DistractorsGrouped,
              standard.Distractors, strict.DistractorsGrouped, strict.Distractors);
  std::printf("%-20s %14d %14d\n", "groups", standard.Groups, strict.Groups);
  std::printf("%-20s %14d %14d\n", "unreadable", standard.Unreadable, strict.Unreadable);
  std::printf("%-20s %13.2fs %13.2fs\n", "scan", a.Seconds, b.Seconds);
  std::printf("%-20s %13.3fs %13.3fs\n", "comparison phase", a.CompareSeconds, b.CompareSeconds);

  std::printf("\n%-10s %14s %14s %14s %14s\n", "family", "copies std", "copies strict", "unrelated std",
              "unrel. strict");
  for (int f = 0; f < kFamilyCount; ++f) {
    // A family with neither copies nor distractors in the set gets no row.
    if (!standard.FamilyTotal[f] && !standard.FamilyDistractors[f]) continue;
    std::printf("%-10s %8d / %-4d %8d / %-4d %8d / %-4d %8d / %-4d\n", FamilyName(f), standard.FamilyFound[f],
                standard.FamilyTotal[f], strict.FamilyFound[f], strict.FamilyTotal[f], standard.FamilyGrouped[f],
                standard.FamilyDistractors[f], strict.FamilyGrouped[f], strict.FamilyDistractors[f]);
  }
}

// The strict mode's false matches: the head of a group, a duplicate of
// another source, how it lies against the head and its similarity.
void PrintFalseMatches(const TFigures& strict, const TScan& s) {
  if (strict.FalseMatches.empty()) return;
  std::printf("\nFalse matches of the strict mode (head, duplicate):\n");
  for (const auto& [head, dup] : strict.FalseMatches) {
    const TDImage& d = *s.Finder->Images[dup];
    // Similarity is rounded to a whole percent; for example, 0.874 gives 87.9, which truncates to
    // 87.
    std::printf("  %-38s %-38s %3d%% %s\n", std::filesystem::path(s.Files[head]).filename().c_str(),
                std::filesystem::path(s.Files[dup]).filename().c_str(), static_cast<int>(100 * d.Similarity + 0.5),
                OrientationText(d.Orientation));
  }
}

int KindIndex(const char* name) {
  for (int q = 0; q < kKindCount; ++q)
    if (std::strcmp(kKinds[q].Name, name) == 0) return q;
  // An unknown name falls back to 0, the byte copy.
  return 0;
}

// Prints the targets of the strict mode; returns true when all are met.
bool PrintTargets(const TFigures& standard, const TFigures& strict) {
  // A kind absent from the set has rate 1.0, so its target counts as met. This happens, for
  // example, when --copies 8 never drew "rotated 90".
  auto rate = [](int found, int total) { return total ? static_cast<double>(found) / total : 1.0; };
  const int rot = KindIndex("rotated 90"), mir = KindIndex("mirrored"), bw = KindIndex("black-and-white");
  struct TTarget {
    const char* Text;
    bool Met;
  } targets[] = {
      {"strict: pair precision >= 0.99", strict.Precision() >= 0.99},
      {"strict: >= 95% of original-copy pairs found", strict.Recall() >= 0.95},
      {"strict: >= 97% of resized, recompressed, cropped, turned, mirrored and gray copies found",
       strict.CoreRecall() >= 0.97},
      {"strict: rotated copies >= 90% found", rate(strict.Found[rot], strict.Total[rot]) >= 0.9},
      {"strict: mirrored copies >= 90% found", rate(strict.Found[mir], strict.Total[mir]) >= 0.9},
      {"strict: black-and-white copies found", strict.Found[bw] > 0 || strict.Total[bw] == 0},
      {"strict: <= 3% of distractors grouped", rate(strict.DistractorsGrouped, strict.Distractors) <= 0.03},
      {"standard: precision on the set below 0.6 (the distractors are hard)", standard.Precision() < 0.6},
  };
  bool all = true;
  std::printf("\nTargets:\n");
  for (const TTarget& t : targets) {
    std::printf("  [%s] %s\n", t.Met ? "met" : "MISSED", t.Text);
    // The target list is printed in full even after one is missed.
    all = all && t.Met;
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  if (!ParseArgs(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // convert is needed only to make a new set; with --folder an existing set is scanned without it.
  if (::access("/usr/bin/convert", X_OK) != 0 && o.Folder.empty()) {
    std::fprintf(stderr, "tarvelle-quality-bench: /usr/bin/convert (ImageMagick) is needed to make the copies\n");
    return 1;
  }
  std::string folder = o.Folder;
  bool remove = false;
  if (folder.empty()) {
    char what[200];
    std::snprintf(what, sizeof what, "%d originals of %dx%d with %d kinds of copy each and %d distractors (seed %llu)",
                  o.Originals, o.Width, o.Height, o.Copies, o.Distractors, static_cast<unsigned long long>(o.Seed));
    // Returns 1 when the set cannot be made. A temporary folder has been deleted by then.
    if (!GenerateSet("tarvelle-quality-bench", "tarvelle-quality", o.Keep, what,
                     [&](const std::string& dir) { return Generate(o, dir); }, folder, remove))
      return 1;
  }
  std::printf("Threshold %d%%; strict limits: structure %.2f with the gray threshold, %.2f alone, detail %.2f\n",
              o.Threshold, static_cast<double>(kStructureWithGray), static_cast<double>(kStructureAlone),
              static_cast<double>(kDetailLimit));
  std::fflush(stdout);
  // Both scans read the same folder, with the standard mode first.
  const TScan standard = Scan(folder, TMatchMode::Standard, o.Threshold);
  const TScan strict = Scan(folder, TMatchMode::Strict, o.Threshold);
  const TFigures fs = Measure(standard), ft = Measure(strict);
  PrintTable(fs, ft, standard, strict);
  PrintFalseMatches(ft, strict);
  RulePairs(strict, o.Threshold);
  const bool met = PrintTargets(fs, ft);
  // Analyse uses the standard scan, so the correlations come from its thumbprints.
  if (o.Analyse) Analyse(standard, o.Threshold);
  // Only a temporary folder is deleted; --keep and --folder sets stay.
  if (remove) std::filesystem::remove_all(folder);
  // The exit code is 0 when every target is met and 3 otherwise, alongside 2 for bad arguments and
  // 1 for setup failures.
  return met ? 0 : 3;
}
