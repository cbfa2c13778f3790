#pragma once
// The marks of a scan's result: the automatic rules that mark the lesser
// copies of every group, the edits a user makes by hand, and the two kinds
// of file that no automatic rule ever marks:
//  - a file inside a reference folder is never marked at all, by any rule or
//    by hand; whether a file lies inside one is decided by where it really
//    is on disk, not by how its path is spelt (see TReferenceFolders);
//  - a look-alike, a duplicate of the standard mode that fails the strict
//    mode's structural check (a different picture whose gray levels happen
//    to be close, such as two dark or foggy photos), is marked only by hand.
//
// The rule for the copies: when all copies of a group have the same
// dimensions the smaller files are marked (a duplicate no larger than the
// original is marked, so of two equal files the duplicate goes); otherwise
// the copies of smaller area are marked (equal areas, such as 640x480 and
// 480x640, mark neither). Each duplicate is weighed against the original
// only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "finder/DImage.h"

class TDFinder;

struct TMarkingRules {
  bool MarkSmallerDimImages = true;
  bool MarkSmallerFileSizeImages = true;
};

// A set of reference folders, resolved to what they are on disk: the device
// and inode of each. A file belongs to the set when one of the folders is
// among the real ancestors of the file's folder (see FolderLiesInside), and a
// symbolic link also when its target does. So a folder link to a reference folder, a scan through a linked
// root, "dir//sub", "./dir" and a bind mount of the folder all give the same
// answer.
class TReferenceFolders {
 public:
  TReferenceFolders() = default;
  explicit TReferenceFolders(const std::vector<std::string>& folders);

  // The folders given, as given.
  const std::vector<std::string>& Folders() const { return folders_; }
  // One line for each folder that does not exist, is not a folder or cannot
  // be resolved ("Reference folder 'x' does not exist."); such a folder
  // protects nothing, so callers must tell the user.
  const std::vector<std::string>& Problems() const { return problems_; }
  bool Empty() const { return ids_.empty(); }

  // Whether the file at path lies inside one of the folders.
  bool Contains(const std::string& path) const;

 private:
  // Whether the folder (as written) lies inside one of the folders; the
  // files of one folder share its answer.
  bool DirInside(const std::string& dir) const;

  std::vector<std::string> folders_;
  std::vector<std::string> problems_;
  std::vector<TFolderId> ids_;
  mutable std::unordered_map<std::string, bool> dirs_;
};

// The records of the group headed by `head`: the head, then its duplicates
// in order. Empty when head is no group's head.
std::vector<int32_t> GroupOf(const TDFinder& finder, int32_t head);

// Sets Reference on every grouped record inside the folders (and clears it
// on the others), and takes the mark off those records.
void FlagReferenceFiles(TDFinder& finder, const TReferenceFolders& folders);

// Sets LookAlike on every duplicate that does not pass the structural check
// of the strict mode against the head of its group at this threshold, and
// clears it on the others. Duplicates found by the strict mode passed that
// check already; this is for the standard mode's groups.
void FlagLookAlikes(TDFinder& finder, int threshold);

// Applies the rules to the group of `original`, found in images by index.
// Clears the original's mark first; duplicates are only ever marked, never
// cleared. Look-alikes and reference files take no part: they are never
// marked and never cause another file to be marked.
void ApplyMarkingRules(std::vector<std::unique_ptr<TDImage>>& images, TDImage& original,
                       const TMarkingRules& rules);

// Applies the rules to every record that has duplicates, in index order.
void ApplyMarkingRules(TDFinder& finder, const TMarkingRules& rules);

// Reference copies: in every group where the original or a duplicate that
// is not a look-alike lies in a reference folder, the reference files stay
// unmarked and every other copy (look-alikes excepted) is marked, so that
// the reference copy is kept. Groups without one are left as they are.
void KeepReferenceCopies(TDFinder& finder);

// The one way to set or clear a single mark, for every front end and rule:
// refuses (returns false, changing nothing) to mark a reference file or a
// record that does not exist. Clearing always succeeds.
bool SetMark(TDFinder& finder, int32_t index, bool on);
// Clears every mark.
void UnmarkAll(TDFinder& finder);
// Turns every mark of the group headed by head, reference files excepted.
void InvertGroupMarks(TDFinder& finder, int32_t head);
// Marks every file of the group headed by head but the largest picture (of
// equal pictures the largest file, of equal files the first), reference
// files excepted, and clears the mark of the one kept.
void MarkAllButLargest(TDFinder& finder, int32_t head);
