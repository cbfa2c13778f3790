#pragma once
// Acting on the files a user marked: deleting them (to the desktop trash or
// permanently), moving or copying them into a folder, one file at a time,
// never following a symbolic link, never touching a file that is not the one
// the scan saw and never replacing a file.

#include <cstdint>
#include <string>
#include <vector>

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
  Moved,    // now in the target folder, under the name Target gives
  Copied,   // a copy is now in the target folder; the file itself is untouched
  Missing,  // no longer there: nothing to do
  Changed,  // changed or replaced since the scan: left alone
  Failed,   // could not be moved or copied: left where it was
};

struct TMoveResult {
  std::string Path;
  TMoveOutcome Outcome = TMoveOutcome::Failed;
  std::string Target;  // where the file went
  std::string Detail;  // system error text, when there is one
};

// A folder by device and inode, so that neither links nor the spelling of
// its path matter.
struct TFolderId {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TFolderId&) const = default;
};

// The folder at path (a link to a folder is followed); false when path is
// not a folder.
bool FolderIdOf(const std::string& path, TFolderId& id);
// Whether the folder at path (links followed) is one of folders or lies
// inside one, by where it really is: found by walking up through ".."
// entries. False when it is not, or cannot be told (a folder on the way up
// cannot be looked at).
bool FolderLiesInside(const std::string& path, const std::vector<TFolderId>& folders);

// Where a marked file is moved or copied to.
struct TTransferTarget {
  // The target folder; a link to a folder counts as that folder.
  std::string Folder;
  // Folders below Folder for the file ("2024/trip"), made as needed, so
  // that the file keeps the place it had below the scanned folder; empty:
  // the file goes into Folder itself. A ".." among them refuses the file,
  // and no link is followed below Folder.
  std::string Relative;
  // Folders no file may be put into, nor into any folder below them (the
  // scanned folder and the reference folders).
  std::vector<TFolderId> Forbidden;
};

// Moves one marked file into target, with the same identity check as a
// deletion. Nothing there is ever replaced: a name that is taken gets
// " (2)", " (3)"... before its extension. Across file systems the file is
// copied, flushed to disk and only then removed from its old place; a
// failure on the way leaves the original untouched. A symbolic link is
// moved as the link itself.
TMoveResult MoveMarkedFile(const std::string& path, const TFileIdentity& expected, const TTransferTarget& target);
// The same into folder itself.
TMoveResult MoveMarkedFile(const std::string& path, const TFileIdentity& expected, const std::string& folder);

// Copies one marked file into target under the same rules as a move
// (identity check, nothing replaced, " (2)" names); the file itself is
// never changed. The copy is flushed to disk and keeps the file's
// permission bits and times; a file that changes while it is copied is
// reported as Changed and its partial copy removed. A symbolic link is
// copied as a link with the same contents.
TMoveResult CopyMarkedFile(const std::string& path, const TFileIdentity& expected, const TTransferTarget& target);

// "moved", "changed since the scan, not moved", ...
const char* MoveOutcomeText(TMoveOutcome outcome);
// "copied", "changed since the scan, not copied", ...
const char* CopyOutcomeText(TMoveOutcome outcome);

// Why a folder cannot take moved or copied files.
enum class TTargetFolderProblem {
  None,
  Missing,          // nothing at that path
  NotAFolder,       // a file or anything else that is not a folder
  InsideScanned,    // the scanned folder or a folder inside it
  InsideReference,  // a reference folder or a folder inside one
  CannotTell,       // a folder on the way cannot be looked at
};

// Checks a target folder for moved or copied files. Inside is decided by
// where the folders really are (device and inode of the target and of each
// folder above it), so links and spellings such as "dir//x" or "dir/./x"
// make no difference.
TTargetFolderProblem CheckTargetFolder(const std::string& target, const std::string& scanned,
                                       const std::vector<std::string>& references);
// "does not exist", "is not a folder", "is inside the scanned folder: choose
// a folder outside it", ...: to follow the folder's name.
const char* TargetFolderProblemText(TTargetFolderProblem problem);

// The routine that moves one file to the desktop trash (MoveFileToTrash by
// default); replaceable so that tests can make the trash fail.
using TTrashFunction = bool (*)(const std::string& path);
void SetTrashFunction(TTrashFunction fn);

// "moved to trash", "deleted", ... for lists and the command line.
const char* DeleteOutcomeText(TDeleteOutcome outcome);

// Acting on a scan's marked files (see TScanJob::ActOnMarked).
enum class TFileActionKind { Trash, Delete, Move, Copy };

// The outcome of acting on one marked file.
struct TFileActionResult {
  int Index = -1;      // the file's record
  std::string Path;
  std::string Target;  // where a moved or copied file went
  std::string Outcome; // "moved to trash", "changed since the scan, not deleted", ...
  std::string Detail;  // system error text, when there is one
  bool Done = false;   // trashed, deleted, moved or copied
  bool Gone = false;   // no longer at its path (done, or missing already)
};

// "trash", "delete", "move", "copy".
const char* FileActionName(TFileActionKind kind);
