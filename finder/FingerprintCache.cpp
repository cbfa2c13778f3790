#include "finder/FingerprintCache.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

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
  h.Add(v.Unreadable ? 1 : 0);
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

bool TFingerprintCache::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool TFingerprintCache::Open(const std::string& path) {
  Close();
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  error_.clear();
  failed_ = false;
  auto refuse = [&](const std::string& why) {
    error_ = why;
    CloseLocked();
    return false;
  };
  const size_t slash = path.find_last_of('/');
  if (path.empty() || slash == std::string::npos) return refuse("no place for the cache");
  if (!MakeFolders(path.substr(0, slash))) return refuse(std::string("cannot create its folder: ") + std::strerror(errno));
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    return refuse(why);
  }
  sqlite3_busy_timeout(db_, BusyMs);
  if (sqlite3_db_readonly(db_, "main") == 1) return refuse("the file is read-only");
  // The first statement reads the header: a file that is not a database
  // fails here.
  // No memory map: a file cut short by another program while mapped would
  // end this one with a bus error; reads through the file stay safe.
  // No waiting for the disk either: the syncs cost a first scan about 5 % of
  // its time, and all they protect against is a system crash damaging rows
  // of a cache, where every row is checked against its check sum and a
  // damaged file is reported and left out, never trusted.
  if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=OFF")) return refuse(error_);
  if (!Exec("BEGIN IMMEDIATE")) return refuse(error_);
  int version = -1;
  {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  }
  if (version < 0) {
    error_ = sqlite3_errmsg(db_);
    Exec("ROLLBACK");
    return refuse(error_);
  }
  if (version > kFingerprintCacheVersion) {
    Exec("ROLLBACK");
    return refuse("it was written by a newer version of the program");
  }
  if (version != kFingerprintCacheVersion) {
    // A new file, or one of an older format: its rows are not read.
    const std::string sql =
        "DROP TABLE IF EXISTS prints;"
        "CREATE TABLE prints(path BLOB PRIMARY KEY NOT NULL, device INTEGER, inode INTEGER, size INTEGER,"
        " mtime INTEGER, ctime INTEGER, width INTEGER, height INTEGER, unreadable INTEGER, format INTEGER,"
        " gray BLOB, seen INTEGER, checksum INTEGER);"
        "CREATE INDEX prints_seen ON prints(seen);"
        "PRAGMA user_version=" + std::to_string(kFingerprintCacheVersion) + ";";
    if (!Exec(sql.c_str())) {
      const std::string why = error_;
      Exec("ROLLBACK");
      return refuse(why);
    }
  }
  if (!Exec("COMMIT")) {
    const std::string why = error_;
    Exec("ROLLBACK");
    return refuse(why);
  }
  if (!Prepare()) return refuse(error_);
  // Rows no scan has looked at for a long time are dropped.
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM prints WHERE seen < ?", -1, &s, nullptr) != SQLITE_OK) {
    error_ = sqlite3_errmsg(db_);
    return refuse(error_);
  }
  sqlite3_bind_int64(s, 1, Today() - kFingerprintCacheKeepDays);
  const int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return refuse(sqlite3_errmsg(db_));
  return true;
}

