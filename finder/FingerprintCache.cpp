#include "finder/FingerprintCache.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

// Rows written per transaction.
constexpr size_t kBatch = 256;

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// A 64-bit check sum taken eight bytes at a time (multiply and rotate, as
// the common fast hashes do); it guards against damage, not against intent.
struct THash {
  uint64_t H = 0x9e3779b97f4a7c15ull;
  void Mix(uint64_t v) {
    H ^= v * 0xff51afd7ed558ccdull;
    H = ((H << 31) | (H >> 33)) * 0xc4ceb9fe1a85ec53ull;
  }
  void Add(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      Mix(v);
    }
    uint64_t tail = n;
    for (size_t k = 0; k < n; ++k) tail = (tail << 8) | p[k];
    Mix(tail);
  }
  void Add(int64_t v) { Mix(static_cast<uint64_t>(v)); }
};

// The column "unreadable" holds 0 for a picture and 1 + the reason for a
// file without one, so that the unreadable lists can name the reason of a
// file taken from the cache.
constexpr int64_t kMaxUnreadableColumn = 256;
int64_t UnreadableColumn(const TCachedPrint& v) { return v.Unreadable ? 1 + int64_t(v.Reason) : 0; }

int64_t CheckSum(const TCacheKey& key, const TCachedPrint& v) {
  THash h;
  h.Add(key.Path.data(), key.Path.size());
  h.Add(static_cast<int64_t>(key.Path.size()));
  h.Add(static_cast<int64_t>(key.Device));
  h.Add(static_cast<int64_t>(key.Inode));
  h.Add(key.Size);
  h.Add(key.ModifiedNs);
  h.Add(key.ChangedNs);
  h.Add(v.Width);
  h.Add(v.Height);
  h.Add(UnreadableColumn(v));
  h.Add(v.TooLargeFor);
  h.Add(v.Format);
  h.Add(v.HasGray ? 1 : 0);
  if (v.HasGray) h.Add(v.Gray, sizeof v.Gray);
  return static_cast<int64_t>(h.H);
}

