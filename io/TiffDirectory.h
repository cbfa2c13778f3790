#pragma once
// The directory walk of the TIFF reader: the entries of one image file
// directory and typed access to their values, and the walk along a file's
// chain of directories.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/ImStream.h"
#include "io/TiffTags.h"

namespace tiff {

// One directory entry; Raw keeps the value field's four bytes as stored.
struct TEntry {
  uint16_t Tag = 0, Type = 0;
  uint32_t Count = 0, Value = 0;
  uint8_t Raw[4] = {};
};

int TypeSize(int type);

// Tag access on one directory. Every read goes through the bounded stream;
// counts are never trusted beyond the bytes the file holds.
class TDirectory {
 public:
  TDirectory(TImStream& s, int64_t base, bool mm) : s_(s), base_(base), mm_(mm) {}

  uint16_t U16() { return mm_ ? s_.U16BE() : s_.U16LE(); }
  uint32_t U32() { return mm_ ? s_.U32BE() : s_.U32LE(); }
  uint32_t Get32(std::span<const uint8_t> d, size_t off) const { return mm_ ? ImGetU32BE(d, off) : ImGetU32LE(d, off); }
  uint16_t Get16(std::span<const uint8_t> d, size_t off) const { return mm_ ? ImGetU16BE(d, off) : ImGetU16LE(d, off); }

  // Reads n entries at the stream's position (no more than the data holds).
  void ReadEntries(int n) {
    const int64_t fit = std::max<int64_t>(s_.Remaining(), 0) / 12;
    cut_ = n > fit;
    n = static_cast<int>(std::min<int64_t>(n, fit));
    entries_.resize(static_cast<size_t>(n));
    for (TEntry& e : entries_) {
      e.Tag = U16();
      e.Type = U16();
      e.Count = U32();
      s_.Read(e.Raw, 4);
      e.Value = Get32(e.Raw, 0);
    }
  }

  const TEntry* Find(TTag tag) const {
    for (const TEntry& e : entries_)
      if (e.Tag == tag) return &e;
    return nullptr;
  }

  // The bytes of an entry's value: inline when they fit in the value field,
  // else at base + offset, clipped to the data.
  std::span<const uint8_t> Data(const TEntry& e, int64_t* declared = nullptr) const {
    const int64_t size = static_cast<int64_t>(e.Count) * TypeSize(e.Type);
    if (declared) *declared = size;
    if (size <= 4) return std::span<const uint8_t>(e.Raw, static_cast<size_t>(size));
    return s_.Bytes(base_ + e.Value, size);
  }

  // A single value: the first short for SHORT, the first byte for BYTE,
  // the 32-bit field otherwise.
  int64_t Value(TTag tag, int64_t def) const {
    const TEntry* e = Find(tag);
    if (!e) return def;
    if (e->Type == kShort || e->Type == kSShort) return Get16(e->Raw, 0);
    if (e->Type == kByte || e->Type == kSByte) return e->Raw[0];
    return e->Value;
  }

  // Up to max elements of a BYTE, SHORT or LONG array (elements the file
  // does not hold are left out).
  std::vector<uint32_t> Array(TTag tag, size_t max = SIZE_MAX) const {
    std::vector<uint32_t> out;
    const TEntry* e = Find(tag);
    if (!e) return out;
    const int size = TypeSize(e->Type);
    if (size != 1 && size != 2 && size != 4) return out;
    const std::span<const uint8_t> d = Data(*e);
    const size_t n = std::min<size_t>(d.size() / static_cast<size_t>(size), max);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
      out.push_back(size == 1 ? d[i] : size == 2 ? Get16(d, 2 * i) : Get32(d, 4 * i));
    return out;
  }

  // Element i of a RATIONAL: numerator / denominator (0 counts as 1); 0 when absent.
  double Rational(TTag tag, uint32_t i = 0) const {
    const TEntry* e = Find(tag);
    if (!e || e->Type != kRational || i >= e->Count) return 0;
    const std::span<const uint8_t> d = s_.Bytes(base_ + e->Value + 8 * int64_t(i), 8);
    const uint32_t num = Get32(d, 0), den = Get32(d, 4);
    return static_cast<double>(num) / (den == 0 ? 1 : den);
  }

  // An ASCII value up to its first zero byte; counts above 1048575 leave out as it was.
  void Text(TTag tag, std::string& out) const {
    const TEntry* e = Find(tag);
    if (!e || e->Count > 1048575) return;
    const std::span<const uint8_t> d = Data(*e);
    out.clear();
    for (uint8_t c : d) {
      if (c == 0) break;
      out.push_back(static_cast<char>(c));
    }
  }

  bool Empty() const { return entries_.empty(); }
  // The data ended before the entries the directory counts.
  bool Cut() const { return cut_; }

 private:
  TImStream& s_;
  int64_t base_;
  bool mm_;
  std::vector<TEntry> entries_;
  bool cut_ = false;
};


// Walks a directory chain from offset: returns the number of directories and
// reads the entries of directory `wanted` into dir (met set when it was
// there). A chain that comes back to a directory already seen ends there.
int WalkChain(TImStream& s, int64_t base, uint32_t first, int wanted, TDirectory& dir, bool& met);

}  // namespace tiff
