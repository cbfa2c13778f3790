// tarvelle-cli cache: shows, empties or prunes the fingerprint cache that
// the scans of the window and of tarvelle-cli scan share.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/NameOutput.h"
#include "finder/FingerprintCache.h"

namespace {

const char kUsage[] =
    "usage: tarvelle-cli cache info|clear|prune\n"
    "\n"
    "The fingerprint cache keeps, for every file a scan decoded, what the scan\n"
    "needs of it, so that a later scan of the unchanged file skips the decode.\n"
    "It lives in $XDG_CACHE_HOME/tarvelle/ (~/.cache/tarvelle/ by default).\n"
    "A file that changed in any way (size, times, inode) is decoded again.\n"
    "Rows no scan has looked at for 90 days are dropped automatically.\n"
    "\n"
    "  info    print where the cache is, its size and its number of files\n"
    "  clear   drop every row; a damaged cache is removed, and so is a link\n"
    "          to something that is not a cache (not what it points to)\n"
    "  prune   drop the rows of files that no longer exist\n";

// Goes through CliFail, so every failure prints "tarvelle-cli cache: ..." on standard error and
// returns the given exit code.
int Fail(const std::string& message, int code) { return CliFail("cache", message, code); }

// Turns a count of days since the Unix epoch into a UTC date, for example day 1 is 86400 seconds
// and prints as 1970-01-02. A count of zero or below means no day is known and prints as "-".
std::string Day(int64_t day) {
  if (day <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(day) * 86400;
  std::tm tm {};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Exit codes: 0 on success or help, 2 for wrong arguments, and 1 when the cache path cannot be
// found, opened, read or changed.
int RunCache(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Exactly one action word is accepted; anything after it is refused, not ignored.
  if (args.size() != 1 || (args[0] != "info" && args[0] != "clear" && args[0] != "prune"))
    return Fail(std::string("needs one of info, clear, prune\n") + kUsage, 2);
  const std::string& action = args[0];
  const std::string path = TFingerprintCache::DefaultPath();
  if (path.empty()) return Fail("neither XDG_CACHE_HOME nor HOME names a folder", 1);
  TFingerprintCache cache;
  if (action == "info") {
    // Looking makes no cache where there is none, and changes none.
    TFingerprintCache::TInfo info;
    // Falls back to the version this build writes when the cache is missing or reports no format
    // of its own.
    int format = kFingerprintCacheVersion;
    if (cache.Open(path, TCacheOpenMode::ReadOnly)) {
      if (!cache.Info(info)) return Fail("cannot read " + DisplayName(path) + ": " + cache.Error(), 1);
      if (cache.Format() > 0) format = cache.Format();
    } else if (cache.Problem() != TCacheProblem::Missing) {
      return Fail("cannot use " + DisplayName(path) + ": " + cache.Error(), 1);
    }
    std::printf("Path: %s\n", DisplayName(path).c_str());
    std::printf("Format: %d\n", format);
    std::printf("Files: %lld\n", static_cast<long long>(info.Rows));
    std::printf("Bytes: %lld\n", static_cast<long long>(info.Bytes));
    std::printf("Oldest last seen: %s\n", Day(info.OldestDay).c_str());
    std::printf("Newest last seen: %s\n", Day(info.NewestDay).c_str());
    return 0;
  }
  const bool clear = action == "clear";
  // Clearing a cache that cannot be read, or that is a link to another
  // program's database, removes it (the link, never what it points to).
  auto discard = [&]() {
    // The reason and kind of problem are read before Discard runs. For a foreign file, the message
    // shown is the original reason for refusing it, not whatever Discard reports.
    const std::string why = cache.Error();
    const bool foreign = cache.Problem() == TCacheProblem::Foreign;
    std::string done;
    if (!cache.Discard(done))
      return Fail("cannot " + std::string(foreign ? "use " : "clear ") + DisplayName(path) + ": " +
                      (foreign ? why : cache.Error()), 1);
    std::printf("%s: %s; the next scan starts a new cache\n", DisplayName(path).c_str(), DisplayName(done).c_str());
    return 0;
  };
  // When no cache exists, both clear and prune report that 0 files were dropped, and they succeed.
  if (!cache.Open(path, TCacheOpenMode::Existing)) {
    if (cache.Problem() == TCacheProblem::Missing) {
      std::printf("0 files dropped\n");
      return 0;
    }
    // Only clear may discard the file. Prune on a damaged or foreign cache fails with exit 1 and
    // leaves the file where it is.
    if (clear && (cache.Problem() == TCacheProblem::Damaged || cache.Problem() == TCacheProblem::Foreign))
      return discard();
    return Fail("cannot use " + DisplayName(path) + ": " + cache.Error(), 1);
  }
  // A negative result signals failure; otherwise it is the number of rows removed.
  const int64_t dropped = clear ? cache.Clear() : cache.PruneMissing();
  if (dropped < 0) {
    // A cache that opened but proves damaged while being cleared is discarded, the same as one
    // that could not be opened.
    if (clear && cache.Problem() == TCacheProblem::Damaged) return discard();
    return Fail("cannot change " + DisplayName(path) + ": " + cache.Error(), 1);
  }
  std::printf("%lld files dropped\n", static_cast<long long>(dropped));
  return 0;
}

// This static object adds the command to CliCommands during static initialisation, before main
// runs.
const TCliCommandRegistration kCache({
    "cache",
    "cache info|clear|prune",
    "show, empty or prune the fingerprint cache",
    RunCache,
});

}  // namespace
