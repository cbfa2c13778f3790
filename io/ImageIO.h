#pragma once
// TImageIO: loads one image file into a TImBitmap, choosing the reader by the
// file name's extension, and describes what it read in a TIOParams.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/ImBitmap.h"
#include "io/ImStream.h"
#include "io/IOParams.h"
#include "io/LoadLimits.h"
#include "io/RowTarget.h"

class TImAttachedView;

// The open error: "Cannot open file %s".
class TImOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The metafile error: "Metafile is not valid".
class TImMetafileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the last load ended. Readers signal a failure by setting Aborting,
// and may name its kind (TLoadProgress::Fail); a failure they do not name is
// Truncated when the reader ran past the end of its data and Corrupt
// otherwise. The loader maps the status back to Aborting (TooLarge sets it)
// in one place, at the end of the load. A metafile refused with its error
// leaves Aborting clear, as that error's callers expect; the status still
// names the kind.
enum class TImLoadStatus {
  Ok,
  NotThisFormat,  // the data is not of the format the name calls for
  Corrupt,        // the reader gave up on the data
  Truncated,      // the data breaks off
  Unsupported,    // a format or variant without a reader
  TooLarge,       // the picture alone would take more than the decode budget
                  // (or has more pixels than the pixel cap)
  CannotOpen,     // the file could not be opened, or is not a regular file
};

// The reason a load with this status gave no picture, as the unreadable
// lists and `tarvelle-cli info` name it ("" for Ok).
const char* ImLoadStatusText(TImLoadStatus status);

// The read-only bytes of an open regular file: a shared mapping (the pages
// are read as the reader touches them, so memory does not grow with the
// file's size), empty for an empty file. Bytes lost to a file that shrinks
// while mapped read as zeros.
class TImFileBytes {
 public:
  // Throws TImOpenError when the file cannot be opened or is not a regular
  // file (pipes, devices and folders are never read).
  explicit TImFileBytes(const std::string& fileName);
  ~TImFileBytes();
  TImFileBytes(const TImFileBytes&) = delete;
  TImFileBytes& operator=(const TImFileBytes&) = delete;
  std::span<const uint8_t> Data() const { return {data_, size_}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* map_ = nullptr;
  int slot_ = -1;
  std::vector<uint8_t> copy_;
};

using TIOProgressEvent = std::function<void(void* sender, int percent)>;
using TIONotifyEvent = std::function<void(void* sender)>;

// Handed by a loader to its reader: progress reporting and the stop signal.
struct TLoadProgress {
  const TIOProgressEvent* Event = nullptr;  // may be unassigned
  void* Sender = nullptr;
  int64_t Val = 0;         // units done so far, for readers that count across calls
  double PerUnit = 0;      // 100 / total units, set by the reader
  bool* Aborting = nullptr;
  TImLoadStatus* Status = nullptr;  // where the kind of a failure goes; may be unassigned

  bool Assigned() const { return Event && *Event; }
  // Reports Trunc(units x PerUnit) when a handler is assigned.
  void Report(int64_t units) const {
    if (Assigned()) (*Event)(Sender, static_cast<int>(static_cast<double>(units) * PerUnit));
  }
  bool IsAborting() const { return Aborting && *Aborting; }
  void Abort() const { if (Aborting) *Aborting = true; }
  // Aborts and names the kind of failure; the first kind named stands. Ok
  // names nothing: the loader then tells Truncated from Corrupt itself.
  void Fail(TImLoadStatus kind) const {
    if (Status && *Status == TImLoadStatus::Ok) *Status = kind;
    Abort();
  }
};

// The kind of failure of data that must start with magic: NotThisFormat when
// the bytes differ from it, Truncated when the data stops inside it, Ok (no
// kind) when the magic is whole and the fault lies further on.
inline TImLoadStatus ImMagicFailure(std::span<const uint8_t> data, std::span<const uint8_t> magic) {
  const size_t n = std::min(data.size(), magic.size());
  if (!std::equal(magic.begin(), magic.begin() + static_cast<std::ptrdiff_t>(n), data.begin()))
    return TImLoadStatus::NotThisFormat;
  return n < magic.size() ? TImLoadStatus::Truncated : TImLoadStatus::Ok;
}

// Library-wide default resolutions, applied when a file gives none.
extern int32_t ImDefaultDpiX;
extern int32_t ImDefaultDpiY;

// One entry of the process-wide format list.
struct TImFileFormatInfo {
  int32_t FileType = 0;
  std::string FullName;
  std::string Extensions;  // upper case, ";"-separated
  bool HasRead = false;
};
const std::vector<TImFileFormatInfo>& FileFormats();
// Looks an extension (without its dot) up in FileFormats, case-insensitively.
const TImFileFormatInfo* FindFileFormat(const std::string& extension);

// Lower-cased extension of a file name, dot included ("" when none).
std::string ImExtractFileExt(const std::string& fileName);

class TImageIO {
 public:
  TImageIO();
  virtual ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  // Loads by extension; the outcome is read from Aborting, Params and the
  // target. Throws TImOpenError when the file cannot be opened.
  virtual void LoadFromFile(const std::string& fileName);
  // Loads data held in memory with the reader the name's extension calls
  // for, exactly as LoadFromFile reads a file of that name and content (the
  // name is recorded in Params as it would be).
  void LoadFromMemory(std::span<const uint8_t> data, const std::string& fileName);

