// tarvelle-cli scan: walks a folder for image files, groups similar images
// and marks the lesser copies, the way the window's scan does, and prints the
// result. It reads files only, unless asked to delete, move or copy the
// marked files; then each file is checked against what the scan read, as the
// window does, and the outcome is reported per file.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/NameOutput.h"
#include "finder/Deletion.h"
#include "finder/FingerprintCache.h"
#include "finder/ScanJob.h"
#include "settings/FileTypes.h"

namespace {

// Set by the SIGINT handler and read in the job's progress callback. Being volatile sig_atomic_t
// lets the handler's write reach the main flow with nothing more.
volatile sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

// The first Ctrl-C asks the scan to stop; the handler then reverts to the
// default, so a second one ends the program at once.
void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
}

// @TYPES@ is the one placeholder that Usage replaces; the rest of the text is printed as it
// stands.
const char kUsageTemplate[] =
    "usage: tarvelle-cli scan [--similarity N] [--types LIST] [--format text|json]\n"
    "                         [--no-mark-dim] [--no-mark-size] [--engine reference|fast]\n"
    "                         [--match standard|strict] [--memory-limit MIB] [--timing]\n"
    "                         [--no-cache] [--reference DIR]... [--delete-marked [--permanent] |\n"
    "                         --move-marked DIR | --copy-marked DIR] [--keep-structure]\n"
    "                         FOLDER\n"
    "\n"
    "Finds the image files below FOLDER, groups similar images and marks the\n"
    "lesser copies of each group (smaller dimensions, or smaller files when all\n"
    "dimensions are equal). Nothing is deleted or written unless asked.\n"
    "A duplicate whose gray levels are close to its original's but whose\n"
    "shapes are not is a look-alike, most likely another picture: it is never\n"
    "marked automatically.\n"
    "\n"
    "  --similarity N   threshold in percent, 1..100 (default 90)\n"
    "  --types LIST     comma-separated file types (default all):\n"
    "@TYPES@"
    "  --format F       text (default) or json\n"
    "  --no-mark-dim    do not mark duplicates of smaller dimensions\n"
    "  --no-mark-size   do not mark duplicates of smaller file size\n"
    "  --engine E       fast (default): decodes on all cores and compares by\n"
    "                   integer sums with bounds; reference: one file and one\n"
    "                   pair after the other, pixel by pixel. Both give the\n"
    "                   same result.\n"
    "  --match M        standard (default): pairs images whose gray levels\n"
    "                   differ little; strict: also demands the same shapes,\n"
    "                   and finds rotated, mirrored and black-and-white copies\n"
    "  --memory-limit MIB  memory in MiB that the pictures decoded at one\n"
    "                   time may take together (default 1024, or a quarter\n"
    "                   of the physical memory if that is less); a file\n"
    "                   whose picture alone needs more is listed as too\n"
    "                   large to read\n"
    "  --timing         also print the seconds of the folder walk, the\n"
    "                   fingerprint phase and the comparison phase, and how\n"
    "                   many files were decoded and how many came from the\n"
    "                   fingerprint cache\n"
    "  --no-cache       neither read nor fill the fingerprint cache (see the\n"
    "                   cache command)\n"
    "  --reference DIR  a reference folder (repeatable): its files are never\n"
    "                   marked, deleted or moved, whatever path reaches them\n"
    "                   (links included); the other copies of a picture that\n"
    "                   has a copy there are marked. A reference folder that\n"
    "                   does not exist is an error.\n"
    "  --delete-marked  after the scan, move the marked files to the trash\n"
    "  --permanent      with --delete-marked: delete them for good instead\n"
    "  --move-marked DIR  after the scan, move the marked files into DIR (a\n"
    "                   name that is taken there gets \" (2)\", \" (3)\"...)\n"
    "  --copy-marked DIR  after the scan, copy the marked files into DIR the\n"
    "                   same way; the files stay where they are, marked\n"
    "  --keep-structure with --move-marked or --copy-marked: put each file\n"
    "                   into DIR/<its folder relative to FOLDER>, making the\n"
    "                   folders that are missing\n"
    "\n"
    "DIR must lie outside FOLDER and the reference folders. A marked file\n"
    "that changed since the scan read it is left alone. Exit status 3 when a\n"
    "marked file could not be deleted, moved or copied.\n"
    "File names are printed as bytes. In text output a backslash is written as\n"
    "\\\\ and a byte that is a control character or not part of valid UTF-8 as\n"
    "\\xHH. In JSON such a byte is written as \\udcXX (surrogate escape: in\n"
    "Python, os.fsencode() of the decoded string gives back the bytes).\n"
    "Ctrl-C stops the scan and prints what was found so far (exit status 130).\n";