// path made absolute and resolved as far as it exists, the rest appended.
std::string Resolve(const std::string& path) {
  std::string head = path;
  if (head.empty() || head[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    head = std::string(cwd) + "/" + head;
  }
  std::string tail;
  for (;;) {
    if (char* real = ::realpath(head.c_str(), nullptr)) {
      std::string out = real;
      std::free(real);
      if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
      return out;
    }
    const size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) return path;
    const std::string part = head.substr(slash + 1);
    if (!part.empty()) tail = tail.empty() ? part : part + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

// Creates dir and its missing parents (mode 0700 for the ones made here).
bool MakeFolders(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

int64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// What a symbolic link at path points to, as it is written in the link.
std::string LinkTarget(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  target.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return target;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The table of the rows, and the one of format 1, which had no application
// id: a database of format 1 is known by its schema.
const char kCreateTable[] =
    "CREATE TABLE prints(path BLOB PRIMARY KEY NOT NULL, device INTEGER, inode INTEGER, size INTEGER,"
    " mtime INTEGER, ctime INTEGER, width INTEGER, height INTEGER, unreadable INTEGER, format INTEGER,"
    " gray BLOB, toolarge INTEGER, seen INTEGER, checksum INTEGER)";
const char kFormat1Table[] =
    "CREATE TABLE prints(path BLOB PRIMARY KEY NOT NULL, device INTEGER, inode INTEGER, size INTEGER,"
    " mtime INTEGER, ctime INTEGER, width INTEGER, height INTEGER, unreadable INTEGER, format INTEGER,"
    " gray BLOB, seen INTEGER, checksum INTEGER)";

// What a database says of itself: its application id, its format version
// and what its schema holds.
struct TProbe {
  int32_t AppId = 0;
  int Version = 0;
  int Objects = 0;          // tables, indexes, views and triggers of its own
  bool Format1 = false;     // exactly the table and index of format 1
  bool HasTable = false;    // a table named prints
};

enum class TOwner { Fresh, Ours, Foreign };

TOwner OwnerOf(const TProbe& p) {
  if (p.AppId == kFingerprintCacheAppId) return TOwner::Ours;
  if (p.AppId != 0) return TOwner::Foreign;
  if (p.Version == 0 && p.Objects == 0) return TOwner::Fresh;
  if (p.Version == 1 && p.Format1) return TOwner::Ours;
  return TOwner::Foreign;
}

// Reads what the database says of itself; the SQLite result code of the
// first failing call, SQLITE_OK when all went well.
int ProbeDatabase(sqlite3* db, TProbe& p) {
  p = TProbe();
  auto integer = [&](const char* sql, int64_t& out) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        out = sqlite3_column_int64(s, 0);
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(s);
    return rc;
  };
  int64_t appId = 0, version = 0;
  int rc = integer("PRAGMA application_id", appId);
  if (rc == SQLITE_OK) rc = integer("PRAGMA user_version", version);
  if (rc != SQLITE_OK) return rc;
  p.AppId = static_cast<int32_t>(appId);
  p.Version = static_cast<int>(version);
  sqlite3_stmt* s = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite!_%' ESCAPE '!'",
                          -1, &s, nullptr);
  if (rc != SQLITE_OK) return rc;
  bool format1Table = false, format1Index = false;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    auto text = [&](int column) {
      const unsigned char* t = sqlite3_column_text(s, column);
      return std::string(t ? reinterpret_cast<const char*>(t) : "");
    };
    const std::string type = text(0), name = text(1);
    ++p.Objects;
    if (type == "table" && name == "prints") {
      p.HasTable = true;
      format1Table = text(2) == kFormat1Table;
    }
    if (type == "index" && name == "prints_seen") format1Index = true;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return rc;
  p.Format1 = p.Objects == 2 && format1Table && format1Index;
  return SQLITE_OK;
}

// Looks at the database at path without taking a lock or writing anything,
// beside it either (no log files are made, none is replayed). False when it
// cannot be read this way; a file that changes meanwhile may read as damaged,
// so such a failure tells nothing.
bool ProbeUntouched(const std::string& path, TProbe& p) {
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  uri += "?immutable=1";
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK;
  ok = ok && ProbeDatabase(db, p) == SQLITE_OK;
  sqlite3_close_v2(db);
  return ok;
}

TCacheProblem ProblemOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return TCacheProblem::Locked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return TCacheProblem::Damaged;
    case SQLITE_READONLY: return TCacheProblem::ReadOnly;
    case SQLITE_FULL: return TCacheProblem::Full;
    default: return TCacheProblem::Other;
  }
}

// The reason to tell for a failed call.
std::string ReasonOf(int rc, const std::string& message) {
  switch (ProblemOf(rc)) {
    case TCacheProblem::Locked: return "it is locked by another program";
    case TCacheProblem::Damaged:
      return "it is damaged (" + message + "); 'tarvelle-cli cache clear' removes it";
    case TCacheProblem::ReadOnly: return "the file is read-only";
    case TCacheProblem::Full: return "the disk is full";
    default: return message.empty() ? std::string(sqlite3_errstr(rc)) : message;
  }
}

}  // namespace

bool CacheKeyOf(const std::string& path, TCacheKey& key) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  CacheKeyFromStat(path, st, key);
  return true;
}

void CacheKeyFromStat(const std::string& path, const struct stat& st, TCacheKey& key) {
  key.Path = path;
  key.Device = static_cast<uint64_t>(st.st_dev);
  key.Inode = static_cast<uint64_t>(st.st_ino);
  key.Size = static_cast<int64_t>(st.st_size);
  key.ModifiedNs = Nanoseconds(st.st_mtim);
  key.ChangedNs = Nanoseconds(st.st_ctim);
}

TFingerprintCache::~TFingerprintCache() { Close(); }

std::string TFingerprintCache::DefaultPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::string();
    base = std::string(home) + "/.cache";
  }
  return base + "/tarvelle/fingerprints.db";
}

bool TFingerprintCache::IsInside(const std::string& path, const std::string& folder) {
  const std::string p = Resolve(path);
  const std::string f = Resolve(folder);
  if (f == "/") return true;
  return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

int64_t TFingerprintCache::Today() const {
  return DayOverride ? DayOverride : static_cast<int64_t>(std::time(nullptr)) / 86400;
}

bool TFingerprintCache::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_ && !failed_;
}

std::string TFingerprintCache::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

