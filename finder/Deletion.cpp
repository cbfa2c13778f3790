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

// Copies the regular file from into a new file to (which must not exist),
// flushed to disk, with from's permission bits and times: 0, or the error
// number (EEXIST when to is taken). The new file is removed again on any
// failure.
int CopyFileExclusive(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return EINVAL;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  std::vector<char> buf(1 << 20);
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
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
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) err = errno;
  }
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (err) ::unlink(to.c_str());
  return err;
}

}  // namespace

TMoveResult MoveMarkedFile(const std::string& path, const TFileIdentity& expected, const std::string& folder) {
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
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  const std::string base = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  for (int n = 1; n < 10000; ++n) {
    const std::string target = base + (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    const int rc = RenameNoReplace(path, target);
    if (rc == 0) {
      r.Outcome = TMoveOutcome::Moved;
      r.Target = target;
      return r;
    }
    if (rc == EEXIST) continue;
    if (rc != EXDEV || now.IsLink) {
      r.Detail = std::strerror(rc);
      return r;
    }
    // Another file system: copy, then remove the original only if it is
    // still the file that was copied.
    const int copied = CopyFileExclusive(path, target);
    if (copied == EEXIST) continue;
    if (copied != 0) {
      r.Detail = std::strerror(copied);
      return r;
    }
    if (!FileIdentityOf(path).SameFileAs(expected)) {
      ::unlink(target.c_str());
      r.Outcome = TMoveOutcome::Changed;
      return r;
    }
    if (::unlink(path.c_str()) != 0) {
      r.Detail = std::strerror(errno);
      ::unlink(target.c_str());
      return r;
    }
    r.Outcome = TMoveOutcome::Moved;
    r.Target = target;
    return r;
  }
  r.Detail = "no free name in the folder";
  return r;
}

const char* MoveOutcomeText(TMoveOutcome outcome) {
  switch (outcome) {
    case TMoveOutcome::Moved: return "moved";
    case TMoveOutcome::Missing: return "not found, nothing moved";
    case TMoveOutcome::Changed: return "changed since the scan, not moved";
    case TMoveOutcome::Failed: return "could not be moved";
  }
  return "";
}

const char* FileActionName(TFileActionKind kind) {
  switch (kind) {
    case TFileActionKind::Trash: return "trash";
    case TFileActionKind::Delete: return "delete";
    case TFileActionKind::Move: return "move";
  }
  return "";
}
