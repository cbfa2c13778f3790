#include "finder/Marking.h"

#include <sys/stat.h>

#include <cstdlib>

#include "finder/DFinder.h"
#include "finder/StrictMatch.h"

namespace {

// Areas in 64-bit arithmetic: width x height of large images overflows 32 bits.
int64_t Area(const TDImage& r) { return static_cast<int64_t>(r.Width) * r.Height; }

// The resolved form of path (every link, ".", ".." and doubled slash
// followed), or empty when it cannot be resolved.
std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string out(real);
  std::free(real);
  return out;
}

// The folder part of a path as written: "a/b/c.jpg" -> "a/b", "c.jpg" -> ".",
// "/c.jpg" -> "/".
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// ------------------------------------------------------- reference folders

TReferenceFolders::TReferenceFolders(const std::vector<std::string>& folders) : folders_(folders) {
  for (const std::string& f : folders) {
    if (f.empty()) continue;
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) {
      problems_.push_back("Reference folder '" + f + "' does not exist.");
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      problems_.push_back("Reference folder '" + f + "' is not a folder.");
      continue;
    }
    ids_.push_back(TFolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  }
}

bool TReferenceFolders::DirInside(const std::string& dir) const {
  // An object lives for one pass over a result, so nothing it remembers
  // goes stale.
  if (const auto it = dirs_.find(dir); it != dirs_.end()) return it->second;
  const bool inside = FolderLiesInside(dir, ids_);
  dirs_[dir] = inside;
  return inside;
}

bool TReferenceFolders::Contains(const std::string& path) const {
  if (ids_.empty() || path.empty()) return false;
  if (DirInside(ParentOf(path))) return true;
  // A link in another folder that leads into a reference folder: the file
  // it shows is a reference file, so the link is treated as one too.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const std::string target = RealPath(path);
    if (!target.empty() && DirInside(ParentOf(target))) return true;
  }
  return false;
}

// ------------------------------------------------------------------ groups

std::vector<int32_t> GroupOf(const TDFinder& finder, int32_t head) {
  std::vector<int32_t> group;
  if (head < 0 || static_cast<size_t>(head) >= finder.Images.size() || !finder.Images[head] ||
      !finder.Images[head]->HasDuplicates)
    return group;
  group.push_back(head);
  for (int32_t d : finder.Images[head]->Duplicates)
    if (d >= 0 && static_cast<size_t>(d) < finder.Images.size() && finder.Images[d]) group.push_back(d);
  return group;
}

void FlagReferenceFiles(TDFinder& finder, const TReferenceFolders& folders) {
  for (auto& rec : finder.Images) {
    if (!rec || !rec->HasDuplicates) continue;
    for (int32_t k : GroupOf(finder, rec->Index)) {
      TDImage& r = *finder.Images[static_cast<size_t>(k)];
      r.Reference = static_cast<size_t>(k) < finder.FileNames.size() &&
                    folders.Contains(finder.FileNames[static_cast<size_t>(k)]);
      if (r.Reference) r.Marked = false;
    }
  }
}

void FlagLookAlikes(TDFinder& finder, int threshold) {
  TStrictPrint head, other;
  for (auto& rec : finder.Images) {
    if (!rec || !rec->HasDuplicates) continue;
    const bool headPrint = rec->Print != nullptr;
    if (headPrint) MakeStrictPrintFromGray(rec->Print->Gray, head);
    for (int32_t d : rec->Duplicates) {
      TDImage& dup = *finder.Images[static_cast<size_t>(d)];
      if (!headPrint || !dup.Print) {
        // Without gray values there is nothing to check the shapes of; only
        // the strict mode groups such thumbnails, and it checked them.
        dup.LookAlike = false;
        continue;
      }
      // A duplicate the strict mode found turned was checked in that turn.
      if (dup.Orientation != 0) {
        dup.LookAlike = false;
        continue;
      }
      MakeStrictPrintFromGray(dup.Print->Gray, other);
      double similarity = 0.0;
      dup.LookAlike = !StrictPairMatches(head, other, threshold, similarity);
    }
  }
}

// ----------------------------------------------------------- automatic rules

void ApplyMarkingRules(std::vector<std::unique_ptr<TDImage>>& images, TDImage& original,
                       const TMarkingRules& rules) {
  std::vector<TDImage*> dups;
  for (int32_t d : original.Duplicates)
    if (d >= 0 && static_cast<size_t>(d) < images.size() && images[d] && !images[d]->LookAlike)
      dups.push_back(images[d].get());

  bool equalDims = true;
  for (const TDImage* d : dups) {
    if (d->Width != original.Width || d->Height != original.Height) {
      equalDims = false;
      break;
    }
  }
  original.Marked = false;
  bool markOriginal = false;
  if (equalDims) {
    if (!rules.MarkSmallerFileSizeImages) return;
    for (TDImage* d : dups) {
      if (d->FileSize <= original.FileSize) d->Marked = d->Marked || !d->Reference;
      else markOriginal = true;
    }
  } else {
    if (!rules.MarkSmallerDimImages) return;
    const int64_t area = Area(original);
    for (TDImage* d : dups) {
      const int64_t a = Area(*d);
      if (a < area) d->Marked = d->Marked || !d->Reference;
      else if (a > area) markOriginal = true;
    }
  }
  original.Marked = markOriginal && !original.Reference;
}

void ApplyMarkingRules(TDFinder& finder, const TMarkingRules& rules) {
  for (auto& record : finder.Images)
    if (record && record->HasDuplicates) ApplyMarkingRules(finder.Images, *record, rules);
}

void KeepReferenceCopies(TDFinder& finder) {
  for (auto& rec : finder.Images) {
    if (!rec || !rec->HasDuplicates) continue;
    const std::vector<int32_t> group = GroupOf(finder, rec->Index);
    // The original and the duplicates that are copies of it; a look-alike
    // in a reference folder says nothing about the other files.
    bool hasReference = false;
    for (int32_t k : group) {
      const TDImage& r = *finder.Images[static_cast<size_t>(k)];
      hasReference |= r.Reference && !r.LookAlike;
    }
    if (!hasReference) continue;
    for (int32_t k : group) {
      TDImage& r = *finder.Images[static_cast<size_t>(k)];
      if (r.Reference) r.Marked = false;
      else if (!r.LookAlike) r.Marked = true;
    }
  }
}

// ------------------------------------------------------------ edits by hand

bool SetMark(TDFinder& finder, int32_t index, bool on) {
  if (index < 0 || static_cast<size_t>(index) >= finder.Images.size() || !finder.Images[index]) return false;
  TDImage& r = *finder.Images[static_cast<size_t>(index)];
  if (on && r.Reference) return false;
  r.Marked = on;
  return true;
}

void UnmarkAll(TDFinder& finder) {
  for (auto& r : finder.Images)
    if (r) r->Marked = false;
}

void InvertGroupMarks(TDFinder& finder, int32_t head) {
  for (int32_t k : GroupOf(finder, head)) SetMark(finder, k, !finder.Images[static_cast<size_t>(k)]->Marked);
}

void MarkAllButLargest(TDFinder& finder, int32_t head) {
  const std::vector<int32_t> group = GroupOf(finder, head);
  if (group.empty()) return;
  int32_t keep = group.front();
  for (int32_t k : group) {
    const TDImage& r = *finder.Images[static_cast<size_t>(k)];
    const TDImage& best = *finder.Images[static_cast<size_t>(keep)];
    if (Area(r) > Area(best) || (Area(r) == Area(best) && r.FileSize > best.FileSize)) keep = k;
  }
  for (int32_t k : group) SetMark(finder, k, k != keep);
}
