/*
 * Keeps settings as named number and text values grouped under key paths, in one text file below
 * the user's configuration folder. Each read parses the whole file into a per-thread model and
 * looks one value up. Each write takes an exclusive lock on a separate lock file, rereads the
 * file, sets the value and replaces the file through a temporary file and a rename. A file that is
 * cut short or malformed reads as empty and is moved aside on the next write.
 */
#include "settings/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// ------------------------------------------------------------ the model

enum class TValueType { Number, Text };

// One stored value; only the member its Type selects is written out and read back.
struct TValue {
  std::string Name;
  TValueType Type = TValueType::Number;
  int32_t Number = 0;
  std::string Text;
};

struct TKey {
  std::string Path;
  std::vector<TValue> Values;
};

using TStore = std::vector<TKey>;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Paths and names are compared without regard to ASCII case; keys with the same path are searched
// in store order and the first matching value wins.
const TValue* FindValue(const TStore& store, const std::string& key, const std::string& name) {
  for (const TKey& k : store) {
    if (!SameName(k.Path, key)) continue;
    for (const TValue& v : k.Values)
      if (SameName(v.Name, name)) return &v;
  }
  return nullptr;
}

// Replaces the value of the same name (ASCII case ignored) in the last key whose path matches, or
// appends it, creating the key at the end when none matches.
void SetValue(TStore& store, const std::string& key, TValue value) {
  TKey* target = nullptr;
  for (TKey& k : store)
    if (SameName(k.Path, key)) target = &k;
  if (!target) {
    store.push_back(TKey{key, {}});
    target = &store.back();
  }
  for (TValue& v : target->Values) {
    if (SameName(v.Name, value.Name)) {
      // The name keeps the spelling first stored, so writing "width" over "Width" leaves "Width"
      // in the file.
      value.Name = v.Name;
      v = std::move(value);
      return;
    }
  }
  target->Values.push_back(std::move(value));
}

// ------------------------------------------------------------ text format

const char kHex[] = "0123456789abcdef";

