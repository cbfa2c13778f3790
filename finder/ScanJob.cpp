/*
 * Runs one scan for a front end and keeps its result for marking and file actions. Run walks
 * Settings.Folder with Walk, hands the list to Finder with an optional fingerprint cache, then
 * flags look-alikes and reference files and marks the lesser copies. The mark edits forward to
 * finder/Marking. ActOnMarked works through the marked records, asks the disk again about
 * reference folders, and keeps its results for Report.
 */
#include "finder/ScanJob.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "finder/Deletion.h"
#include "finder/FingerprintCache.h"

TScanJob::TScanJob() { Walk.Recurse = true; }

// The walk polls stopWalk_ at each new path it reports, and the finder polls StopRequested, so one
// call stops whichever stage is running.
void TScanJob::RequestStop() {
  stopWalk_ = true;
  Finder.StopRequested = true;
}

bool TScanJob::Run() {
  // All state of an earlier run is reset, including the last action's results, so a Report after
  // this run never shows actions on the previous result.
  Stopped = false;
  StoppedWhileWalking = false;
  stopWalk_ = false;
  acted_ = false;
  lastResults_.clear();
  Finder.StopRequested = false;

  Walk.Directory = Settings.Folder;
  // Called for each new path: reports the running count with position and maximum 0, and aborts
  // the walk once a stop was asked for.
  Walk.OnNewPath = [this](TFindFile* sender, const std::string&, bool& abort) {
    if (OnProgress) {
      char text[96];
      std::snprintf(text, sizeof text, "Building file list ... %d files found.", sender->FileCount);
      OnProgress(text, 0, 0);
    }
    if (stopWalk_) abort = true;
  };
  const auto walkStart = std::chrono::steady_clock::now();
  Walk.Execute();
  WalkSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - walkStart).count();
  // Finder is cleared and flagged stopped, so the job reports a stopped, empty result instead of
  // groups from a partial file list.
  if (stopWalk_) {
    // Nothing is compared: the file list is incomplete.
    Finder.Clear();
    Finder.Stopped = true;
    Stopped = StoppedWhileWalking = true;
    return false;
  }

  Finder.Engine = Settings.Engine;
  Finder.Match = Settings.Match;
  Finder.Threads = Settings.Threads;
  Finder.OnFindProgress = [this](void*, const std::string& text, int position, int maximum) {
    if (OnProgress) OnProgress(text, position, maximum);
  };
  CacheProblem.clear();
  {
    TFingerprintCache cache;
    const std::string& cachePath = Settings.CachePath;
    // Used only when a path is given outside the scanned folder; if it fails to open, Finder.Cache
    // stays null and the reason goes to CacheProblem.
    if (!cachePath.empty() && !TFingerprintCache::IsInside(cachePath, Settings.Folder)) {
      // Called at most once, possibly from a decoder thread; read only after
      // the run, when those threads have ended.
      cache.OnError = [this](const std::string& message) { CacheProblem = message; };
      if (cache.Open(cachePath)) Finder.Cache = &cache;
      else CacheProblem = "Fingerprint cache " + cachePath + " not used: " + cache.Error();
    }
    // The cache is local to this block, so the guard's destructor removes Finder's pointer to it
    // when the block ends, even if FindDuplicates throws.
    struct TDetach {
      TDFinder& finder;
      ~TDetach() { finder.Cache = nullptr; }
    } detach{Finder};
    Finder.FindDuplicates(Walk.Files, Settings.Similarity);
  }
  Stopped = Finder.Stopped;
  // The strict mode's duplicates all passed the structural check; the
  // standard mode's are checked now, so that no rule marks a look-alike.
  if (Settings.Match == TMatchMode::Standard) FlagLookAlikes(Finder, Settings.Similarity);
  // Look-alikes and reference files must be flagged before MarkLesserCopies, which skips both.
  SetReferenceFolders(Settings.ReferenceFolders);
  MarkLesserCopies();
  return !Stopped;
}

