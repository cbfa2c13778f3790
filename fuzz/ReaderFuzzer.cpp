// The libFuzzer target of the readers. The input is written to a file whose
// extension picks the reader (the loader chooses by extension only) and loaded
// through TImageIO::LoadFromFile, exactly as a scan loads a file (and, for
// the readers that keep only a thumbnail's rows for a scan, again whole as a
// view does, which must give the same thumbnail). The fuzz
// family to load as comes from TARVELLE_FUZZ_FAMILY; its extensions from the
// format registry, one per entry point (".ico" and ".cur" for icons).
// TARVELLE_FUZZ_FAMILY=list prints every family with the extensions its
// readers load, one family a line, and exits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/ImageProc.h"
#include "io/FormatRegistry.h"
#include "io/ImStream.h"
#include "io/ImageIO.h"
#include "io/MetafilePlayer.h"

namespace {

std::string gFolder;
std::vector<std::string> gFiles;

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

void RemoveScratch() {
  for (const std::string& f : gFiles) ::unlink(f.c_str());
  if (!gFolder.empty()) ::rmdir(gFolder.c_str());
}

// A private folder for the input files: in memory when /dev/shm exists, so
// that writing each input costs next to nothing.
void MakeScratch(const std::vector<std::string>& extensions) {
  struct stat st {};
  std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "";
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  }
  std::string templ = base + "/tarvelle-fuzz-XXXXXX";
  if (!::mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  gFolder = templ;
  for (const std::string& e : extensions) gFiles.push_back(gFolder + "/input" + e);
  std::atexit(RemoveScratch);
}

void WriteInput(const std::string& file, const uint8_t* data, size_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("open");
    std::abort();
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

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
  MakeScratch(extensions);
  return 0;
}

// Loads file with the fuzzing limits, keeping only the rows a 64-row
// thumbnail samples when sampled (as a scan does) or the whole picture (as a
// view does). False when the metafile reader refused the data.
bool LoadInput(TImageIO& io, const std::string& file, bool sampled) {
  io.Limits = gLimits;
  io.SampledRows = sampled ? 64 : 0;
  try {
    io.LoadFromFile(file);
  } catch (const TImOpenError&) {
    // The file was just written: it must open.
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
  for (const std::string& file : gFiles) {
    WriteInput(file, data, size);
    TImageIO scan;
    if (!LoadInput(scan, file, true)) continue;
    const std::vector<uint8_t> sampled = Thumbnail(scan);
    if (!scan.RowsSampled()) continue;
    // A reader that kept only the sampled rows must give the thumbnail of the
    // whole picture, and the same verdict on the data.
    TImageIO view;
    if (!LoadInput(view, file, false)) std::abort();
    // The whole picture may be more than the budget allows.
    if (view.LoadStatus() == TImLoadStatus::TooLarge) continue;
    if (view.Aborting != scan.Aborting || Thumbnail(view) != sampled) std::abort();
  }
  return 0;
}