TCacheProblem TFingerprintCache::Problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

int TFingerprintCache::Format() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_;
}

void TFingerprintCache::Failed(int rc) {
  lastRc_ = rc;
  lastMessage_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
}

bool TFingerprintCache::Exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  lastRc_ = rc;
  lastMessage_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

void TFingerprintCache::RollbackIfOpen() {
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool TFingerprintCache::Open(const std::string& path, TCacheOpenMode mode) {
  Close();
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  error_.clear();
  problem_ = TCacheProblem::None;
  format_ = 0;
  hasTable_ = false;
  lastRc_ = SQLITE_OK;
  lastMessage_.clear();
  failed_ = reported_ = false;
  noWrites_ = mode == TCacheOpenMode::ReadOnly;
  auto refuse = [&](TCacheProblem problem, const std::string& why) {
    problem_ = problem;
    error_ = why;
    RollbackIfOpen();
    // A database that is not ours must not even be checkpointed on closing.
    if (db_ && problem == TCacheProblem::Foreign) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    CloseLocked();
    return false;
  };
  auto refuseFailed = [&]() { return refuse(ProblemOf(lastRc_), ReasonOf(lastRc_, lastMessage_)); };
  const size_t slash = path.find_last_of('/');
  if (path.empty() || slash == std::string::npos) return refuse(TCacheProblem::Other, "no place for the cache");
  const bool link = IsLink(path);
  const std::string foreign = link ? "it is a link to " + LinkTarget(path) +
                                         ", which is not a Tarvelle fingerprint cache; 'tarvelle-cli cache clear'"
                                         " removes the link"
                                   : std::string("it is not a Tarvelle fingerprint cache; left alone");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return refuse(TCacheProblem::Other, "it is not a file");
    // A first look that can change nothing: another program's database
    // is refused before SQLite has so much as made a log file beside it.
    TProbe p;
    if (ProbeUntouched(path, p)) {
      const TOwner owner = OwnerOf(p);
      if (owner == TOwner::Foreign) return refuse(TCacheProblem::Foreign, foreign);
      if (owner == TOwner::Ours && p.Version > kFingerprintCacheVersion)
        return refuse(TCacheProblem::Newer, "it was written by a newer version of the program");
    }
  } else if (link && errno == ENOENT) {
    // Made through the link, the cache would land wherever it points.
    return refuse(TCacheProblem::Damaged, "it is a link to " + LinkTarget(path) +
                                              ", which does not exist; 'tarvelle-cli cache clear' removes the link");
  } else if (errno != ENOENT) {
    return refuse(TCacheProblem::Other, std::strerror(errno));
  } else if (mode != TCacheOpenMode::Create) {
    return refuse(TCacheProblem::Missing, "there is no cache yet");
  } else if (!MakeFolders(path.substr(0, slash))) {
    return refuse(TCacheProblem::Other, std::string("cannot create its folder: ") + std::strerror(errno));
  }

  int flags = SQLITE_OPEN_NOMUTEX;
  if (mode == TCacheOpenMode::ReadOnly) flags |= SQLITE_OPEN_READONLY;
  else flags |= SQLITE_OPEN_READWRITE | (mode == TCacheOpenMode::Create ? SQLITE_OPEN_CREATE : 0);
  if (const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr); rc != SQLITE_OK) {
    Failed(rc);
    return refuseFailed();
  }
  // Until the database is known to be ours, closing it must not write to it.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db_, BusyMs);
  if (mode != TCacheOpenMode::ReadOnly && sqlite3_db_readonly(db_, "main") == 1)
    return refuse(TCacheProblem::ReadOnly, "the file is read-only");
  // The look again, under the database's locks, in one read transaction.
  // A file that is not a database fails here.
  TProbe p;
  auto probe = [&]() {
    if (const int rc = ProbeDatabase(db_, p); rc != SQLITE_OK) {
      Failed(rc);
      return false;
    }
    return true;
  };
  auto check = [&]() -> bool {
    const TOwner owner = OwnerOf(p);
    if (owner == TOwner::Foreign) return refuse(TCacheProblem::Foreign, foreign);
    if (owner == TOwner::Ours && p.Version > kFingerprintCacheVersion)
      return refuse(TCacheProblem::Newer, "it was written by a newer version of the program");
    return true;
  };
  if (!Exec("BEGIN") || !probe() || !Exec("COMMIT")) return refuseFailed();
  if (!check()) return false;
  if (mode == TCacheOpenMode::ReadOnly) {
    format_ = p.Version;
    hasTable_ = p.HasTable;
    if (format_ == kFingerprintCacheVersion && hasTable_ && !Prepare()) return refuseFailed();
    return true;
  }

  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  // No memory map: a file cut short by another program while mapped would
  // end this one with a bus error; reads through the file stay safe.
  // No waiting for the disk either: the syncs cost a first scan about 5 % of
  // its time, and all they protect against is a system crash damaging rows
  // of a cache, where every row is checked against its check sum and a
  // damaged file is reported and left out, never trusted.
  // Two programs setting up a new file at once both switch it to the log
  // mode; SQLite refuses one of them at once rather than making it wait
  // (it holds a read lock), so it waits here, as long as for any lock.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyMs);
  while (!Exec("PRAGMA journal_mode=WAL")) {
    if (ProblemOf(lastRc_) != TCacheProblem::Locked || std::chrono::steady_clock::now() >= until)
      return refuseFailed();
    sqlite3_sleep(10);
  }
  if (!Exec("PRAGMA synchronous=OFF")) return refuseFailed();
  // Set up and pruned in one write transaction, looked at once more inside
  // it: another program may have set the file up since.
  if (!Exec("BEGIN IMMEDIATE") || !probe()) return refuseFailed();
  if (!check()) return false;
  if (OwnerOf(p) == TOwner::Fresh || p.Version != kFingerprintCacheVersion) {
    // A new file, or one of an older format: its rows are not read.
    const std::string sql = std::string("DROP TABLE IF EXISTS prints;") + kCreateTable +
                            ";"
                            "CREATE INDEX prints_seen ON prints(seen);"
                            "PRAGMA application_id=" +
                            std::to_string(kFingerprintCacheAppId) +
                            ";"
                            "PRAGMA user_version=" +
                            std::to_string(kFingerprintCacheVersion) + ";";
    if (!Exec(sql.c_str())) return refuseFailed();
  }
  format_ = kFingerprintCacheVersion;
  hasTable_ = true;
  // Rows no scan has looked at for a long time are dropped.
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "DELETE FROM prints WHERE seen < ?", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(s, 1, Today() - kFingerprintCacheKeepDays);
    rc = sqlite3_step(s);
  }
  if (rc != SQLITE_DONE) Failed(rc);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE || !Exec("COMMIT")) return refuseFailed();
  if (!Prepare()) return refuseFailed();
  return true;
}

