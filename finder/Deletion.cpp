#include "finder/Deletion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <cerrno>
#include <cstring>

#include "finder/Trash.h"

namespace {

TTrashFunction gTrash = MoveFileToTrash;

}  // namespace

void SetTrashFunction(TTrashFunction fn) { gTrash = fn ? fn : MoveFileToTrash; }

TFileIdentity FileIdentityOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return TFileIdentity();
  return FileIdentityFromStat(st);
}

TFileIdentity FileIdentityFromStat(const struct stat& st) {
  TFileIdentity id;
  id.Exists = true;
  id.IsLink = S_ISLNK(st.st_mode);
  id.Size = static_cast<int64_t>(st.st_size);
  id.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.ChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  id.Device = static_cast<uint64_t>(st.st_dev);
  id.Inode = static_cast<uint64_t>(st.st_ino);
  return id;
}

TDeleteResult DeleteMarkedFile(const std::string& path, const TFileIdentity& expected, bool toTrash) {
  TDeleteResult r;
  r.Path = path;
  const TFileIdentity now = FileIdentityOf(path);
  if (!now.Exists) {
    r.Outcome = TDeleteOutcome::Missing;
    return r;
  }
  if (!now.SameFileAs(expected)) {
    r.Outcome = TDeleteOutcome::Changed;
    return r;
  }
  if (toTrash && !now.IsLink) {
    if (gTrash(path)) {
      r.Outcome = TDeleteOutcome::Trashed;
    } else {
      r.Outcome = TDeleteOutcome::TrashFailed;
    }
    return r;
  }
  // A link (even when the trash was asked for: the desktop trash would be
  // handed the link's target by some implementations) is unlinked; unlink
  // never follows it.
  if (::unlink(path.c_str()) == 0) {
    r.Outcome = TDeleteOutcome::Deleted;
  } else {
    r.Outcome = TDeleteOutcome::Failed;
    r.Detail = std::strerror(errno);
  }
  return r;
}

const char* DeleteOutcomeText(TDeleteOutcome outcome) {
  switch (outcome) {
    case TDeleteOutcome::Trashed: return "moved to trash";
    case TDeleteOutcome::Deleted: return "deleted";
    case TDeleteOutcome::Missing: return "not found, nothing deleted";
    case TDeleteOutcome::Changed: return "changed since the scan, not deleted";
    case TDeleteOutcome::TrashFailed: return "could not be moved to trash, not deleted";
    case TDeleteOutcome::Failed: return "could not be deleted";
  }
  return "";
}

namespace {

// Closes the descriptor it holds when it goes out of scope.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() { Reset(-1); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// CopyFileExclusive's answer when the file is not, or no longer, the one
// the scan read.
constexpr int kChangedSinceScan = -1;

// Copies the regular file from into a new entry name of the folder open as
// dir, flushed to disk, with from's permission bits and times. The file
// opened must be the one the scan read (expected), and still be it after
// the copy. Returns 0, an error number (EEXIST when name is taken) or
// kChangedSinceScan; the new file is removed again on any failure.
int CopyFileExclusive(const std::string& from, const TFileIdentity& expected, int dir, const std::string& name) {
  const TFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (in.Get() < 0) return errno == ELOOP ? kChangedSinceScan : errno;
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || !FileIdentityFromStat(st).SameFileAs(expected)) return kChangedSinceScan;
  const int out = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) return errno;
  std::vector<char> buf(1 << 20);
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in.Get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && !err;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) err = w < 0 ? errno : EIO;
      else done += w;
    }
    if (err) break;
  }
  if (!err) {
    // Written to while it was read: the copy may hold parts of both.
    struct stat after {};
    if (::fstat(in.Get(), &after) != 0) err = errno;
    else if (!FileIdentityFromStat(after).SameFileAs(expected)) err = kChangedSinceScan;
  }
  if (!err) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) err = errno;
  }
  if (::close(out) != 0 && !err) err = errno;
  if (err) ::unlinkat(dir, name.c_str(), 0);
  return err;
}

