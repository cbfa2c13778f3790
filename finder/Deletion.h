#pragma once
// Deleting the files a user marked: to the desktop trash or permanently, one
// file at a time, never following a symbolic link, and never deleting a file
// that is not the one the scan saw.

#include <cstdint>
#include <string>

// What identifies a file as the one a scan read: type, size, modification
// time, status-change time, device and inode (of the directory entry itself,
// links not followed). The status-change time cannot be set back by hand, so
// an edit that keeps the size and restores the modification time still
// counts as a change.
struct TFileIdentity {
  bool Exists = false;
  bool IsLink = false;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool SameFileAs(const TFileIdentity& other) const {
    return Exists && other.Exists && IsLink == other.IsLink && Size == other.Size &&
           ModifiedNs == other.ModifiedNs && ChangedNs == other.ChangedNs && Device == other.Device &&
           Inode == other.Inode;
  }
};

struct stat;
TFileIdentity FileIdentityOf(const std::string& path);
// The identity an lstat of the file gave.
TFileIdentity FileIdentityFromStat(const struct stat& st);

enum class TDeleteOutcome {
  Trashed,      // moved to the trash
  Deleted,      // removed permanently
  Missing,      // no longer there: nothing to do
  Changed,      // changed or replaced since the scan: left alone
  TrashFailed,  // could not go to the trash: left alone, not deleted
  Failed,       // could not be removed
};

struct TDeleteResult {
  std::string Path;
  TDeleteOutcome Outcome = TDeleteOutcome::Failed;
  std::string Detail;  // system error text, when there is one
};

// Deletes one marked file. `expected` is the identity recorded by the scan;
// a file whose identity differs now is reported as Changed and kept. With
// toTrash a file that cannot be trashed is kept (never deleted instead).
// A symbolic link is removed as a link, its target is never touched.
TDeleteResult DeleteMarkedFile(const std::string& path, const TFileIdentity& expected, bool toTrash);

enum class TMoveOutcome {
  Moved,    // now in the target folder (under Detail's name when it had to change)
  Missing,  // no longer there: nothing to do
  Changed,  // changed or replaced since the scan: left alone
  Failed,   // could not be moved: left where it was
};

struct TMoveResult {
  std::string Path;
  TMoveOutcome Outcome = TMoveOutcome::Failed;
  std::string Target;  // where the file went
  std::string Detail;  // system error text, when there is one
};

// Moves one marked file into folder, with the same identity check as a
// deletion. Nothing in the folder is ever replaced: a name that is taken
// gets " (2)", " (3)"... before its extension. Across file systems the file
// is copied, flushed to disk and only then removed from its old place; a
// failure on the way leaves the original untouched. A symbolic link is moved
// as the link itself.
TMoveResult MoveMarkedFile(const std::string& path, const TFileIdentity& expected, const std::string& folder);

// "moved", "changed since the scan, not moved", ...
const char* MoveOutcomeText(TMoveOutcome outcome);

// The routine that moves one file to the desktop trash (MoveFileToTrash by
// default); replaceable so that tests can make the trash fail.
using TTrashFunction = bool (*)(const std::string& path);
void SetTrashFunction(TTrashFunction fn);

// "moved to trash", "deleted", ... for lists and the command line.
const char* DeleteOutcomeText(TDeleteOutcome outcome);

// Acting on a scan's marked files (see TScanJob::ActOnMarked).
enum class TFileActionKind { Trash, Delete, Move };

// The outcome of acting on one marked file.
struct TFileActionResult {
  int Index = -1;      // the file's record
  std::string Path;
  std::string Target;  // where a moved file went
  std::string Outcome; // "moved to trash", "changed since the scan, not deleted", ...
  std::string Detail;  // system error text, when there is one
  bool Done = false;   // trashed, deleted or moved
  bool Gone = false;   // no longer at its path (done, or missing already)
};

// "trash", "delete", "move".
const char* FileActionName(TFileActionKind kind);
