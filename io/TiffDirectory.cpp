#include "io/TiffDirectory.h"

#include <set>

namespace tiff {

int TypeSize(int type) {
  switch (type) {
    case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: return 4;
    case kRational: case kSRational: case kDouble: return 8;
    default: return 0;
  }
}

// Walks a directory chain from offset: returns the number of directories and
// reads the entries of directory `wanted` into dir (met set when it was
// there). A chain that comes back to a directory already seen ends there.
int WalkChain(TImStream& s, int64_t base, uint32_t first, int wanted, TDirectory& dir, bool& met) {
  met = false;
  int counter = 0;
  std::set<uint32_t> seen;
  uint32_t offset = first;
  while (offset != 0 && seen.insert(offset).second) {
    if (!s.Seek(base + offset)) break;
    const int n = dir.U16();
    if (s.Failed()) break;
    if (counter == wanted) {
      dir.ReadEntries(n);
      met = true;
    } else {
      s.Skip(12 * int64_t(n));
    }
    ++counter;
    if (s.AtEnd() || s.Failed()) break;
    uint32_t next = dir.U32();
    if (s.Failed() || next == offset || base + int64_t(next) >= s.Size()) next = 0;
    offset = next;
  }
  s.ClearFailed();
  return counter;
}

}  // namespace tiff