bool TFingerprintCache::Prepare() {
  const char* select =
      "SELECT device, inode, size, mtime, ctime, width, height, unreadable, format, gray, seen, checksum"
      " FROM prints WHERE path = ?";
  const char* insert =
      "INSERT OR REPLACE INTO prints(path, device, inode, size, mtime, ctime, width, height, unreadable, format,"
      " gray, seen, checksum) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const char* touch = "UPDATE prints SET seen = ? WHERE path = ? AND seen < ?";
  if (sqlite3_prepare_v3(db_, select, -1, SQLITE_PREPARE_PERSISTENT, &select_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db_, insert, -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db_, touch, -1, SQLITE_PREPARE_PERSISTENT, &touch_, nullptr) != SQLITE_OK) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

void TFingerprintCache::Fail(const std::string& what) {
  if (failed_) return;
  failed_ = true;
  error_ = what + (db_ ? std::string(": ") + sqlite3_errmsg(db_) : std::string());
  pending_.clear();
  touched_.clear();
  if (OnError) OnError("Fingerprint cache " + path_ + " not used: " + error_);
}

bool TFingerprintCache::RowMatches(sqlite3_stmt* s, int first, const TCacheKey& key, TCachedPrint& value) {
  // Columns from `first` on: device, inode, size, mtime, ctime, width,
  // height, unreadable, format, gray, seen, checksum.
  bool ok = static_cast<uint64_t>(sqlite3_column_int64(s, first)) == key.Device &&
            static_cast<uint64_t>(sqlite3_column_int64(s, first + 1)) == key.Inode &&
            sqlite3_column_int64(s, first + 2) == key.Size && sqlite3_column_int64(s, first + 3) == key.ModifiedNs &&
            sqlite3_column_int64(s, first + 4) == key.ChangedNs;
  if (!ok) return false;
  const int64_t w = sqlite3_column_int64(s, first + 5), h = sqlite3_column_int64(s, first + 6);
  const int64_t unreadable = sqlite3_column_int64(s, first + 7), format = sqlite3_column_int64(s, first + 8);
  ok = w >= INT32_MIN && w <= INT32_MAX && h >= INT32_MIN && h <= INT32_MAX && (unreadable == 0 || unreadable == 1) &&
       format >= 0 && format <= 255;
  if (!ok) return false;
  value.Width = static_cast<int32_t>(w);
  value.Height = static_cast<int32_t>(h);
  value.Unreadable = unreadable == 1;
  value.Format = static_cast<uint8_t>(format);
  const void* gray = sqlite3_column_blob(s, first + 9);
  const int bytes = sqlite3_column_bytes(s, first + 9);
  value.HasGray = bytes > 0;
  if (bytes == kGrayPixels && gray) std::memcpy(value.Gray, gray, kGrayPixels);
  else if (bytes != 0) return false;
  if (CheckSum(key, value) != sqlite3_column_int64(s, first + 11)) return false;
  // The seen day is written later, with no statement running.
  if (sqlite3_column_int64(s, first + 10) < Today()) touched_.push_back(key.Path);
  return true;
}

bool TFingerprintCache::Lookup(const TCacheKey& key, TCachedPrint& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_ || failed_) return false;
  sqlite3_reset(select_);
  sqlite3_bind_blob(select_, 1, key.Path.data(), static_cast<int>(key.Path.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(select_);
  bool ok = false;
  if (rc == SQLITE_ROW) ok = RowMatches(select_, 0, key, value);
  else if (rc != SQLITE_DONE) Fail("cannot read");
  sqlite3_reset(select_);
  if (touched_.size() >= kBatch) FlushLocked();
  return ok;
}

void TFingerprintCache::LookupMany(const std::vector<TCacheKey>& keys,
                                   const std::function<void(size_t, const TCachedPrint&)>& found) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_ || failed_) return;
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
      low.empty() ? "SELECT path, device, inode, size, mtime, ctime, width, height, unreadable, format, gray, seen,"
                    " checksum FROM prints"
                  : "SELECT path, device, inode, size, mtime, ctime, width, height, unreadable, format, gray, seen,"
                    " checksum FROM prints WHERE path >= ?1 AND path < ?2";
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
    Fail("cannot read");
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
  if (rc != SQLITE_DONE) Fail("cannot read");
  sqlite3_finalize(s);
  FlushLocked();
}

void TFingerprintCache::Store(const TCacheKey& key, const TCachedPrint& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_ || failed_) return;
  pending_.push_back({key, value});
  if (pending_.size() >= kBatch) FlushLocked();
}

void TFingerprintCache::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
}