bool TFingerprintCache::Prepare() {
  const char* select =
      "SELECT device, inode, size, mtime, ctime, width, height, unreadable, format, gray, toolarge, seen,"
      " checksum FROM prints WHERE path = ?";
  const char* insert =
      "INSERT OR REPLACE INTO prints(path, device, inode, size, mtime, ctime, width, height, unreadable, format,"
      " gray, toolarge, seen, checksum) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const char* touch = "UPDATE prints SET seen = ? WHERE path = ? AND seen < ?";
  for (const auto& [sql, statement] : {std::pair{select, &select_}, {insert, &insert_}, {touch, &touch_}}) {
    if (const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
        rc != SQLITE_OK) {
      Failed(rc);
      return false;
    }
  }
  return true;
}

void TFingerprintCache::Fail(bool reading) {
  pending_.clear();
  touched_.clear();
  if (failed_ || (!reading && noWrites_)) return;
  noWrites_ = true;
  failed_ = failed_ || reading;
  problem_ = ProblemOf(lastRc_);
  const std::string reason = ReasonOf(lastRc_, lastMessage_);
  // The rows read before a write failed were used; only new ones are lost.
  const std::string message = reading ? "Fingerprint cache " + path_ + " not used: cannot read: " + reason
                                      : "Fingerprint cache " + path_ + ": new fingerprints not saved: " + reason;
  if (error_.empty()) error_ = reading ? "cannot read: " + reason : "cannot write: " + reason;
  if (reported_) return;
  reported_ = true;
  if (OnError) OnError(message);
}

