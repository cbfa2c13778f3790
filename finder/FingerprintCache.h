#pragma once
// TFingerprintCache: what a scan learned from decoding a file, kept in an
// SQLite database so that a later scan of the unchanged file skips the decode.
//
// A row is keyed by the file's path (bytes), device, inode, size and
// modification and status-change times in nanoseconds, all taken before the
// file was read. A row is used only when every part of the key matches the
// file as it is now; any other row is recomputed and replaced. Each row also
// carries a check sum over its key and value, so that a damaged page gives a
// miss, never a wrong record.
//
// The database is marked as a fingerprint cache (PRAGMA application_id) and
// keeps a format version (PRAGMA user_version). Nothing is written to a
// database before it is known to be one: a file that is another program's
// database (say, fingerprints.db made a link to it) is refused and left
// exactly as it was. A cache of another version is emptied and rebuilt (an
// older one) or left alone and not used (a newer one).
// kFingerprintCacheVersion must be raised whenever a reader, the thumbnail
// sampling or the stored form changes.
//
// Failures never end a scan: the first error (the file is corrupt, read-only,
// locked for too long, the disk is full) is reported once through OnError.
// A cache that cannot be read then behaves as if it were empty; one that
// cannot be written keeps serving the rows it holds and stores no more.
//
// Lookup and Store may be called from several threads at once. Stored rows
// are written in batches, each in one transaction, in write-ahead-log mode;
// two programs may use one database at the same time.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "finder/GrayCompare.h"

struct sqlite3;
struct sqlite3_stmt;

inline constexpr int kFingerprintCacheVersion = 2;
// The application id that marks a database as a fingerprint cache ("Trvl").
inline constexpr int32_t kFingerprintCacheAppId = 0x5472766c;
// Rows that no scan has looked at for this many days are dropped.
inline constexpr int kFingerprintCacheKeepDays = 90;

struct TCacheKey {
  std::string Path;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
};

// The key of the file at path, following symbolic links (the decode reads
// the target). False when the path cannot be examined or is not a regular file.
bool CacheKeyOf(const std::string& path, TCacheKey& key);
// The key of the file at path from a stat of it (of the target, for a link).
struct stat;
void CacheKeyFromStat(const std::string& path, const struct stat& st, TCacheKey& key);

// What a scan needs from a decode.
struct TCachedPrint {
  int32_t Width = 0;
  int32_t Height = 0;
  bool Unreadable = false;
  // Why an unreadable file gave no picture: 0 not known (a row written
  // before reasons were kept), 1 it holds no picture, 2 + k the load status
  // k (a TImLoadStatus) it failed with.
  uint8_t Reason = 0;
  // When the file was refused as too large to read: the decode budget (in
  // bytes) the refusal was met under; 0 otherwise. It holds for that budget
  // and any smaller one, not for a larger one.
  int64_t TooLargeFor = 0;
  // Pixel format of the thumbnail (a TImPixelFormat).
  uint8_t Format = 0;
  // Gray values of the thumbnail, when it has them here.
  bool HasGray = false;
  uint8_t Gray[kGrayPixels] = {};
};

enum class TCacheOpenMode {
  Create,    // makes the database and its folder when there is none
  Existing,  // opens only a database that exists
  ReadOnly,  // opens only a database that exists, and never changes it
};

// Why the cache could not be opened, or the last operation failed.
enum class TCacheProblem {
  None,
  Missing,   // there is no database (TCacheOpenMode::Existing, ReadOnly)
  Locked,    // another program held it for longer than BusyMs
  Damaged,   // not a database, or a damaged one, or a link to nothing
  Foreign,   // another program's database
  Newer,     // written by a newer version of this program
  ReadOnly,  // the file cannot be written
  Full,      // the disk is full
  Other,
};

class TFingerprintCache {
 public:
  TFingerprintCache() = default;
  ~TFingerprintCache();
  TFingerprintCache(const TFingerprintCache&) = delete;
  TFingerprintCache& operator=(const TFingerprintCache&) = delete;

  // $XDG_CACHE_HOME/tarvelle/fingerprints.db, with ~/.cache when
  // XDG_CACHE_HOME is unset or not absolute; empty when neither is known.
  static std::string DefaultPath();
  // True when path lies in folder or below it (both resolved, the path as
  // far as it exists).
  static bool IsInside(const std::string& path, const std::string& folder);

