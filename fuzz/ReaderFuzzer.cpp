// The libFuzzer target of the readers. The input is loaded from memory under
// a name whose extension picks the reader (the loader chooses by extension
// only), through TImageIO::LoadFromMemory, which reads exactly as a scan
// loading a file of that name and content (and, for the readers that keep
// only a thumbnail's rows for a scan, again whole as a view does, which must
// give the same thumbnail). The fuzz family to load as comes
// from TARVELLE_FUZZ_FAMILY; its extensions from the format registry, one per
// entry point (".ico" and ".cur" for icons). TARVELLE_FUZZ_FAMILY=list prints
// every family with the extensions its readers load, one family a line, and
// exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "image/ImageProc.h"
#include "io/FormatRegistry.h"
#include "io/ImStream.h"
#include "io/ImageIO.h"
#include "io/MetafilePlayer.h"

namespace {

// The names the input is loaded under, one per entry point of the family.
std::vector<std::string> gNames;

// The loads' limits. The standard cap allows 2^30 pixels, gigabytes for one
// image; the fuzzer runs with a 2 GB memory limit. A smaller cap and decode
// budget keep legitimate large allocations inside it, so that what the
// fuzzer reports as out of memory is an allocation they do not govern (a
// size field trusted blindly). Metafile playback stops after fewer touched
// pixels than real pictures are allowed, which keeps each input quick.
TImLoadLimits MakeLimits() {
  TImLoadLimits limits;
  limits.MaxPixels = int64_t(1) << 22;
  limits.MetafileMaxDrawn = int64_t(1) << 25;
  limits.Budget = std::make_shared<TImDecodeBudget>(int64_t(256) << 20);
  return limits;
}
const TImLoadLimits gLimits = MakeLimits();

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* family = std::getenv("TARVELLE_FUZZ_FAMILY");
  if (family && std::strcmp(family, "list") == 0) {
    for (const std::string& name : ImFuzzFamilies()) {
      std::string line = name;
      for (const TImFormatFamily& f : ImFormatFamilies())
        if (f.Load && name == f.FuzzFamily)
          for (const std::string& e : ImFamilyExtensions(f, true)) line += " " + e.substr(1);
      std::puts(line.c_str());
    }
    std::exit(0);
  }
  const std::vector<std::string> extensions = ImFuzzFamilyEntryExtensions(family ? family : "");
  if (extensions.empty()) {
    std::string names;
    for (const std::string& name : ImFuzzFamilies()) names += " " + name;
    std::fprintf(stderr, "TARVELLE_FUZZ_FAMILY must name one of:%s\n", names.c_str());
    std::exit(2);
  }
  for (const std::string& e : extensions) gNames.push_back("input" + e);
  return 0;
}

// Loads the input under name with the fuzzing limits, keeping only the rows
// a 64-row thumbnail samples when sampled (as a scan does) or the whole
// picture (as a view does). False when the metafile reader refused the data.
bool LoadInput(TImageIO& io, std::span<const uint8_t> data, const std::string& name, bool sampled) {
  io.Limits = gLimits;
  io.SampledRows = sampled ? 64 : 0;
  try {
    io.LoadFromMemory(data, name);
  } catch (const TImOpenError&) {
    // Data in memory has nothing to open.
    std::abort();
  } catch (const TImMetafileError&) {
    // "Metafile is not valid" is the metafile reader's answer to bad data.
    return false;
  }
  // Any other exception escapes and counts as a finding: readers turn bad
  // data into Aborting, so a std::bad_alloc or std::length_error here means
  // a size taken from the file was trusted.
  return true;
}

// What a scan and a view do with the result, also after a failed load (a
// view shows a partly decoded image): stretch it to a thumbnail and convert
// that to 24 bits, which reads pixels and palette alike. The thumbnail's
// rows, empty when there is no picture.
std::vector<uint8_t> Thumbnail(TImageIO& io) {
  std::vector<uint8_t> out;
  TImBitmap* bmp = io.Bitmap();
  if (!bmp || bmp->Width() <= 0 || bmp->Height() <= 0) return out;
  TImageProc proc;
  proc.AutoUndo = false;
  proc.SetAttachedBitmap(bmp);
  proc.Resample(64, 64, rfNone);
  bmp->SetPixelFormat(im24bgr);
  for (int y = 0; y < bmp->Height(); ++y) {
    const uint8_t* row = bmp->Scanline(y);
    if (row) out.insert(out.end(), row, row + 3 * bmp->Width());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  for (const std::string& name : gNames) {
    TImageIO scan;
    if (!LoadInput(scan, input, name, true)) continue;
    const std::vector<uint8_t> sampled = Thumbnail(scan);
    if (!scan.RowsSampled()) continue;
    // A reader that kept only the sampled rows must give the thumbnail of the
    // whole picture, and the same verdict on the data.
    TImageIO view;
    if (!LoadInput(view, input, name, false)) std::abort();
    // The whole picture may be more than the budget allows.
    if (view.LoadStatus() == TImLoadStatus::TooLarge) continue;
    if (view.Aborting != scan.Aborting || Thumbnail(view) != sampled) std::abort();
  }
  return 0;
}