// Renames from to the entry name of the folder open as dir, never
// replacing an entry there: 0, or the error number (EEXIST when taken).
int RenameNoReplaceAt(const std::string& from, int dir, const std::string& name) {
  if (::renameat2(AT_FDCWD, from.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: test first, then rename.
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(AT_FDCWD, from.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
}

constexpr int kNoneOfThem = -1;
constexpr int kCannotTell = -2;

// The index in folders of the folder open as dir, or else of the nearest
// folder above it that is among them: found by walking up through ".."
// entries, so it is where the folder really is. kNoneOfThem when none is;
// kCannotTell when a folder on the way up cannot be looked at.
int EnclosingFolder(int dir, const std::vector<TFolderId>& folders) {
  TFd at(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (at.Get() < 0) return kCannotTell;
  struct stat st {};
  if (::fstat(at.Get(), &st) != 0) return kCannotTell;
  // Deeper than any path can reach from the root: give up rather than loop.
  for (int depth = 0; depth < 65536; ++depth) {
    const TFolderId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    for (size_t i = 0; i < folders.size(); ++i)
      if (folders[i] == id) return static_cast<int>(i);
    TFd up(::openat(at.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat upst {};
    if (up.Get() < 0 || ::fstat(up.Get(), &upst) != 0) return kCannotTell;
    // The root is its own "..".
    if (upst.st_dev == st.st_dev && upst.st_ino == st.st_ino) return kNoneOfThem;
    at.Reset(up.Release());
    st = upst;
  }
  return kCannotTell;
}

std::string WithSlash(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// Opens target.Folder and, below it, each folder of target.Relative, making
// those that are missing; dir gets the last of them and shown its path with
// a trailing "/". The folders below target.Folder are entered only as real
// folders, never through a link, so that nothing made or written can land
// outside it; no folder on the way may be, or lie inside, a forbidden one.
// 0 or an error number; detail then says why, when the number does not.
int OpenTransferFolder(const TTransferTarget& target, TFd& dir, std::string& shown, std::string& detail) {
  dir.Reset(::open(target.Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return errno;
  shown = WithSlash(target.Folder);
  if (EnclosingFolder(dir.Get(), target.Forbidden) != kNoneOfThem) {
    detail = "the target folder lies inside the scanned folder or a reference folder";
    return EPERM;
  }
  const std::string& rel = target.Relative;
  for (size_t start = 0; start < rel.size();) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      detail = "the folder path holds \"..\"";
      return EINVAL;
    }
    if (::mkdirat(dir.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    const int sub = ::openat(dir.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR) detail = "a link or a file is in the place of a folder in the target";
      return err;
    }
    dir.Reset(sub);
    // Below the target only through real folders: only the folder itself
    // can be a forbidden one (a target that holds the scanned folder).
    struct stat st {};
    if (::fstat(dir.Get(), &st) != 0) return errno;
    const TFolderId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    for (const TFolderId& f : target.Forbidden) {
      if (f == id) {
        detail = "the file would land inside the scanned folder or a reference folder";
        return EPERM;
      }
    }
    shown += part + "/";
  }
  return 0;
}

// Moves (copy false) or copies path into target; see MoveMarkedFile and
// CopyMarkedFile.
TMoveResult TransferMarkedFile(const std::string& path, const TFileIdentity& expected, const TTransferTarget& target,
                               bool copy) {
  TMoveResult r;
  r.Path = path;
  const TFileIdentity now = FileIdentityOf(path);
  if (!now.Exists) {
    r.Outcome = TMoveOutcome::Missing;
    return r;
  }
  if (!now.SameFileAs(expected)) {
    r.Outcome = TMoveOutcome::Changed;
    return r;
  }
  TFd dir;
  std::string base;
  if (const int rc = OpenTransferFolder(target, dir, base, r.Detail); rc != 0) {
    if (r.Detail.empty()) r.Detail = std::strerror(rc);
    return r;
  }
  // A link is copied as a link with the same contents, read while it is
  // still the link the scan saw.
  std::string linkText;
  if (copy && now.IsLink) {
    std::vector<char> buf(static_cast<size_t>(now.Size) + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size() || !FileIdentityOf(path).SameFileAs(expected)) {
      if (n < 0) r.Detail = std::strerror(errno);
      else r.Outcome = TMoveOutcome::Changed;
      return r;
    }
    linkText.assign(buf.data(), static_cast<size_t>(n));
  }
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  for (int n = 1; n < 10000; ++n) {
    const std::string entry = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    if (copy) {
      int rc;
      if (now.IsLink) rc = ::symlinkat(linkText.c_str(), dir.Get(), entry.c_str()) == 0 ? 0 : errno;
      else rc = CopyFileExclusive(path, expected, dir.Get(), entry);
      if (rc == EEXIST) continue;
      if (rc == kChangedSinceScan) {
        r.Outcome = TMoveOutcome::Changed;
      } else if (rc != 0) {
        r.Detail = std::strerror(rc);
      } else {
        r.Outcome = TMoveOutcome::Copied;
        r.Target = base + entry;
      }
      return r;
    }
    const int rc = RenameNoReplaceAt(path, dir.Get(), entry);
    if (rc == 0) {
      r.Outcome = TMoveOutcome::Moved;
      r.Target = base + entry;
      return r;
    }
    if (rc == EEXIST) continue;
    if (rc != EXDEV || now.IsLink) {
      r.Detail = std::strerror(rc);
      return r;
    }
    // Another file system: copy, then remove the original only if it is
    // still the file that was copied.
    const int copied = CopyFileExclusive(path, expected, dir.Get(), entry);
    if (copied == EEXIST) continue;
    if (copied == kChangedSinceScan) {
      r.Outcome = TMoveOutcome::Changed;
      return r;
    }
    if (copied != 0) {
      r.Detail = std::strerror(copied);
      return r;
    }
    if (!FileIdentityOf(path).SameFileAs(expected)) {
      ::unlinkat(dir.Get(), entry.c_str(), 0);
      r.Outcome = TMoveOutcome::Changed;
      return r;
    }
    if (::unlink(path.c_str()) != 0) {
      r.Detail = std::strerror(errno);
      ::unlinkat(dir.Get(), entry.c_str(), 0);
      return r;
    }
    r.Outcome = TMoveOutcome::Moved;
    r.Target = base + entry;
    return r;
  }
  r.Detail = "no free name in the folder";
  return r;
}

}  // namespace

bool FolderIdOf(const std::string& path, TFolderId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool FolderLiesInside(const std::string& path, const std::vector<TFolderId>& folders) {
  const TFd dir(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return dir.Get() >= 0 && EnclosingFolder(dir.Get(), folders) >= 0;
}

TMoveResult MoveMarkedFile(const std::string& path, const TFileIdentity& expected, const TTransferTarget& target) {
  return TransferMarkedFile(path, expected, target, false);
}

TMoveResult MoveMarkedFile(const std::string& path, const TFileIdentity& expected, const std::string& folder) {
  TTransferTarget target;
  target.Folder = folder;
  return TransferMarkedFile(path, expected, target, false);
}

TMoveResult CopyMarkedFile(const std::string& path, const TFileIdentity& expected, const TTransferTarget& target) {
  return TransferMarkedFile(path, expected, target, true);
}

const char* MoveOutcomeText(TMoveOutcome outcome) {
  switch (outcome) {
    case TMoveOutcome::Moved: return "moved";
    case TMoveOutcome::Copied: return "copied";
    case TMoveOutcome::Missing: return "not found, nothing moved";
    case TMoveOutcome::Changed: return "changed since the scan, not moved";
    case TMoveOutcome::Failed: return "could not be moved";
  }
  return "";
}

const char* CopyOutcomeText(TMoveOutcome outcome) {
  switch (outcome) {
    case TMoveOutcome::Moved: return "moved";
    case TMoveOutcome::Copied: return "copied";
    case TMoveOutcome::Missing: return "not found, nothing copied";
    case TMoveOutcome::Changed: return "changed since the scan, not copied";
    case TMoveOutcome::Failed: return "could not be copied";
  }
  return "";
}

TTargetFolderProblem CheckTargetFolder(const std::string& target, const std::string& scanned,
                                       const std::vector<std::string>& references) {
  // Links are followed: a link to a folder is that folder.
  const TFd dir(::open(target.c_str(), O_PATH | O_CLOEXEC));
  if (dir.Get() < 0) {
    // Nothing there, a dangling link, a link loop, or a file where a folder
    // of the path should be.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return TTargetFolderProblem::Missing;
    return TTargetFolderProblem::CannotTell;
  }
  struct stat st {};
  if (::fstat(dir.Get(), &st) != 0) return TTargetFolderProblem::CannotTell;
  if (!S_ISDIR(st.st_mode)) return TTargetFolderProblem::NotAFolder;
  std::vector<TFolderId> folders;
  TFolderId id;
  if (FolderIdOf(scanned, id)) folders.push_back(id);
  const size_t scannedCount = folders.size();
  for (const std::string& f : references)
    if (FolderIdOf(f, id)) folders.push_back(id);
  const int found = EnclosingFolder(dir.Get(), folders);
  if (found == kCannotTell) return TTargetFolderProblem::CannotTell;
  if (found == kNoneOfThem) return TTargetFolderProblem::None;
  return static_cast<size_t>(found) < scannedCount ? TTargetFolderProblem::InsideScanned
                                                    : TTargetFolderProblem::InsideReference;
}

const char* TargetFolderProblemText(TTargetFolderProblem problem) {
  switch (problem) {
    case TTargetFolderProblem::None: return "";
    case TTargetFolderProblem::Missing: return "does not exist";
    case TTargetFolderProblem::NotAFolder: return "is not a folder";
    case TTargetFolderProblem::InsideScanned: return "is inside the scanned folder: choose a folder outside it";
    case TTargetFolderProblem::InsideReference: return "is inside a reference folder: choose a folder outside it";
    case TTargetFolderProblem::CannotTell: return "cannot be looked into";
  }
  return "";
}

const char* FileActionName(TFileActionKind kind) {
  switch (kind) {
    case TFileActionKind::Trash: return "trash";
    case TFileActionKind::Delete: return "delete";
    case TFileActionKind::Move: return "move";
    case TFileActionKind::Copy: return "copy";
  }
  return "";
}