// The usage text with the file-type names of the format registry in place of
// @TYPES@, filled into lines of at most 82 columns under the option texts.
std::string Usage() {
  // Nineteen spaces put the type names under the option texts. Those start after two spaces, the
  // option and its padding, e.g. "  --types LIST" plus five spaces.
  const std::string indent(19, ' ');
  std::string lines, line;
  const auto& rows = ImageFileTypeRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    // Every name but the last carries its comma, so a wrapped list still reads as one value. For
    // three rows named a, b and c, the items are "a,", "b," and "c".
    const std::string item = std::string(rows[i].ShortName) + (i + 1 < rows.size() ? "," : "");
    // The line is flushed before an item that would pass 82 columns. E.g. indent 19 plus 60
    // collected plus a 5-character item is 84, so that item starts a new line. The !line.empty()
    // test keeps a single over-long name from emitting an empty line first.
    if (!line.empty() && indent.size() + line.size() + item.size() > 82) {
      lines += indent + line + "\n";
      line.clear();
    }
    line += item;
  }
  // The last, partial line is always written; with an empty registry it is the indent alone.
  lines += indent + line + "\n";
  std::string text = kUsageTemplate;
  // 7 is the length of "@TYPES@", which the template contains, so find does not return npos here.
  text.replace(text.find("@TYPES@"), 7, lines);
  return text;
}