void AppendHexEscape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A name ends at the first "=" of its line, and a line starting with "[" or ";" is a key or a
// comment, so these become \x escapes; control characters are escaped so a name cannot break its
// line.
std::string EscapeName(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') out += "\\\\";
    else if (IsControl(c) || c == '=' || (i == 0 && (c == '[' || c == ';'))) AppendHexEscape(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::string EscapeText(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (IsControl(c)) AppendHexEscape(out, c);
    else out += ch;
  }
  return out + "\"";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the escapes of s[from, to); false on a malformed escape.
bool Unescape(const std::string& s, size_t from, size_t to, std::string& out) {
  out.clear();
  for (size_t i = from; i < to; ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= to) return false;
    if (s[i] == '\\' || s[i] == '"') {
      out += s[i];
    } else if (s[i] == 'x') {
      // With i on the "x", the two hex digits sit at i + 1 and i + 2, and both must lie before to.
      if (i + 2 >= to) return false;
      const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The first and last lines of a store this code writes. A store that starts
// with the first but lacks the last was cut short and is unreadable, so a
// truncated store reads as empty rather than as a mix of values.
const char kStoreHeader[] = "; Tarvelle settings store\n";
const char kStoreTrailer[] = "; end of store\n";

std::string Serialize(const TStore& store) {
  std::string out = kStoreHeader;
  for (const TKey& k : store) {
    out += "\n[" + k.Path + "]\n";
    for (const TValue& v : k.Values) {
      out += EscapeName(v.Name) + "=";
      if (v.Type == TValueType::Number) out += "dword:" + std::to_string(v.Number);
      else out += "sz:" + EscapeText(v.Text);
      out += "\n";
    }
  }
  return out + "\n" + kStoreTrailer;
}

std::optional<TStore> Parse(const std::string& text) {
  // A last line without its line break was cut off.
  if (!text.empty() && text.back() != '\n') return std::nullopt;
  // The trailer is demanded only of text that starts with the header; text without the header is
  // parsed as it stands.
  if (text.rfind(kStoreHeader, 0) == 0) {
    const size_t trailer = sizeof kStoreTrailer - 1;
    if (text.size() < trailer || text.compare(text.size() - trailer, trailer, kStoreTrailer) != 0)
      return std::nullopt;
  }
  TStore store;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.size() < 2 || line.back() != ']') return std::nullopt;
      store.push_back(TKey{line.substr(1, line.size() - 2), {}});
      continue;
    }
    // A value line before any key line, or one without "=", makes the whole text unreadable.
    if (store.empty()) return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    TValue v;
    if (!Unescape(line, 0, eq, v.Name) || v.Name.empty()) return std::nullopt;
    const std::string data = line.substr(eq + 1);
    if (data.rfind("dword:", 0) == 0) {
      const char* first = data.data() + 6;
      const char* last = data.data() + data.size();
      int32_t n = 0;
      const auto r = std::from_chars(first, last, n);
      // The digits must fill the rest of the line and fit in 32 bits: "dword:12" gives 12, while
      // "dword:", "dword:1x" and "dword:3000000000" are rejected.
      if (first == last || r.ec != std::errc() || r.ptr != last) return std::nullopt;
      v.Type = TValueType::Number;
      v.Number = n;
    } else if (data.rfind("sz:", 0) == 0) {
      // The shortest accepted form is sz:"" (five characters), the empty text.
      if (data.size() < 5 || data[3] != '"' || data.back() != '"') return std::nullopt;
      // The closing quote must not be an escaped one.
      size_t backslashes = 0;
      // Counts the backslashes just before the closing quote: for sz:"a\" it finds one, an odd
      // count, so that quote is escaped and the line is rejected.
      for (size_t i = data.size() - 1; i > 4 && data[i - 1] == '\\'; --i) ++backslashes;
      if (backslashes % 2) return std::nullopt;
      if (!Unescape(data, 4, data.size() - 1, v.Text)) return std::nullopt;
      v.Type = TValueType::Text;
    } else {
      return std::nullopt;
    }
    store.back().Values.push_back(std::move(v));
  }
  return store;
}

// ------------------------------------------------------------ the file

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Relative paths in the variable are to be ignored.
  if (xdg && xdg[0] == '/') return xdg;
  // The home folder comes from HOME when it is set and non-empty, else from the password entry of
  // the real user id; with neither there is no store.
  const char* home = std::getenv("HOME");
  std::string h = home && home[0] ? home : "";
  if (h.empty())
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  if (h.empty()) return {};
  return h + "/.config";
}

std::string StoreFolder() {
  const std::string home = ConfigHome();
  return home.empty() ? std::string() : home + "/tarvelle";
}

enum class TReadResult { Missing, Corrupt, Unreadable, Ok };

// Whether the current user's permission class (owner, group or others) lacks
// the write bit: such a store was made read-only on purpose and is never
// replaced.
bool IsReadOnly(const struct stat& st) {
  if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) == 0;
  if (st.st_gid == ::getegid()) return (st.st_mode & S_IWGRP) == 0;
  return (st.st_mode & S_IWOTH) == 0;
}

// Missing only when the file does not exist; any other failure, or an entry that is not a regular
// file, is Unreadable. Text that Parse rejects is Corrupt and leaves store empty.
TReadResult ReadStore(const std::string& file, TStore& store) {
  store.clear();
  // Non-blocking, so that a pipe in the store's place cannot stall the
  // program; only a regular file is read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? TReadResult::Missing : TReadResult::Unreadable;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TReadResult::Unreadable;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return TReadResult::Unreadable;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::optional<TStore> parsed = Parse(text);
  if (!parsed) return TReadResult::Corrupt;
  store = std::move(*parsed);
  return TReadResult::Ok;
}