std::vector<std::string> TScanJob::ScannedFiles() const {
  // A run stopped while fingerprinting made records for the first files only.
  const size_t n = std::min(Finder.Images.size(), Finder.FileNames.size());
  return std::vector<std::string>(Finder.FileNames.begin(), Finder.FileNames.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<std::string> TScanJob::UnreadableNames() const {
  std::vector<std::string> names;
  for (int32_t k : Finder.Unreadable) names.push_back(Finder.FileNames[static_cast<size_t>(k)]);
  names.insert(names.end(), Walk.UnreadableFolders.begin(), Walk.UnreadableFolders.end());
  return names;
}

std::vector<int> TScanJob::GroupHeads() const {
  std::vector<int> heads;
  for (const auto& r : Finder.Images)
    if (r->HasDuplicates) heads.push_back(r->Index);
  return heads;
}

std::vector<int> TScanJob::MarkedFiles() const {
  std::vector<int> marked;
  for (const auto& r : Finder.Images)
    if (r->Marked) marked.push_back(r->Index);
  return marked;
}

bool TScanJob::IsReference(int index) const {
  return index >= 0 && static_cast<size_t>(index) < Finder.Images.size() && Finder.Images[static_cast<size_t>(index)] &&
         Finder.Images[static_cast<size_t>(index)]->Reference;
}

std::vector<std::string> TScanJob::ReferenceProblems() const {
  // Resolved afresh at each call, so a folder made or removed since the scan is reported as it is
  // now.
  return TReferenceFolders(Settings.ReferenceFolders).Problems();
}

void TScanJob::SetReferenceFolders(const std::vector<std::string>& folders) {
  Settings.ReferenceFolders = folders;
  FlagReferenceFiles(Finder, TReferenceFolders(folders));
}

void TScanJob::MarkLesserCopies() {
  // The rules only ever add marks to duplicates, so every mark is cleared first.
  // KeepReferenceCopies runs last because it overrides the rules in groups that hold a reference
  // copy.
  UnmarkAll();
  for (int k : GroupHeads()) ApplyMarkingRules(Finder.Images, *Finder.Images[static_cast<size_t>(k)], Settings.Rules);
  KeepReferenceCopies(Finder);
}

bool TScanJob::SetMark(int index, bool on) { return ::SetMark(Finder, index, on); }
void TScanJob::UnmarkAll() { ::UnmarkAll(Finder); }
void TScanJob::InvertGroupMarks(int head) { ::InvertGroupMarks(Finder, head); }
void TScanJob::MarkAllButLargest(int head) { ::MarkAllButLargest(Finder, head); }

namespace {

// The folder of path relative to the scanned folder ("" for a file right
// in it); false when path does not lie below it. The walk names every file
// by the scanned folder's own spelling, so this is a matter of bytes.
bool RelativeFolder(const std::string& path, const std::string& scanned, std::string& relative) {
  // Example: scanned "/p" gives base "/p/". In "/p/a/b.jpg" the last slash is at 4, past the
  // base's 3 bytes, so relative is "a". In "/p/b.jpg" it is at 2, so relative is "". A path no
  // longer than the base, such as "/p/" itself, is refused.
  const std::string base = !scanned.empty() && scanned.back() == '/' ? scanned : scanned + "/";
  if (scanned.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return false;
  const size_t slash = path.find_last_of('/');
  relative = slash < base.size() ? std::string() : path.substr(base.size(), slash - base.size());
  return true;
}

}  // namespace

TTargetFolderProblem TScanJob::CheckTarget(const std::string& folder) const {
  return CheckTargetFolder(folder, Settings.Folder, Settings.ReferenceFolders);
}

TScanJob::TGroupWarnings TScanJob::MarkedGroupWarnings() const {
  // A file in a reference folder stays, marked or not.
  auto goes = [this](int k) { return Finder.Images[static_cast<size_t>(k)]->Marked && !IsReference(k); };
  std::vector<size_t> whole;  // the sizes of the groups that would go entirely
  int originals = 0;
  for (int head : GroupHeads()) {
    const TDImage& rec = *Finder.Images[static_cast<size_t>(head)];
    // A group goes whole when its head and every duplicate go; its size, duplicates plus one, is
    // then kept. Otherwise a head that goes counts as an original lost while some duplicate stays.
    bool all = goes(head);
    for (int32_t d : rec.Duplicates) all = all && goes(d);
    if (all) whole.push_back(rec.Duplicates.size() + 1);
    else if (goes(head)) ++originals;
  }
  TGroupWarnings w;
  w.WholeGroup = !whole.empty();
  if (whole.size() == 1)
    w.Lines.push_back("All " + std::to_string(whole[0]) +
                      " files of one group are marked: no copy of this picture will be left.");
  else if (whole.size() > 1)
    w.Lines.push_back("Every file of " + std::to_string(whole.size()) +
                      " groups is marked: no copy of these pictures will be left.");
  if (originals == 1)
    w.Lines.push_back("The original of one group is marked: only its unmarked duplicates will be left.");
  else if (originals > 1)
    w.Lines.push_back("The originals of " + std::to_string(originals) +
                      " groups are marked: only their unmarked duplicates will be left.");
  return w;
}

std::vector<TFileActionResult> TScanJob::ActOnMarked(TFileActionKind kind, const std::string& folder,
                                                     bool keepStructure) {
  std::vector<TFileActionResult> results;
  const bool move = kind == TFileActionKind::Move, copy = kind == TFileActionKind::Copy;
  const char* kept = move ? "not moved" : copy ? "not copied" : "not deleted";
  TTransferTarget target;
  TTargetFolderProblem problem = TTargetFolderProblem::None;
  // Only moves and copies need a target. The scanned folder and each reference folder that
  // resolves become forbidden ids; one that cannot be resolved is left out.
  if (move || copy) {
    target.Folder = folder;
    problem = CheckTarget(folder);
    // Checked again for each file, as the folders it makes or enters below
    // the target could lead into them.
    TFolderId id;
    if (FolderIdOf(Settings.Folder, id)) target.Forbidden.push_back(id);
    for (const std::string& f : Settings.ReferenceFolders)
      if (FolderIdOf(f, id)) target.Forbidden.push_back(id);
  }
  // Asked again of the disk now: a link may have been made or changed since
  // the scan.
  const TReferenceFolders references(Settings.ReferenceFolders);
  for (int k : MarkedFiles()) {
    TDImage& record = *Finder.Images[static_cast<size_t>(k)];
    TFileActionResult r;
    r.Index = k;
    r.Path = Finder.FileNames[static_cast<size_t>(k)];
    // Both the flag from the scan and the current disk are asked, so a file counts as reference if
    // either says so.
    if (record.Reference || references.Contains(r.Path)) {
      r.Outcome = std::string("in a reference folder, ") + kept;
    } else if (move || copy) {
      TMoveResult m;
      target.Relative.clear();
      // A refused target gives every marked file the same detail, and nothing is moved or copied.
      // With keepStructure, a file outside the scanned folder is skipped the same way.
      if (problem != TTargetFolderProblem::None) {
        m.Detail = std::string("the target folder ") + TargetFolderProblemText(problem);
      } else if (keepStructure && !RelativeFolder(r.Path, Settings.Folder, target.Relative)) {
        m.Detail = "not below the scanned folder";
      } else {
        m = move ? MoveMarkedFile(r.Path, record.Identity, target) : CopyMarkedFile(r.Path, record.Identity, target);
      }
      r.Outcome = move ? MoveOutcomeText(m.Outcome) : CopyOutcomeText(m.Outcome);
      r.Target = m.Target;
      r.Detail = m.Detail;
      r.Done = m.Outcome == TMoveOutcome::Moved || m.Outcome == TMoveOutcome::Copied;
      // A copy leaves the source in place, so only a completed move, or a file already missing,
      // counts as gone.
      r.Gone = (move && r.Done) || m.Outcome == TMoveOutcome::Missing;
    } else {
      const TDeleteResult d = DeleteMarkedFile(r.Path, record.Identity, kind == TFileActionKind::Trash);
      r.Outcome = DeleteOutcomeText(d.Outcome);
      r.Detail = d.Detail;
      r.Done = d.Outcome == TDeleteOutcome::Trashed || d.Outcome == TDeleteOutcome::Deleted;
      r.Gone = r.Done || d.Outcome == TDeleteOutcome::Missing;
    }
    // A failed file keeps its mark, so a repeated call tries it again.
    if (r.Gone) record.Marked = false;
    results.push_back(std::move(r));
  }
  acted_ = true;
  lastAction_ = kind;
  lastResults_ = results;
  return results;
}

TScanReport TScanJob::Report() const {
  TScanReport report;
  report.Folder = Settings.Folder;
  report.Similarity = Settings.Similarity;
  report.Files = ScannedFiles();
  report.Unreadable = UnreadableNames();
  report.Stopped = Stopped;
  // The standard mode's document stays as it always was.
  if (Settings.Match == TMatchMode::Strict) report.Match = MatchModeName(Settings.Match);
  if (acted_) {
    report.Action = FileActionName(lastAction_);
    report.Actions = lastResults_;
  }
  return report;
}