bool TFingerprintCache::RowMatches(sqlite3_stmt* s, int first, const TCacheKey& key, TCachedPrint& value) {
  // Columns from `first` on: device, inode, size, mtime, ctime, width,
  // height, unreadable, format, gray, toolarge, seen, checksum.
  bool ok = static_cast<uint64_t>(sqlite3_column_int64(s, first)) == key.Device &&
            static_cast<uint64_t>(sqlite3_column_int64(s, first + 1)) == key.Inode &&
            sqlite3_column_int64(s, first + 2) == key.Size && sqlite3_column_int64(s, first + 3) == key.ModifiedNs &&
            sqlite3_column_int64(s, first + 4) == key.ChangedNs;
  if (!ok) return false;
  const int64_t w = sqlite3_column_int64(s, first + 5), h = sqlite3_column_int64(s, first + 6);
  const int64_t unreadable = sqlite3_column_int64(s, first + 7), format = sqlite3_column_int64(s, first + 8);
  const int64_t tooLarge = sqlite3_column_int64(s, first + 10);
  ok = w >= INT32_MIN && w <= INT32_MAX && h >= INT32_MIN && h <= INT32_MAX && unreadable >= 0 &&
       unreadable <= kMaxUnreadableColumn && format >= 0 && format <= 255 && tooLarge >= 0 &&
       (tooLarge == 0 || unreadable >= 1);
  if (!ok) return false;
  value.Width = static_cast<int32_t>(w);
  value.Height = static_cast<int32_t>(h);
  value.Unreadable = unreadable >= 1;
  value.Reason = static_cast<uint8_t>(unreadable >= 1 ? unreadable - 1 : 0);
  value.TooLargeFor = tooLarge;
  value.Format = static_cast<uint8_t>(format);
  const void* gray = sqlite3_column_blob(s, first + 9);
  const int bytes = sqlite3_column_bytes(s, first + 9);
  value.HasGray = bytes > 0;
  if (bytes == kGrayPixels && gray) std::memcpy(value.Gray, gray, kGrayPixels);
  else if (bytes != 0) return false;
  if (CheckSum(key, value) != sqlite3_column_int64(s, first + 12)) return false;
  // The seen day is written later, with no statement running.
  if (!noWrites_ && sqlite3_column_int64(s, first + 11) < Today()) touched_.push_back(key.Path);
  return true;
}

bool TFingerprintCache::Lookup(const TCacheKey& key, TCachedPrint& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_ || failed_ || !select_) return false;
  sqlite3_reset(select_);
  sqlite3_bind_blob(select_, 1, key.Path.data(), static_cast<int>(key.Path.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(select_);
  bool ok = false;
  if (rc == SQLITE_ROW) {
    ok = RowMatches(select_, 0, key, value);
  } else if (rc != SQLITE_DONE) {
    Failed(rc);
    Fail(true);
  }
  sqlite3_reset(select_);
  if (touched_.size() >= kBatch) FlushLocked();
  return ok;
}

void TFingerprintCache::LookupMany(const std::vector<TCacheKey>& keys,
                                   const std::function<void(size_t, const TCachedPrint&)>& found) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_ || failed_ || !select_) return;
  // The scanned files by path, and the folder they all lie in: its rows are
  // one range of the path index, read in one statement (one read
  // transaction) instead of one query per file.
  std::unordered_map<std::string_view, size_t> wanted;
  wanted.reserve(keys.size());
  std::string_view common;
  bool first = true;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& path = keys[i].Path;
    if (path.empty()) continue;
    wanted.emplace(path, i);
    if (first) {
      common = path;
      first = false;
    } else {
      size_t k = 0;
      while (k < common.size() && k < path.size() && common[k] == path[k]) ++k;
      common = common.substr(0, k);
    }
  }
  if (wanted.empty()) return;
  const size_t slash = common.find_last_of('/');
  const std::string low(slash == std::string_view::npos ? std::string_view() : common.substr(0, slash + 1));
  sqlite3_stmt* s = nullptr;
  const char* sql =
      low.empty() ? "SELECT path, device, inode, size, mtime, ctime, width, height, unreadable, format, gray,"
                    " toolarge, seen, checksum FROM prints"
                  : "SELECT path, device, inode, size, mtime, ctime, width, height, unreadable, format, gray,"
                    " toolarge, seen, checksum FROM prints WHERE path >= ?1 AND path < ?2";
  if (const int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr); rc != SQLITE_OK) {
    Failed(rc);
    Fail(true);
    return;
  }
  // Every path of the range starts with low, which ends in '/': the range
  // ends before low with its last byte raised by one.
  std::string high = low;
  if (!high.empty()) high.back() = static_cast<char>(high.back() + 1);
  if (!low.empty()) {
    sqlite3_bind_blob(s, 1, low.data(), static_cast<int>(low.size()), SQLITE_STATIC);
    sqlite3_bind_blob(s, 2, high.data(), static_cast<int>(high.size()), SQLITE_STATIC);
  }
  TCachedPrint value;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const void* path = sqlite3_column_blob(s, 0);
    const int bytes = sqlite3_column_bytes(s, 0);
    if (!path || bytes <= 0) continue;
    const auto it = wanted.find(std::string_view(static_cast<const char*>(path), static_cast<size_t>(bytes)));
    if (it == wanted.end()) continue;
    const size_t i = it->second;
    wanted.erase(it);
    if (RowMatches(s, 1, keys[i], value)) found(i, value);
  }
  if (rc != SQLITE_DONE) Failed(rc);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) Fail(true);
  FlushLocked();
}