  // Opens the database at path, making it (and its folder) when mode allows.
  // False, with the reason in Error() and Problem(), when it cannot be used;
  // OnError is not called here. An existing file is looked at before
  // anything is written to it: another program's database is refused
  // unchanged; a brand-new empty file is taken.
  bool Open(const std::string& path, TCacheOpenMode mode = TCacheOpenMode::Create);
  // Writes what is queued and closes. Also done by the destructor.
  void Close();
  bool IsOpen() const;
  const std::string& Path() const { return path_; }
  // The first error met, empty when none.
  std::string Error() const;
  TCacheProblem Problem() const;
  // The format version of the open database (0 for one not yet set up).
  int Format() const;

  // Removes what Open or an operation found unusable at Path(), so that the
  // next Open makes a new cache: a symbolic link is removed and what it
  // points to left alone (a damaged file, another program's database); a
  // damaged file is removed with its log files. Anything else is refused.
  // Closes the cache. done says what was removed.
  bool Discard(std::string& done);

  // The row of key, when there is one whose key matches in every part and
  // whose check sum is right. Marks the row as seen today.
  bool Lookup(const TCacheKey& key, TCachedPrint& value);
  // Lookup for many files at once, in one read of the rows below the folder
  // the files share: found(i, value) is called for every keys[i] with a
  // path whose row matches (on the calling thread, before this returns).
  void LookupMany(const std::vector<TCacheKey>& keys, const std::function<void(size_t, const TCachedPrint&)>& found);
  // Queues the row of key (replacing any row of the path); written in batches.
  void Store(const TCacheKey& key, const TCachedPrint& value);
  // Writes the queued rows now.
  void Flush();

  struct TInfo {
    int64_t Rows = 0;
    int64_t Bytes = 0;  // of the database file and its log
    int64_t OldestDay = 0, NewestDay = 0;  // last-seen days (days since 1970), 0 when empty
  };
  bool Info(TInfo& info);
  // Drops every row. Returns the rows dropped, -1 on failure.
  int64_t Clear();
  // Drops the rows of files that no longer exist. Returns the rows dropped, -1 on failure.
  int64_t PruneMissing();
  // Drops the rows not seen since `today - days`. Returns the rows dropped, -1 on failure.
  int64_t PruneUnseen(int days);

  // Called once, with a one-line message, the first time the cache fails
  // during a scan (from the thread that met the failure).
  std::function<void(const std::string& message)> OnError;

  // How long a statement waits for another program's lock before it fails
  // (set before Open). Short: a scan goes on without the cache rather than
  // wait for another program.
  int BusyMs = 2000;

  // Days since 1970-01-01 UTC; tests may set a day of their own.
  int64_t Today() const;
  int64_t DayOverride = 0;

 private:
  struct TPending {
    TCacheKey Key;
    TCachedPrint Value;
  };
  // Runs sql; on failure keeps the result code and message (Failed).
  bool Exec(const char* sql);
  // Keeps the result code and message of a failed call.
  void Failed(int rc);
  // Rolls back the transaction in progress, if one still is (a failed
  // commit may have ended it already).
  void RollbackIfOpen();
  bool Prepare();
  // Reports the failure last kept by Failed: a failed read stops the use of
  // the cache, a failed write stops only further writes.
  void Fail(bool reading);                      // caller holds mutex_
  // Whether the row at s (its device column at `first`) matches key in every
  // part and has a right check sum; fills value and queues the row's seen day.
  bool RowMatches(sqlite3_stmt* s, int first, const TCacheKey& key, TCachedPrint& value);  // caller holds mutex_
  // Keeps the failure last kept by Failed as the error of an operation
  // (Info, Clear, the prunes) and ends its transaction.
  void OperationFailed();
  void FlushLocked();
  void CloseLocked();

  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* touch_ = nullptr;
  std::string path_;
  std::string error_;
  TCacheProblem problem_ = TCacheProblem::None;
  int format_ = 0;
  bool hasTable_ = false;  // the database has the table of the rows
  int lastRc_ = 0;         // of the last failed call
  std::string lastMessage_;
  bool failed_ = false;    // reading failed: the cache is not used
  bool noWrites_ = false;  // writing failed, or opened read-only
  bool reported_ = false;  // OnError was called
  std::vector<TPending> pending_;
  std::vector<std::string> touched_;
};
