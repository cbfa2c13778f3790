#include "search/FindFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <set>
#include <utility>

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string WithDelimiter(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// Whether the current user's permission class (owner, group or others) lacks
// the write bit. Privileges are not taken into account, so a file is
// read-only for every user alike.
bool IsReadOnly(const struct stat& st) {
  if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) == 0;
  if (st.st_gid == ::getegid()) return (st.st_mode & S_IWGRP) == 0;
  return (st.st_mode & S_IWOTH) == 0;
}

}  // namespace

int TFindFile::AttributeMask(const TAttrOptions& options) {
  int mask = 0;
  if (options.Has(ffReadOnly)) mask |= faReadOnly;
  if (options.Has(ffHidden)) mask |= faHidden;
  if (options.Has(ffSystem)) mask |= faSysFile;
  if (options.Has(ffVolumeID)) mask |= faVolumeID;
  if (options.Has(ffDirectory)) mask |= faDirectory;
  if (options.Has(ffArchive)) mask |= faArchive;
  return mask;
}

bool TFindFile::MatchesFilters(const std::string& name, const std::vector<std::string>& filters) {
  const size_t dot = name.find_last_of('.');
  std::string pattern = "*";
  if (dot != std::string::npos)
    for (size_t i = dot; i < name.size(); ++i) pattern += AsciiLower(name[i]);
  for (const std::string& f : filters)
    if (EqualsIgnoringCase(pattern, f)) return true;
  return false;
}

bool TFindFile::ReadFolder(const std::string& folder, std::vector<TEntry>& entries) {
  entries.clear();
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return false;
  }
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat own {};
    if (::fstatat(dirFd, d->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool isLink = S_ISLNK(own.st_mode);
    // A link stands for what it leads to; a link whose target is gone
    // stands for itself.
    struct stat st = own;
    if (isLink && ::fstatat(dirFd, d->d_name, &st, 0) != 0) st = own;
    const bool isDir = S_ISDIR(st.st_mode);
    if (!isDir && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    TEntry e;
    e.Name = name;
    e.Attr = (isDir ? faDirectory : 0) | (name[0] == '.' ? faHidden : 0) | (IsReadOnly(st) ? faReadOnly : 0);
    e.Size = isDir ? 0 : static_cast<int64_t>(st.st_size);
    e.Device = static_cast<uint64_t>(st.st_dev);
    e.Inode = static_cast<uint64_t>(st.st_ino);
    e.IsLink = isLink;
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  // Byte order of the names: std::string compares its bytes as unsigned.
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
  return true;
}

void TFindFile::SearchFolder(const std::string& folder, const std::vector<TEntry>& entries, bool readable,
                             int mask, std::set<std::pair<uint64_t, uint64_t>>& listed) {
  if (OnNewPath) OnNewPath(this, folder, Abort);
  if (!readable) UnreadableFolders.push_back(folder);
  if (Abort || !readable || Filters.empty()) return;
  constexpr int kExcluding = faHidden | faSysFile | faVolumeID | faDirectory;
  for (const TEntry& e : entries) {
    if (e.Attr & kExcluding & ~mask) continue;
    if (!MatchesFilters(e.Name, Filters)) continue;
    // A second path to a file already listed (a link to it, a hard link)
    // would make the file a duplicate of itself.
    if (!(e.Attr & faDirectory) && !listed.emplace(e.Device, e.Inode).second) continue;
    Files.push_back(folder + e.Name);
    TotalSize += e.Size;
    if (e.Attr == faDirectory) ++DirectoryCount;
    else ++FileCount;
  }
}

namespace {

// The folder with every link and "." or ".." resolved; empty when it cannot
// be resolved.
std::string RealFolder(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

// Whether the resolved folder `real` is `root` or lies below it.
bool Inside(const std::string& real, const std::string& root) {
  if (real.empty() || root.empty()) return false;
  if (root == "/") return true;
  return real.compare(0, root.size(), root) == 0 && (real.size() == root.size() || real[root.size()] == '/');
}

}  // namespace

void TFindFile::Execute() {
  const int mask = AttributeMask(Attributes);
  Files.clear();
  UnreadableFolders.clear();
  FileCount = DirectoryCount = 0;
  TotalSize = 0;
  Abort = false;
  if (BeforeExecute) BeforeExecute(this);
  if (!Directory.empty()) {
    std::vector<TEntry> entries;
    std::set<std::pair<uint64_t, uint64_t>> listed;
    if (!Recurse) {
      const std::string folder = WithDelimiter(Directory);
      const bool readable = ReadFolder(folder, entries);
      SearchFolder(folder, entries, readable, mask, listed);
    } else {
      // Each folder is listed once; the listing serves both for its
      // subfolders and for its files.
      std::set<std::pair<uint64_t, uint64_t>> visited;
      std::deque<std::string> queue{WithDelimiter(Directory)};
      const std::string root = RealFolder(queue.front());
      struct stat st {};
      if (::stat(queue.front().c_str(), &st) == 0)
        visited.emplace(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
      while (!queue.empty()) {
        const std::string head = queue.front();
        const bool readable = ReadFolder(head, entries);
        for (const TEntry& e : entries) {
          if (!(e.Attr & faDirectory)) continue;
          if (visited.count({e.Device, e.Inode})) continue;
          // A link may lead anywhere, even to "/": only folders inside the
          // chosen one are entered through links.
          if (e.IsLink && !Inside(RealFolder(head + e.Name), root)) continue;
          visited.emplace(e.Device, e.Inode);
          queue.push_back(head + e.Name + "/");
        }
        SearchFolder(head, entries, readable, mask, listed);
        queue.pop_front();
        if (Abort) break;
      }
    }
  }
  if (AfterExecute) AfterExecute(this);
}