void TFingerprintCache::Store(const TCacheKey& key, const TCachedPrint& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_ || failed_ || noWrites_) return;
  pending_.push_back({key, value});
  if (pending_.size() >= kBatch) FlushLocked();
}

void TFingerprintCache::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
}

void TFingerprintCache::FlushLocked() {
  if (!db_ || failed_ || noWrites_ || (pending_.empty() && touched_.empty())) {
    pending_.clear();
    touched_.clear();
    return;
  }
  if (!Exec("BEGIN IMMEDIATE")) {
    Fail(false);
    return;
  }
  const int64_t today = Today();
  int rc = SQLITE_DONE;
  for (const TPending& p : pending_) {
    if (rc != SQLITE_DONE) break;
    sqlite3_stmt* s = insert_;
    sqlite3_reset(s);
    sqlite3_bind_blob(s, 1, p.Key.Path.data(), static_cast<int>(p.Key.Path.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, static_cast<int64_t>(p.Key.Device));
    sqlite3_bind_int64(s, 3, static_cast<int64_t>(p.Key.Inode));
    sqlite3_bind_int64(s, 4, p.Key.Size);
    sqlite3_bind_int64(s, 5, p.Key.ModifiedNs);
    sqlite3_bind_int64(s, 6, p.Key.ChangedNs);
    sqlite3_bind_int64(s, 7, p.Value.Width);
    sqlite3_bind_int64(s, 8, p.Value.Height);
    sqlite3_bind_int64(s, 9, UnreadableColumn(p.Value));
    sqlite3_bind_int64(s, 10, p.Value.Format);
    if (p.Value.HasGray) sqlite3_bind_blob(s, 11, p.Value.Gray, kGrayPixels, SQLITE_STATIC);
    else sqlite3_bind_zeroblob(s, 11, 0);
    sqlite3_bind_int64(s, 12, p.Value.TooLargeFor);
    sqlite3_bind_int64(s, 13, today);
    sqlite3_bind_int64(s, 14, CheckSum(p.Key, p.Value));
    rc = sqlite3_step(s);
    // The message of a failed step, before anything else replaces it.
    if (rc != SQLITE_DONE) Failed(rc);
    sqlite3_reset(s);
  }
  for (const std::string& path : touched_) {
    if (rc != SQLITE_DONE) break;
    sqlite3_stmt* s = touch_;
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, today);
    sqlite3_bind_blob(s, 2, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, today);
    rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) Failed(rc);
    sqlite3_reset(s);
  }
  sqlite3_clear_bindings(insert_);
  sqlite3_clear_bindings(touch_);
  pending_.clear();
  touched_.clear();
  // A commit that fails for a full disk has rolled the transaction back
  // itself; one that fails for a lock has not.
  if (rc != SQLITE_DONE || !Exec("COMMIT")) {
    RollbackIfOpen();
    Fail(false);
  }
}

void TFingerprintCache::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
  CloseLocked();
}