// A one-line progress bar on stderr, drawn only when stderr is a terminal.
class TProgressLine {
 public:
  // Decided once: when stderr is not a terminal, Show and Clear do nothing, so redirected output
  // gets no carriage returns or escape codes.
  TProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}
  // Clearing on destruction also erases a drawn bar when RunScan returns early.
  ~TProgressLine() { Clear(); }

  void Show(const std::string& text, int position, int maximum) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one redraw per 40 ms, except the first draw and the final position (position ==
    // maximum), so the last state shown is complete.
    if (drawn_ && position != maximum && now - last_ < std::chrono::milliseconds(40)) return;
    last_ = now;
    int columns = 80;
    winsize ws {};
    // The width is read on every draw, so a resized terminal is followed; it stays 80 when the
    // query fails or reports 0 columns.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
    std::string line;
    if (maximum > 0) {
      constexpr int kBar = 20;
      // Computed in 64 bits so position * 20 cannot overflow int. E.g. 37 of 100 gives 740 / 100 =
      // 7 '#' and 13 '-'. With maximum 0 or less there is no bar, only the text.
      const int filled = static_cast<int>(static_cast<int64_t>(position) * kBar / maximum);
      line = "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBar - filled), '-') +
             "] ";
    }
    // The text goes through DisplayName, so its control bytes are written as \xHH instead of
    // reaching the terminal.
    line += DisplayName(text);
    // Kept one column under the width, counted in bytes, so the line does not wrap; after a wrap,
    // \r would return only to the last row.
    if (static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<size_t>(columns > 1 ? columns - 1 : 0));
    // \r goes back to column 0 and \033[K erases to the end of the line, so a shorter text leaves
    // nothing of the previous one.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  void Clear() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Accepts only one to six digits, so the value is at most 999999 and fits an int. A sign, space or
// empty string is refused, and out is then left unchanged.
bool ParseInt(const std::string& s, int& out) {
  if (s.empty() || s.size() > 6) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// The defaults match the usage text: similarity 90, all file types, text output, the fast engine,
// standard matching and the cache on.
struct TScanOptions {
  int Similarity = 90;
  TImageFileTypes Types = kAllImageFileTypes;
  bool Json = false;
  TMarkingRules Rules;
  std::string Folder;
  TFinderEngine Engine = TFinderEngine::Fast;
  TMatchMode Match = TMatchMode::Standard;
  bool Timing = false;
  bool DeleteMarked = false;
  bool Permanent = false;
  std::string MoveTo;  // empty: no move
  std::string CopyTo;  // empty: no copy
  bool KeepStructure = false;
  bool UseCache = true;
  int MemoryLimitMiB = 0;  // 0: the default budget
  std::vector<std::string> References;
};

// Exit code 2 means a usage error; callers pass 1 for a folder that is missing or unusable.
int Fail(const std::string& message, int code = 2) { return CliFail("scan", message, code); }

// Returns -1 when the options are fine, otherwise the exit code.
int ParseOptions(const std::vector<std::string>& args, TScanOptions& o) {
  // Options are read in one pass in any order. Rules that tie several options together are checked
  // after the loop, once the whole command line is known.
  bool haveFolder = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i past it; it returns false when the
    // option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    } else if (a == "--similarity") {
      if (!value(v) || !ParseInt(v, o.Similarity) || o.Similarity < 1 || o.Similarity > 100)
        return Fail("--similarity needs a whole number from 1 to 100");
    } else if (a == "--types") {
      if (!value(v)) return Fail("--types needs a list such as jpeg,png,tiff");
      // The list replaces the default mask; each named type then sets bit 1 << type.
      o.Types = 0;
      size_t start = 0;
      // The <= reads the part after the last comma too. E.g. "jpeg,png": start 0 gives "jpeg",
      // start 5 gives "png", start 9 > 8 ends. Empty parts, as in "jpeg,,png" or after a trailing
      // comma, are skipped.
      while (start <= v.size()) {
        size_t end = v.find(',', start);
        if (end == std::string::npos) end = v.size();
        const std::string name = v.substr(start, end - start);
        TImageFileType t;
        if (!name.empty()) {
          if (!FindImageFileType(name, t)) return Fail("unknown file type '" + DisplayName(name) + "'");
          o.Types = static_cast<TImageFileTypes>(o.Types | (1u << t));
        }
        start = end + 1;
      }
      // A list of commas only, such as ",", names no type and is refused here.
      if (o.Types == 0) return Fail("--types names no file type");
    } else if (a == "--format") {
      if (!value(v) || (v != "text" && v != "json")) return Fail("--format is text or json");
      o.Json = v == "json";
    } else if (a == "--no-mark-dim") {
      o.Rules.MarkSmallerDimImages = false;
    } else if (a == "--no-mark-size") {
      o.Rules.MarkSmallerFileSizeImages = false;
    } else if (a == "--engine") {
      if (!value(v)) return Fail("--engine needs a name");
      if (v == "reference") o.Engine = TFinderEngine::Reference;
      else if (v == "fast") o.Engine = TFinderEngine::Fast;
      else return Fail("engine '" + DisplayName(v) + "' is not available (available: reference, fast)");
    } else if (a == "--match") {
      if (!value(v) || !FindMatchMode(v.c_str(), o.Match)) return Fail("--match is standard or strict");
    } else if (a == "--memory-limit") {
      // ParseInt takes at most six digits, hence the upper bound of 999999 in the message.
      if (!value(v) || !ParseInt(v, o.MemoryLimitMiB) || o.MemoryLimitMiB < 1)
        return Fail("--memory-limit needs a whole number of MiB from 1 to 999999");
    } else if (a == "--timing") {
      o.Timing = true;
    } else if (a == "--no-cache") {
      o.UseCache = false;
    } else if (a == "--reference") {
      if (!value(v) || v.empty()) return Fail("--reference needs a folder");
      o.References.push_back(v);
    } else if (a == "--delete-marked") {
      o.DeleteMarked = true;
    } else if (a == "--permanent") {
      o.Permanent = true;
    } else if (a == "--move-marked") {
      // value writes straight into MoveTo. An empty value is refused because an empty MoveTo means
      // no move.
      if (!value(o.MoveTo) || o.MoveTo.empty()) return Fail("--move-marked needs a folder");
    } else if (a == "--copy-marked") {
      if (!value(o.CopyTo) || o.CopyTo.empty()) return Fail("--copy-marked needs a folder");
    } else if (a == "--keep-structure") {
      o.KeepStructure = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return Fail("unknown option '" + DisplayName(a) + "'\n" + Usage());
    } else {
      // After "--" the next argument is the folder even if it starts with '-'; a trailing "--"
      // ends the loop. Arguments after that folder are still parsed as options.
      if (a == "--") {
        if (i + 1 >= args.size()) break;
        ++i;
      }
      if (haveFolder) return Fail("only one FOLDER can be scanned");
      o.Folder = args[i];
      haveFolder = true;
    }
  }
  if (!haveFolder || o.Folder.empty()) return Fail(std::string("no FOLDER given\n") + Usage());
  if (o.Permanent && !o.DeleteMarked) return Fail("--permanent goes with --delete-marked");
  // The three bools are added as ints to count the actions asked for; more than one is refused.
  if (int(o.DeleteMarked) + int(!o.MoveTo.empty()) + int(!o.CopyTo.empty()) > 1)
    return Fail("--delete-marked, --move-marked and --copy-marked exclude each other");
  if (o.KeepStructure && o.MoveTo.empty() && o.CopyTo.empty())
    return Fail("--keep-structure goes with --move-marked or --copy-marked");
  return -1;
}

