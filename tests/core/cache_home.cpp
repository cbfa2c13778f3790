// Every scan the core tests run, in this process or through tarvelle-cli,
// uses a fingerprint cache in a temporary folder of this process, never the
// user's own (~/.cache/tarvelle).
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct TTestCacheHome {
  std::string Dir;
  TTestCacheHome() {
    std::string templ = (std::filesystem::temp_directory_path() / "tarvelle-cache-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    Dir = templ;
    ::setenv("XDG_CACHE_HOME", Dir.c_str(), 1);
  }
  ~TTestCacheHome() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
} gTestCacheHome;

}  // namespace