// Why the store's entry itself rules out replacing it (not a regular file,
// read-only); empty when it does not. Whether it can be read is told by
// reading it.
std::string EntryProblem(const std::string& file) {
  struct stat st {};
  // lstat, so a symbolic link in the store's place counts as not a regular file; a missing store
  // is no problem, as a write creates it.
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? std::string() : "cannot be read";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (IsReadOnly(st)) return "is read-only";
  return {};
}

// Moves an unreadable store aside under a name of its own: registry.ini.corrupt,
// then registry.ini.corrupt.2 and so on, never over an earlier one.
void KeepCorruptStore(const std::string& file) {
  // After .corrupt.999 the search gives up and the store is not moved.
  for (int n = 1; n < 1000; ++n) {
    const std::string keep = file + ".corrupt" + (n == 1 ? std::string() : "." + std::to_string(n));
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, keep.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) continue;
    // EINVAL or ENOSYS means the flag itself is not supported; any other error leaves the store in
    // place.
    if (errno != EINVAL && errno != ENOSYS) return;
    // A file system without the flag: test first, then rename (writers hold
    // the lock, so no other writer of ours races for the name).
    struct stat st {};
    if (::lstat(keep.c_str(), &st) == 0) continue;
    ::rename(file.c_str(), keep.c_str());
    return;
  }
}

// The pointer points into a per-thread store that the next ReadOne on the same thread refills, so
// it must be used before another call. A missing, unreadable or corrupt store finds nothing.
const TValue* ReadOne(const std::string& section, const std::string& name) {
  static thread_local TStore store;
  const std::string folder = StoreFolder();
  if (folder.empty()) return nullptr;
  if (ReadStore(folder + "/registry.ini", store) != TReadResult::Ok) return nullptr;
  return FindValue(store, RegistryKeyPath(section), name);
}

// Creates each prefix ending before a "/", then the whole path, mode 0700: for "/h/u/c" it tries
// "/h", "/h/u", "/h/u/c". The final stat rejects a non-folder that made mkdir report EEXIST.
bool MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Holds an exclusive flock on the lock file for its lifetime; closing the descriptor in the
// destructor releases it.
class TLock {
 public:
  explicit TLock(const std::string& file)
      : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600)) {
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~TLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Temporary files of writers that died before their rename
// ("registry.ini." and six characters from mkstemp). Writers hold the lock,
// so while it is held no such file belongs to a live writer.
void RemoveStaleTempFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = "registry.ini.";
  std::vector<std::string> stale;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    // Only names of exactly the prefix plus six characters match, so registry.ini.corrupt and
    // registry.ini.corrupt.2 are kept.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) stale.push_back(name);
  }
  ::closedir(dir);
  // Names are removed only after the listing is closed, so the folder does not change while it is
  // read.
  for (const std::string& name : stale) ::unlink((folder + "/" + name).c_str());
}

// Reading, changing and replacing all happen under the lock, so no other writer changes the file
// in between; a missing store reads as empty and is created.
void WriteOne(const std::string& section, TValue value) {
  const std::string folder = StoreFolder();
  if (folder.empty() || !MakeFolders(folder)) return;
  const TLock lock(folder + "/registry.lock");
  if (!lock.Held()) return;
  const std::string file = folder + "/registry.ini";
  // A store that cannot be read (no permission, not a regular file) or was
  // made read-only is left exactly as it is: the values are not saved.
  if (!EntryProblem(file).empty()) return;
  TStore store;
  const TReadResult read = ReadStore(file, store);
  if (read == TReadResult::Unreadable) return;
  if (read == TReadResult::Corrupt) {
    // Keep what was there for inspection, then start afresh.
    KeepCorruptStore(file);
    store.clear();
  }
  RemoveStaleTempFiles(folder);
  SetValue(store, RegistryKeyPath(section), std::move(value));
  const std::string text = Serialize(store);

  // The temporary file lies in the store's folder so that the rename replaces the store within one
  // file system.
  std::string temp = file + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return;  // the store cannot be opened for writing
  const std::string failure = "Cannot write the settings store " + file + ": ";
  // fsync before the rename, so the data reaches the disk before the store's name points at it.
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw TRegistryError(failure + std::strerror(err));
  }
  ::fchmod(fd, 0600);
  if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw TRegistryError(failure + std::strerror(err));
  }
  // Make the rename itself durable.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace

