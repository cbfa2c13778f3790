// tarvelle-cli similarity: the similarity of two files' 64 x 64 thumbnails,
// as the scan computes it.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/NameOutput.h"
#include "finder/DFinder.h"

namespace {

const char kUsage[] =
    "usage: tarvelle-cli similarity [--engine reference] A B\n"
    "\n"
    "Prints the similarity of the 64 x 64 thumbnails of two image files with 17\n"
    "significant digits. Identical thumbnails score 0.999755859375; images a\n"
    "scan reads as black and white score 0.\n";

int Fail(const std::string& message, int code) { return CliFail("similarity", message, code); }

// FingerprintFile fills the record, and its Unreadable flag alone decides success.
bool Fingerprint(const std::string& file, TDImage& record) {
  TDFinder::FingerprintFile(file, record);
  return !record.Unreadable;
}

int RunSimilarity(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--engine") {
      if (i + 1 >= args.size()) return Fail("--engine needs a name", 2);
      // Only "reference" is accepted, and it changes nothing: the computation below is the same
      // either way.
      if (args[++i] != "reference")
        return Fail("engine '" + DisplayName(args[i]) + "' is not available (available: reference)", 2);
    } else if (a == "--") {
      // Everything after "--" counts as a file, even names that start with '-'.
      files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail("unknown option '" + DisplayName(a) + "'\n" + kUsage, 2);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return Fail(std::string("needs two files\n") + kUsage, 2);
  // The records get indices 0 and 1; k ? b : a picks the record for each file.
  TDImage a(0), b(1);
  for (int k = 0; k < 2; ++k)
    if (!Fingerprint(files[k], k ? b : a)) return Fail("cannot read image " + DisplayName(files[k]), 1);
  // %.17g prints enough digits to give back the exact double, so a score can be compared exactly
  // with the scan's.
  std::printf("%.17g\n", TDFinder::RecordSimilarity(a, b));
  return 0;
}

const TCliCommandRegistration kSimilarity({
    "similarity",
    "similarity A B",
    "similarity of two images' 64x64 thumbnails",
    RunSimilarity,
});

}  // namespace