void TFingerprintCache::CloseLocked() {
  sqlite3_finalize(select_);
  sqlite3_finalize(insert_);
  sqlite3_finalize(touch_);
  select_ = insert_ = touch_ = nullptr;
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  pending_.clear();
  touched_.clear();
}

void TFingerprintCache::OperationFailed() {
  problem_ = ProblemOf(lastRc_);
  error_ = ReasonOf(lastRc_, lastMessage_);
  RollbackIfOpen();
}

bool TFingerprintCache::Info(TInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
  if (!db_ || failed_) return false;
  info = TInfo();
  info.Bytes = FileBytes(path_) + FileBytes(path_ + "-wal");
  // A file not yet set up holds no rows.
  if (!hasTable_) return true;
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*), min(seen), max(seen) FROM prints", -1, &s, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    info.Rows = sqlite3_column_int64(s, 0);
    info.OldestDay = sqlite3_column_int64(s, 1);
    info.NewestDay = sqlite3_column_int64(s, 2);
  } else {
    Failed(rc);
  }
  sqlite3_finalize(s);
  if (rc == SQLITE_ROW) return true;
  OperationFailed();
  return false;
}

int64_t TFingerprintCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
  if (!db_ || failed_ || noWrites_) return -1;
  if (!Exec("DELETE FROM prints")) {
    OperationFailed();
    return -1;
  }
  const int64_t n = sqlite3_changes64(db_);
  Exec("VACUUM");
  return n;
}

int64_t TFingerprintCache::PruneUnseen(int days) {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
  if (!db_ || failed_ || noWrites_) return -1;
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "DELETE FROM prints WHERE seen < ?", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(s, 1, Today() - days);
    rc = sqlite3_step(s);
  }
  if (rc != SQLITE_DONE) Failed(rc);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    OperationFailed();
    return -1;
  }
  return sqlite3_changes64(db_);
}

int64_t TFingerprintCache::PruneMissing() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
  if (!db_ || failed_ || noWrites_) return -1;
  // The paths are read first, then the missing ones deleted in one
  // transaction, so that no statement reads the table while it changes.
  std::vector<std::string> gone;
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT path FROM prints", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const char* p = static_cast<const char*>(sqlite3_column_blob(s, 0));
      const std::string path(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) gone.push_back(path);
    }
  }
  if (rc != SQLITE_DONE) Failed(rc);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    OperationFailed();
    return -1;
  }
  if (gone.empty()) return 0;
  if (!Exec("BEGIN IMMEDIATE")) {
    OperationFailed();
    return -1;
  }
  rc = sqlite3_prepare_v2(db_, "DELETE FROM prints WHERE path = ?", -1, &s, nullptr);
  for (size_t k = 0; rc == SQLITE_OK && k < gone.size(); ++k) {
    sqlite3_reset(s);
    sqlite3_bind_blob(s, 1, gone[k].data(), static_cast<int>(gone[k].size()), SQLITE_STATIC);
    rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) Failed(rc);
  sqlite3_finalize(s);
  if (rc != SQLITE_OK || !Exec("COMMIT")) {
    OperationFailed();
    return -1;
  }
  return static_cast<int64_t>(gone.size());
}

bool TFingerprintCache::Discard(std::string& done) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  struct stat st {};
  if (path_.empty() || ::lstat(path_.c_str(), &st) != 0) {
    error_ = "there is nothing to remove";
    return false;
  }
  if (S_ISLNK(st.st_mode) && (problem_ == TCacheProblem::Damaged || problem_ == TCacheProblem::Foreign)) {
    const std::string target = LinkTarget(path_);
    if (::unlink(path_.c_str()) != 0) {
      error_ = std::string("cannot remove the link: ") + std::strerror(errno);
      return false;
    }
    done = "removed the link to " + target + ", which was left as it was";
    return true;
  }
  if (!S_ISREG(st.st_mode) || problem_ != TCacheProblem::Damaged) {
    error_ = "it is not a damaged cache; left alone";
    return false;
  }
  // The log files first: a log left beside a new database would be replayed into it.
  for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
    const std::string name = path_ + suffix;
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
      error_ = "cannot remove " + name + ": " + std::strerror(errno);
      return false;
    }
  }
  done = "removed the damaged cache";
  return true;
}
