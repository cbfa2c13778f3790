#include "finder/Trash.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == '/';
}

std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string h = home && home[0] ? home : "";
  if (h.empty())
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  return h.empty() ? std::string() : h + "/.local/share";
}

// Makes path and its parents as folders of the user's own; true when path
// is then a real folder (not a link to one).
bool MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A trash folder the user owns alone, with its "files" and "info" folders.
bool UsableTrash(const std::string& trash) {
  if (!MakeFolders(trash)) return false;
  struct stat st {};
  if (::lstat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return MakeFolders(trash + "/files") && MakeFolders(trash + "/info");
}

uint64_t DeviceOf(const std::string& path, bool followLink) {
  struct stat st {};
  const int rc = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 ? static_cast<uint64_t>(st.st_dev) : ~uint64_t{0};
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The top folder of the file system that holds folder: the highest folder
// above it on the same device.
std::string TopFolderOf(const std::string& folder) {
  const uint64_t device = DeviceOf(folder, true);
  std::string top = folder;
  while (top != "/") {
    const std::string up = ParentOf(top);
    if (DeviceOf(up, true) != device) break;
    top = up;
  }
  return top;
}

// The trash to use for a file on device in folder (resolved): the home
// trash when it lies on the same file system, otherwise a trash at the top
// of the file's file system. Empty when there is none.
std::string TrashFor(uint64_t device, const std::string& folder) {
  const std::string dataHome = DataHome();
  if (!dataHome.empty() && MakeFolders(dataHome) && DeviceOf(dataHome, true) == device) {
    const std::string home = dataHome + "/Trash";
    return UsableTrash(home) ? home : std::string();
  }
  const std::string top = TopFolderOf(folder);
  const std::string base = top == "/" ? std::string() : top;
  const std::string uid = std::to_string(::geteuid());
  // A shared ".Trash" made by the administrator: a real folder with the
  // sticky bit, holding one folder per user.
  struct stat st {};
  const std::string shared = base + "/.Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
      UsableTrash(shared + "/" + uid))
    return shared + "/" + uid;
  const std::string own = base + "/.Trash-" + uid;
  return UsableTrash(own) ? own : std::string();
}

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: test first, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string TrashInfoPath(const std::string& absolutePath) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : absolutePath) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool MoveFileToTrash(const std::string& path) {
  if (path.empty() || path.back() == '/') return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // The original path as it will be restored: the resolved folder and the
  // file's own name (the name itself is not resolved: it may be a link).
  char* realFolder = ::realpath(ParentOf(path).c_str(), nullptr);
  if (!realFolder) return false;
  const std::string folder = realFolder;
  std::free(realFolder);
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const std::string original = (folder == "/" ? std::string() : folder) + "/" + name;

  const std::string trash = TrashFor(static_cast<uint64_t>(st.st_dev), folder);
  if (trash.empty()) return false;

  // Reserve a name in the trash by creating its info entry exclusively;
  // clashes get a number before the extension.
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  const std::string info = "[Trash Info]\nPath=" + TrashInfoPath(original) + "\nDeletionDate=" + DeletionDate() + "\n";
  for (int n = 1; n < 10000; ++n) {
    const std::string trashedName = n == 1 ? name : stem + "." + std::to_string(n) + ext;
    const std::string infoFile = trash + "/info/" + trashedName + ".trashinfo";
    const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = WriteAll(fd, info) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      ::unlink(infoFile.c_str());
      return false;
    }
    const std::string target = trash + "/files/" + trashedName;
    const int moved = RenameNoReplace(path, target);
    if (moved == 0) return true;
    ::unlink(infoFile.c_str());
    // A leftover file of that name without its info entry: try the next name.
    if (moved != EEXIST) return false;
  }
  return false;
}