std::string RegistryStoreFile() {
  const std::string folder = StoreFolder();
  return folder.empty() ? std::string() : folder + "/registry.ini";
}

// Checks in order: no home folder, a problem of the entry itself, then an unreadable store; a
// corrupt store is not reported, as the next write moves it aside.
std::string RegistryStoreProblem() {
  const std::string file = RegistryStoreFile();
  if (file.empty()) return "has no home folder";
  const std::string problem = EntryProblem(file);
  if (!problem.empty()) return problem;
  TStore store;
  return ReadStore(file, store) == TReadResult::Unreadable ? "cannot be read" : std::string();
}

std::string VersionTextOf(const char* version, bool shortForm) {
  if (!version) return "Unknown";
  unsigned parts[4];
  const char* p = version;
  const char* end = version + std::strlen(version);
  for (int i = 0; i < 4; ++i) {
    const auto r = std::from_chars(p, end, parts[i]);
    if (r.ec != std::errc() || r.ptr == p || parts[i] > 65535) return "Unknown";
    p = r.ptr;
    if (i < 3) {
      if (p == end || *p != '.') return "Unknown";
      ++p;
    }
  }
  if (p != end) return "Unknown";
  std::string out = std::to_string(parts[0]) + "." + std::to_string(parts[1]);
  if (!shortForm) out += "." + std::to_string(parts[2]) + "." + std::to_string(parts[3]);
  return out;
}

#ifdef TARVELLE_VERSION
static const char* const kCompiledVersion = TARVELLE_VERSION;
#else
static const char* const kCompiledVersion = nullptr;
#endif

std::string GetVersionText() { return VersionTextOf(kCompiledVersion, false); }
std::string GetShortVersionText() { return VersionTextOf(kCompiledVersion, true); }

// Keys include the major and minor version, so each such version reads and writes its own values;
// without a compiled version they go under "Unknown".
std::string RegistryKeyPath(const std::string& section) {
  return "\\Software\\Kelvane\\Tarvelle\\" + GetShortVersionText() + "\\" + section;
}

// A missing value, or one stored as text, yields the default; any non-zero number is true.
bool ReadRegBool(const std::string& section, const std::string& name, bool defaultValue) {
  const TValue* v = ReadOne(section, name);
  if (!v || v->Type != TValueType::Number) return defaultValue;
  return v->Number != 0;
}

int32_t ReadRegInteger(const std::string& section, const std::string& name, int32_t defaultValue) {
  const TValue* v = ReadOne(section, name);
  if (!v || v->Type != TValueType::Number) return defaultValue;
  return v->Number;
}

std::string ReadRegString(const std::string& section, const std::string& name, const std::string& defaultValue) {
  const TValue* v = ReadOne(section, name);
  if (!v || v->Type != TValueType::Text) return defaultValue;
  return v->Text;
}

void WriteRegBool(const std::string& section, const std::string& name, bool value) {
  WriteRegInteger(section, name, value ? 1 : 0);
}

void WriteRegInteger(const std::string& section, const std::string& name, int32_t value) {
  TValue v;
  v.Name = name;
  v.Type = TValueType::Number;
  v.Number = value;
  WriteOne(section, std::move(v));
}

void WriteRegString(const std::string& section, const std::string& name, const std::string& value) {
  TValue v;
  v.Name = name;
  v.Type = TValueType::Text;
  v.Text = value;
  WriteOne(section, std::move(v));
}