// Six decimals, the form the JSON timing fields use.
std::string Seconds(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

bool Acting(const TScanOptions& o) { return o.DeleteMarked || !o.MoveTo.empty() || !o.CopyTo.empty(); }

// Move and copy are told apart by which folder is set. ParseOptions allows at most one action, so
// for valid options the order of the tests does not matter.
TFileActionKind ActionOf(const TScanOptions& o) {
  if (!o.MoveTo.empty()) return TFileActionKind::Move;
  if (!o.CopyTo.empty()) return TFileActionKind::Copy;
  return o.Permanent ? TFileActionKind::Delete : TFileActionKind::Trash;
}

// The folder a move or copy goes to; empty for a deletion.
const std::string& TargetOf(const TScanOptions& o) { return o.MoveTo.empty() ? o.CopyTo : o.MoveTo; }

// The report carries the outcomes of the actions (job.Report()).
void PrintJson(const TScanOptions& o, const TScanJob& job) {
  // report is a local value. The timing entry goes into its Extra list as ready-made JSON text
  // before ScanReportJson writes everything out.
  TScanReport report = job.Report();
  if (o.Timing)
    report.Extra.push_back("\"timing\": {\"walk_s\": " + Seconds(job.WalkSeconds) +
                           ", \"fingerprint_s\": " + Seconds(job.Finder.FingerprintSeconds) +
                           ", \"compare_s\": " + Seconds(job.Finder.CompareSeconds) +
                           ", \"decoded\": " + std::to_string(job.Finder.DecodedFiles) +
                           ", \"cached\": " + std::to_string(job.Finder.CachedFiles) + "}");
  std::fputs(ScanReportJson(job.Finder, report).c_str(), stdout);
}

void PrintText(const TScanOptions& o, const TScanJob& job, const std::vector<TFileActionResult>& actions) {
  const TDFinder& finder = job.Finder;
  const std::vector<std::string> files = job.ScannedFiles();
  const std::vector<std::string> unreadable = job.UnreadableNames();
  int groups = 0, duplicates = 0, marked = 0;
  // A file acted on was marked; its line says what happened to it instead.
  std::map<int, const TFileActionResult*> acted;
  // Results are keyed by file index, so line() can find the outcome of any record it prints.
  for (const TFileActionResult& a : actions) acted[a.Index] = &a;
  auto line = [&](const TDImage& r, const std::string& role) {
    char dims[32];
    std::snprintf(dims, sizeof dims, "%dx%d", r.Width, r.Height);
    const auto it = acted.find(r.Index);
    std::string state = r.Marked ? "marked" : "kept";
    if (it != acted.end()) {
      // The action's outcome replaces marked/kept, followed by the target for a move or copy.
      state = it->second->Outcome;
      if (!it->second->Target.empty()) state += " to " + DisplayName(it->second->Target);
    }
    std::printf("  %-18s %11s %14lld bytes  %-6s  %s%s\n", role.c_str(), dims, static_cast<long long>(r.FileSize),
                state.c_str(), DisplayName(finder.FileNames[r.Index]).c_str(),
                r.Reference ? "  (reference folder)" : "");
    // A file counts as marked when the finder marked it or an action was taken on it.
    if (r.Marked || it != acted.end()) ++marked;
  };
  for (const auto& rec : finder.Images) {
    // Only records with HasDuplicates set open a group; their duplicates are reached through the
    // indices in Duplicates.
    if (!rec->HasDuplicates) continue;
    // Groups are numbered from 1 and separated by a blank line, with none before the first.
    std::printf("%sGroup %d\n", groups ? "\n" : "", groups + 1);
    ++groups;
    line(*rec, "original");
    for (int32_t d : rec->Duplicates) {
      const TDImage& dup = *finder.Images[d];
      char role[80];
      // E.g. a similarity of 0.9342, with no orientation and no look-alike, gives "similarity
      // 93.42%". The orientation text follows a comma only when Orientation is non-zero.
      std::snprintf(role, sizeof role, "similarity %.2f%%%s%s%s", dup.Similarity * 100.0, dup.Orientation ? ", " : "",
                    OrientationText(dup.Orientation), dup.LookAlike ? ", look-alike" : "");
      line(dup, role);
      ++duplicates;
    }
  }
  // A blank line comes before the summary only when groups were printed above it.
  std::printf("%s%zu files scanned, %d groups, %d duplicates, %d marked, %zu unreadable\n", groups ? "\n" : "",
              files.size(), groups, duplicates, marked, unreadable.size());
  if (!unreadable.empty()) {
    std::printf("Unreadable files:\n");
    for (size_t k = 0; k < unreadable.size(); ++k) {
      // The files come first, in the order of the finder's list, each with
      // the reason it was not read; then the folders.
      std::string reason = "cannot be read";
      // An index outside the finder's lists keeps the generic reason instead of being looked up.
      if (k < finder.Unreadable.size()) {
        const size_t i = static_cast<size_t>(finder.Unreadable[k]);
        if (i < finder.Images.size()) reason = UnreadableReason(*finder.Images[i]);
      }
      std::printf("  %s (%s)\n", DisplayName(unreadable[k]).c_str(), reason.c_str());
    }
  }
  if (job.Stopped) std::printf("Stopped by user: the results are incomplete.\n");
  if (Acting(o)) {
    // actions is empty on this path, because RunScan acts only after a complete scan.
    if (job.Stopped) {
      std::printf("Nothing was deleted, moved or copied.\n");
    } else {
      const TFileActionKind kind = ActionOf(o);
      const bool move = kind == TFileActionKind::Move, copy = kind == TFileActionKind::Copy;
      std::printf("%s\n", move ? "Moved files:" : copy ? "Copied files:" : "Deleted files:");
      int done = 0;
      for (const TFileActionResult& a : actions) {
        std::string text = a.Outcome;
        if (!a.Target.empty()) text += " to " + DisplayName(a.Target);
        if (!a.Detail.empty()) text += " (" + a.Detail + ")";
        std::printf("  %s - %s\n", DisplayName(a.Path).c_str(), text.c_str());
        // The count uses Done, while RunScan's exit status checks Gone for deletions and moves, so
        // the two need not agree.
        if (a.Done) ++done;
      }
      std::printf("%d of %zu marked file(s) %s.\n", done, actions.size(),
                  move ? "moved" : copy ? "copied" : "removed");
    }
  }
  // In text output the timing comes after all results; JSON carries it as one member of the
  // report.
  if (o.Timing) {
    std::printf("Folder walk: %.3f s\n", job.WalkSeconds);
    std::printf("Fingerprint phase: %.3f s\n", finder.FingerprintSeconds);
    std::printf("Comparison phase: %.3f s\n", finder.CompareSeconds);
    std::printf("Files decoded: %lld, from the cache: %lld\n", static_cast<long long>(finder.DecodedFiles),
                static_cast<long long>(finder.CachedFiles));
  }
}

// stat follows symbolic links, so a link to a folder counts as a folder; any stat failure gives
// false.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RunScan(const std::vector<std::string>& args) {
  TScanOptions o;
  // rc 0 is a help request and rc above 0 an error, both returned as the exit status; only -1 goes
  // on.
  if (const int rc = ParseOptions(args, o); rc >= 0) return rc;
  if (!IsFolder(o.Folder)) return Fail("folder '" + DisplayName(o.Folder) + "' does not exist", 1);
  // A reference folder that is not there protects nothing: a mistyped name
  // must not let the copies it was meant to keep be deleted.
  if (const auto problems = TReferenceFolders(o.References).Problems(); !problems.empty())
    return Fail(DisplayName(problems.front()), 1);

  TProgressLine progress;
  TScanJob job;
  job.Settings.Folder = o.Folder;
  job.Settings.Similarity = o.Similarity;
  job.Settings.Rules = o.Rules;
  job.Settings.Engine = o.Engine;
  job.Settings.Match = o.Match;
  job.Settings.ReferenceFolders = o.References;
  // The --types mask reaches the scan only as the walk's filters from PatternsForFileTypes.
  job.Walk.Filters = PatternsForFileTypes(o.Types);
  // The fingerprint cache, unless it is turned off; a cache that fails is
  // reported once, after the scan, and the scan goes on without it.
  if (o.UseCache) job.Settings.CachePath = TFingerprintCache::DefaultPath();
  // Runs during job.Run(). The handler only sets gInterrupted, and the stop is requested here, so
  // Ctrl-C takes effect at the next progress report.
  job.OnProgress = [&](const std::string& text, int position, int maximum) {
    if (gInterrupted) job.RequestStop();
    progress.Show(text, position, maximum);
  };
  // MiB become bytes through a shift by 20, e.g. 1024 gives 1073741824. int64_t keeps 999999 << 20
  // from overflowing int. Without the option the finder keeps its own budget.
  if (o.MemoryLimitMiB > 0)
    job.Finder.Limits.Budget = std::make_shared<TImDecodeBudget>(int64_t(o.MemoryLimitMiB) << 20);
  // The target of a move or copy is checked before the scan, against the
  // scanned folder and the reference folders as the job has them.
  if (!TargetOf(o).empty()) {
    // Checked after the settings are filled, since the check uses them, and before anything is
    // read, so a bad target costs no scan time.
    const TTargetFolderProblem problem = job.CheckTarget(TargetOf(o));
    if (problem == TTargetFolderProblem::NotAFolder)
      return Fail("'" + DisplayName(TargetOf(o)) + "' is not a folder", 1);
    if (problem != TTargetFolderProblem::None)
      return Fail("folder '" + DisplayName(TargetOf(o)) + "' " + TargetFolderProblemText(problem), 1);
  }

  // Installed only now, so Ctrl-C during parsing or the target check still ends the program at
  // once.
  gInterrupted = 0;
  InstallInterruptHandler();
  job.Run();
  // The bar is erased before anything else is printed, so messages and results start on a clean
  // line.
  progress.Clear();
  if (!job.CacheProblem.empty()) std::fprintf(stderr, "tarvelle-cli scan: %s\n", DisplayName(job.CacheProblem).c_str());

  // A stopped scan is incomplete: nothing is acted on.
  std::vector<TFileActionResult> actions;
  if (Acting(o) && !job.Stopped) actions = job.ActOnMarked(ActionOf(o), TargetOf(o), o.KeepStructure);
  if (o.Json) PrintJson(o, job);
  else PrintText(o, job, actions);
  std::fflush(stdout);
  // 130 is 128 + SIGINT (2), the shell's usual status for Ctrl-C. It comes before any action
  // check, and after a stop there are no actions.
  if (job.Stopped) return 130;
  // A copy is what was asked for; a deletion or move also when the file is
  // gone already.
  const bool copy = ActionOf(o) == TFileActionKind::Copy;
  // E.g. a move whose file had already disappeared has Gone set and does not give 3, while a copy
  // with Done false does.
  for (const TFileActionResult& a : actions)
    if (copy ? !a.Done : !a.Gone) return 3;
  return 0;
}

// A namespace-scope object constructed before main runs, carrying the name that main compares with
// argv[1] and RunScan as the handler.
const TCliCommandRegistration kScan({
    "scan",
    "scan [OPTIONS] FOLDER",
    "find and group similar images below a folder; on request delete, move or copy the marked copies",
    RunScan,
});

}  // namespace
