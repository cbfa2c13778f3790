#include "finder/ScanJob.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "finder/Deletion.h"
#include "finder/FingerprintCache.h"

TScanJob::TScanJob() { Walk.Recurse = true; }

void TScanJob::RequestStop() {
  stopWalk_ = true;
  Finder.StopRequested = true;
}

bool TScanJob::Run() {
  Stopped = false;
  StoppedWhileWalking = false;
  stopWalk_ = false;
  Finder.StopRequested = false;

  Walk.Directory = Settings.Folder;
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
    if (!cachePath.empty() && !TFingerprintCache::IsInside(cachePath, Settings.Folder)) {
      // Called at most once, possibly from a decoder thread; read only after
      // the run, when those threads have ended.
      cache.OnError = [this](const std::string& message) { CacheProblem = message; };
      if (cache.Open(cachePath)) Finder.Cache = &cache;
      else CacheProblem = "Fingerprint cache " + cachePath + " not used: " + cache.Error();
    }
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
  return TReferenceFolders(Settings.ReferenceFolders).Problems();
}

void TScanJob::SetReferenceFolders(const std::vector<std::string>& folders) {
  Settings.ReferenceFolders = folders;
  FlagReferenceFiles(Finder, TReferenceFolders(folders));
}

void TScanJob::MarkLesserCopies() {
  UnmarkAll();
  for (int k : GroupHeads()) ApplyMarkingRules(Finder.Images, *Finder.Images[static_cast<size_t>(k)], Settings.Rules);
  KeepReferenceCopies(Finder);
}

bool TScanJob::SetMark(int index, bool on) { return ::SetMark(Finder, index, on); }
void TScanJob::UnmarkAll() { ::UnmarkAll(Finder); }
void TScanJob::InvertGroupMarks(int head) { ::InvertGroupMarks(Finder, head); }
void TScanJob::MarkAllButLargest(int head) { ::MarkAllButLargest(Finder, head); }

std::vector<TFileActionResult> TScanJob::ActOnMarked(TFileActionKind kind, const std::string& folder) {
  std::vector<TFileActionResult> results;
  const char* kept = kind == TFileActionKind::Move ? "not moved" : "not deleted";
  // Asked again of the disk now: a link may have been made or changed since
  // the scan.
  const TReferenceFolders references(Settings.ReferenceFolders);
  for (int k : MarkedFiles()) {
    TDImage& record = *Finder.Images[static_cast<size_t>(k)];
    TFileActionResult r;
    r.Index = k;
    r.Path = Finder.FileNames[static_cast<size_t>(k)];
    if (record.Reference || references.Contains(r.Path)) {
      r.Outcome = std::string("in a reference folder, ") + kept;
    } else if (kind == TFileActionKind::Move) {
      const TMoveResult m = MoveMarkedFile(r.Path, record.Identity, folder);
      r.Outcome = MoveOutcomeText(m.Outcome);
      r.Target = m.Target;
      r.Detail = m.Detail;
      r.Done = m.Outcome == TMoveOutcome::Moved;
      r.Gone = r.Done || m.Outcome == TMoveOutcome::Missing;
    } else {
      const TDeleteResult d = DeleteMarkedFile(r.Path, record.Identity, kind == TFileActionKind::Trash);
      r.Outcome = DeleteOutcomeText(d.Outcome);
      r.Detail = d.Detail;
      r.Done = d.Outcome == TDeleteOutcome::Trashed || d.Outcome == TDeleteOutcome::Deleted;
      r.Gone = r.Done || d.Outcome == TDeleteOutcome::Missing;
    }
    if (r.Gone) record.Marked = false;
    results.push_back(std::move(r));
  }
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
  return report;
}
