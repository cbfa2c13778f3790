#pragma once
// TScanJob: one scan from folder to marked groups, and the actions on its
// result. The window, tarvelle-cli and the benchmarks all run their scans
// through it, so that they walk, compare, mark, delete and move alike:
//  1. walk the folder for files matching the patterns (search/FindFile);
//  2. fingerprint and group them (TDFinder, in the chosen engine and mode),
//     taking unchanged files' fingerprints from the fingerprint cache;
//  3. mark the lesser copies of every group (finder/Marking), keeping the
//     copies inside reference folders;
//  4. on request, delete the marked files (to the trash or for good) or move
//     them to a folder, file by file, each checked against the identity the
//     scan recorded, with a result per file.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "finder/DFinder.h"
#include "finder/Marking.h"
#include "finder/ScanReport.h"
#include "search/FindFile.h"

// What a scan looks for and how it marks.
struct TScanSettings {
  std::string Folder;
  int Similarity = 90;
  TMarkingRules Rules;
  // Copies inside these folders are kept; the other copies of their groups
  // are marked. A file is inside one by where it really lies (links,
  // doubled slashes and bind mounts make no difference).
  std::vector<std::string> ReferenceFolders;
  TFinderEngine Engine = TFinderEngine::Fast;
  TMatchMode Match = TMatchMode::Standard;
  // Decoder threads of the fast engine; 0 uses every core.
  int Threads = 0;
  // The fingerprint cache to read and fill (TFingerprintCache::DefaultPath()
  // normally); empty: none. A cache that would lie inside the scanned folder
  // is not used.
  std::string CachePath;
};

// Progress of a scan: while walking, "Building file list ... N files found."
// with position and maximum 0; then the finder's reports.
using TScanProgressEvent = std::function<void(const std::string& text, int position, int maximum)>;

class TScanJob {
 public:
  TScanJob();
  TScanJob(const TScanJob&) = delete;
  TScanJob& operator=(const TScanJob&) = delete;

  TScanSettings Settings;
  // The walk's patterns ("*.jpg", ...); the walk itself is Walk.
  TFindFile Walk;
  TDFinder Finder;
  TScanProgressEvent OnProgress;

  // Runs steps 1 to 3. Returns false when a stop request ended it; what was
  // found until then stays (a stop while fingerprinting groups the files
  // read so far).
  bool Run();
  // Ends the running scan at its next stop point; callable from OnProgress.
  void RequestStop();

  // The last run was stopped, and whether that happened during the walk
  // (then nothing was compared).
  bool Stopped = false;
  bool StoppedWhileWalking = false;
  double WalkSeconds = 0.0;
  // Why the fingerprint cache could not be used, or stopped being used,
  // during the last run (one line); empty when it worked or none was asked
  // for. The scan itself is never affected.
  std::string CacheProblem;

  // The files that took part in the comparison, in record order.
  std::vector<std::string> ScannedFiles() const;
  // Files that could not be read, then folders that could not be listed
  // (each with its trailing "/").
  std::vector<std::string> UnreadableNames() const;
  // Records that head a group, in index order.
  std::vector<int> GroupHeads() const;
  // Marked records, in index order.
  std::vector<int> MarkedFiles() const;
  // The record lies in a reference folder (as of the last run or
  // SetReferenceFolders).
  bool IsReference(int index) const;
  // One line for each reference folder of the settings that does not exist
  // or is not a folder: such a folder protects nothing, and the user must
  // be told before anything is marked or acted on.
  std::vector<std::string> ReferenceProblems() const;
  // Takes new reference folders for the result at hand: flags the files
  // inside them and takes their marks off. Other marks stay.
  void SetReferenceFolders(const std::vector<std::string>& folders);

  // Step 3 again: clears every mark, applies the marking rules to every
  // group and keeps the reference copies. Reference files and look-alikes
  // are never marked by it, and it never marks every file of a group.
  void MarkLesserCopies();

  // Edits of the marks by hand, for every front end (see finder/Marking):
  // SetMark refuses to mark a reference file and returns false.
  bool SetMark(int index, bool on);
  void UnmarkAll();
  void InvertGroupMarks(int head);
  void MarkAllButLargest(int head);

  // Step 4 over the marked records in index order. A file inside a
  // reference folder is never touched. Files that are gone afterwards lose
  // their mark, so that a second call cannot act on them again; a copied
  // file keeps it. A move or copy goes into folder, or with keepStructure
  // into folder/<the file's folder relative to the scanned folder>; a
  // folder that CheckTargetFolder refuses takes nothing.
  std::vector<TFileActionResult> ActOnMarked(TFileActionKind kind, const std::string& folder = std::string(),
                                             bool keepStructure = false);
  // Whether folder can take the marked files of a move or copy: the
  // scanned folder and the reference folders, and what lies inside them,
  // cannot.
  TTargetFolderProblem CheckTarget(const std::string& folder) const;
  // What acting on the marked files would leave of their groups, in words
  // for the question asked before: "All 3 files of one group are marked: no
  // copy of this picture will be left.", and a line for groups whose
  // original is marked. No lines when every group keeps its original.
  struct TGroupWarnings {
    std::vector<std::string> Lines;
    bool WholeGroup = false;  // some group would keep none of its files
  };
  TGroupWarnings MarkedGroupWarnings() const;

  // The result as a document (tarvelle-cli's JSON schema, and CSV), with
  // the outcomes of the last ActOnMarked since the scan.
  TScanReport Report() const;

 private:
  bool stopWalk_ = false;
  bool acted_ = false;
  TFileActionKind lastAction_ = TFileActionKind::Trash;
  std::vector<TFileActionResult> lastResults_;
};