  void LoadFromFileJpeg(const std::string& fileName);
  void LoadFromFilePng(const std::string& fileName);
  void LoadFromFileBmp(const std::string& fileName);
  void LoadFromFileIco(const std::string& fileName);
  void LoadFromFileCur(const std::string& fileName);
  void LoadFromFilePxm(const std::string& fileName);
  void LoadFromFileWbmp(const std::string& fileName);
  void LoadFromFileGif(const std::string& fileName);
  void LoadFromFileTiff(const std::string& fileName);
  void LoadFromFilePcx(const std::string& fileName);
  void LoadFromFileTga(const std::string& fileName);
  void LoadFromFileJp2(const std::string& fileName);
  void LoadFromFileJ2k(const std::string& fileName);
  void LoadFromFileWebp(const std::string& fileName);
  void LoadFromFileHeif(const std::string& fileName);
  void LoadFromFileAvif(const std::string& fileName);
  void LoadFromFileJxl(const std::string& fileName);
  // Plays a metafile into the target; -1 sizes come from the file.
  void ImportMetafile(const std::string& fileName, int width, int height, bool withAlpha);

  // The view whose buffer loads go into; nullptr gives the component its own buffer.
  void SetAttachedView(TImAttachedView* view);
  TImAttachedView* AttachedView() const { return view_; }
  // Loads into a buffer the caller owns (nullptr returns to an own buffer).
  void SetAttachedBitmap(TImBitmap* bitmap);
  TImBitmap* Bitmap() { return target_; }

  TIOParams& Params() { return params_; }
  TColor Background();
  void SetBackground(TColor c);

  bool Aborting = false;
  // How the last load ended (see TImLoadStatus).
  TImLoadStatus LoadStatus() const { return status_; }
  // The pixel cap, metafile drawing budget and decode budget of the loads.
  TImLoadLimits Limits;
  // Keep the share of the decode budget a load took after it ends, until
  // ReleaseBudget or the next load: for a caller that goes on working on the
  // full-size picture (a scan stretches it to a thumbnail). Otherwise the
  // share is given back when the load ends.
  bool HoldBudget = false;
  void ReleaseBudget();
  // For a caller that only wants the picture stretched to SampledRows rows
  // by the nearest-pixel copy (a scan's thumbnail): the readers that decode
  // row by row then keep only the rows that stretch reads (TImRowTarget), so
  // that a load holds width x SampledRows pixels instead of the whole
  // picture, and RowsSampled tells that the target holds those rows. 0 keeps
  // every row. Not applied while AutoAdjustDPI is set, which resamples the
  // whole picture after the read.
  int SampledRows = 0;
  bool RowsSampled() const { return rowsSampled_; }
  // The row target for the reader of the load in progress.
  TImRowTarget RowTarget() { return TImRowTarget(*target_, AutoAdjustDPI ? 0 : SampledRows, &rowsSampled_); }
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool NativePixelFormat() const { return params_.NativePixelFormat; }
  void SetNativePixelFormat(bool v) { params_.NativePixelFormat = v; }
  TIOProgressEvent OnProgress;
  TIONotifyEvent OnFinishWork;

  // Options of the shared per-format load sequence.
  struct TLoadOptions {
    int32_t FileType = 0;
    bool AdjustDpiStep = true;    // step 14 (all but WBMP)
    bool ViewResolution = true;   // step 16 (all but PNM and WBMP)
    bool DefaultDpi = true;       // step 11
  };
  // Reader body: gets the whole file as a bounded stream and may hand back an
  // 8-bit alpha mask for the loader to copy into the alpha channel.
  using TReaderBody = std::function<void(TImStream& stream, TLoadProgress& progress,
                                         std::unique_ptr<TImMask>& alphaMask)>;
  // The shared per-format load sequence: reset, open, read, default dpi,
  // alpha, AdjustDpi, FileName/FileType, view resolution, update, finish.
  void RunFormatLoad(const std::string& fileName, const TLoadOptions& options, const TReaderBody& body);

  // Internal steps, public for the readers that run their own sequence.
  void ApplyDefaultDpi();
  void AdjustDpi();
  void UpdateAttached();
  virtual void DoFinishWork();
  // Reads the whole file; throws TImOpenError when it cannot be opened or
  // is not a regular file (pipes, devices and folders are never read).
  static std::vector<uint8_t> ReadWholeFile(const std::string& fileName);

 protected:
  // A load's bounds: the outermost one installs the limits and the budget
  // gate for the calling thread and, when it ends, sets the status.
  void BeginLoad();
  void EndLoad();
  class TLoadBounds {
   public:
    explicit TLoadBounds(TImageIO& io) : io_(io) { io_.BeginLoad(); }
    ~TLoadBounds() { io_.EndLoad(); }
    TLoadBounds(const TLoadBounds&) = delete;
    TLoadBounds& operator=(const TLoadBounds&) = delete;

   private:
    TImageIO& io_;
  };
  // Runs fn with the bytes of the file (or of the memory given to
  // LoadFromMemory); throws TImOpenError when the file cannot be opened.
  void WithFileBytes(const std::string& fileName, const std::function<void(std::span<const uint8_t>)>& fn);

 private:
  TImLoadStatus status_ = TImLoadStatus::Ok;
  int loadDepth_ = 0;
  std::unique_ptr<TImLoadScope> scope_;
  int64_t budgetHeld_ = 0;
  bool rowsSampled_ = false;
  std::shared_ptr<TImDecodeBudget> heldFrom_;
  // The data LoadFromMemory hands to the readers in place of the file's.
  const std::span<const uint8_t>* memory_ = nullptr;

  TImAttachedView* view_ = nullptr;
  TImBitmap* target_ = nullptr;
  std::unique_ptr<TImBitmap> own_;
  TColor ownBackground_ = clBtnFace;
  TIOParams params_;
};