void TFingerprintCache::FlushLocked() {
  if (!db_ || failed_ || (pending_.empty() && touched_.empty())) return;
  if (!Exec("BEGIN IMMEDIATE")) {
    Fail("cannot write");
    return;
  }
  const int64_t today = Today();
  bool ok = true;
  for (const TPending& p : pending_) {
    if (!ok) break;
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
    sqlite3_bind_int64(s, 9, p.Value.Unreadable ? 1 : 0);
    sqlite3_bind_int64(s, 10, p.Value.Format);
    if (p.Value.HasGray) sqlite3_bind_blob(s, 11, p.Value.Gray, kGrayPixels, SQLITE_STATIC);
    else sqlite3_bind_zeroblob(s, 11, 0);
    sqlite3_bind_int64(s, 12, today);
    sqlite3_bind_int64(s, 13, CheckSum(p.Key, p.Value));
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  }
  for (const std::string& path : touched_) {
    if (!ok) break;
    sqlite3_stmt* s = touch_;
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, today);
    sqlite3_bind_blob(s, 2, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, today);
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  }
  sqlite3_clear_bindings(insert_);
  sqlite3_clear_bindings(touch_);
  pending_.clear();
  touched_.clear();
  if (!ok) {
    const std::string why = sqlite3_errmsg(db_);
    Exec("ROLLBACK");
    error_ = why;
    Fail("cannot write");
    return;
  }
  if (!Exec("COMMIT")) {
    Exec("ROLLBACK");
    Fail("cannot write");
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

bool TFingerprintCache::Info(TInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
  if (!db_ || failed_) return false;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT count(*), min(seen), max(seen) FROM prints", -1, &s, nullptr) != SQLITE_OK)
    return false;
  const bool ok = sqlite3_step(s) == SQLITE_ROW;
  if (ok) {
    info.Rows = sqlite3_column_int64(s, 0);
    info.OldestDay = sqlite3_column_int64(s, 1);
    info.NewestDay = sqlite3_column_int64(s, 2);
  } else {
    error_ = sqlite3_errmsg(db_);
  }
  sqlite3_finalize(s);
  info.Bytes = FileBytes(path_) + FileBytes(path_ + "-wal");
  return ok;
}

int64_t TFingerprintCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
  if (!db_ || failed_) return -1;
  if (!Exec("DELETE FROM prints")) return -1;
  const int64_t n = sqlite3_changes64(db_);
  Exec("VACUUM");
  return n;
}

int64_t TFingerprintCache::PruneUnseen(int days) {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
  if (!db_ || failed_) return -1;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM prints WHERE seen < ?", -1, &s, nullptr) != SQLITE_OK) return -1;
  sqlite3_bind_int64(s, 1, Today() - days);
  const int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return -1;
  }
  return sqlite3_changes64(db_);
}

int64_t TFingerprintCache::PruneMissing() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
  if (!db_ || failed_) return -1;
  // The paths are read first, then the missing ones deleted in one
  // transaction, so that no statement reads the table while it changes.
  std::vector<std::string> gone;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT path FROM prints", -1, &s, nullptr) != SQLITE_OK) return -1;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const char* p = static_cast<const char*>(sqlite3_column_blob(s, 0));
    const std::string path(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) gone.push_back(path);
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return -1;
  }
  if (gone.empty()) return 0;
  if (!Exec("BEGIN IMMEDIATE")) return -1;
  if (sqlite3_prepare_v2(db_, "DELETE FROM prints WHERE path = ?", -1, &s, nullptr) != SQLITE_OK) {
    Exec("ROLLBACK");
    return -1;
  }
  bool ok = true;
  for (const std::string& path : gone) {
    sqlite3_reset(s);
    sqlite3_bind_blob(s, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_DONE) {
      ok = false;
      break;
    }
  }
  sqlite3_finalize(s);
  if (!ok || !Exec("COMMIT")) {
    error_ = sqlite3_errmsg(db_);
    Exec("ROLLBACK");
    return -1;
  }
  return static_cast<int64_t>(gone.size());
}
