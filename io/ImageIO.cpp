#include "io/ImageIO.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <mutex>

#include "image/ImAttachedView.h"
#include "image/ImageProc.h"
#include "io/FormatRegistry.h"

int32_t ImDefaultDpiX = 300;
int32_t ImDefaultDpiY = 300;

namespace {

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// One entry per family of the format registry, in its order, with every
// extension the loader reads under it.
std::vector<TImFileFormatInfo> BuildFileFormats() {
  std::vector<TImFileFormatInfo> formats;
  for (const TImFormatFamily& f : ImFormatFamilies()) {
    std::string extensions;
    for (const std::string& e : ImFamilyExtensions(f, true))
      extensions += (extensions.empty() ? "" : ";") + AsciiUpper(e.substr(1));
    formats.push_back({f.FileType, f.FormatName, extensions, f.Load != nullptr});
  }
  return formats;
}

}  // namespace

const std::vector<TImFileFormatInfo>& FileFormats() {
  static const std::vector<TImFileFormatInfo> formats = BuildFileFormats();
  return formats;
}

const TImFileFormatInfo* FindFileFormat(const std::string& extension) {
  const std::string want = AsciiLower(extension);
  for (const auto& f : FileFormats()) {
    const std::string list = AsciiLower(f.Extensions);
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      if (list.compare(start, end - start, want) == 0 && end - start == want.size()) return &f;
      start = end + 1;
    }
  }
  return nullptr;
}

std::string ImExtractFileExt(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return AsciiLower(fileName.substr(dot));
}

// ---------------------------------------------------------------- TIOParams

TIOParams::TIOParams(TImageIO* owner) : Owner(owner) { SetDefaultParams(); }

void TIOParams::SetDefaultParams() {
  static_cast<TBmpParams&>(*this) = TBmpParams{};
  static_cast<TGifParams&>(*this) = TGifParams{};
  static_cast<TIcoParams&>(*this) = TIcoParams{};
  static_cast<TJpegParams&>(*this) = TJpegParams{};
  static_cast<TPcxParams&>(*this) = TPcxParams{};
  static_cast<TPngParams&>(*this) = TPngParams{};
  static_cast<TTgaParams&>(*this) = TTgaParams{};
  static_cast<TTiffParams&>(*this) = TTiffParams{};
  BitsPerSample = 8;
  SamplesPerPixel = 3;
  Width = Height = 0;
  DpiX = DpiY = 0;
  FileType = 0;
  NativePixelFormat = false;
  FileName.clear();
  FreeColorMap();
  ResetInfo();
}

void TIOParams::ResetInfo() {
  EXIF_XResolution = EXIF_YResolution = 0;
  JpegMarkers.clear();
  PxmComments.clear();
  GifComments.clear();
}

void TIOParams::SetDpiX(int32_t v) {
  DpiX = v;
  EXIF_XResolution = v;
}

void TIOParams::SetDpiY(int32_t v) {
  DpiY = v;
  EXIF_YResolution = v;
}

void TIOParams::SetColorMap(const TImRGB* entries, int count) {
  FreeColorMap();
  if (!entries || count <= 0) return;
  ColorMap.assign(entries, entries + count);
  ColorMapCount = count;
}

void TIOParams::FreeColorMap() {
  ColorMap.clear();
  ColorMapCount = 0;
}

// ---------------------------------------------------------------- TImageIO

const char* ImLoadStatusText(TImLoadStatus status) {
  switch (status) {
    case TImLoadStatus::Ok: return "";
    case TImLoadStatus::NotThisFormat: return "another format";
    case TImLoadStatus::Corrupt: return "corrupt data";
    case TImLoadStatus::Truncated: return "cut-off file";
    case TImLoadStatus::Unsupported: return "unsupported format";
    case TImLoadStatus::TooLarge: return "too large to read";
    case TImLoadStatus::CannotOpen: return "cannot be opened";
  }
  return "corrupt data";
}

TImageIO::TImageIO() : params_(this) {
  own_ = std::make_unique<TImBitmap>();
  target_ = own_.get();
}

TImageIO::~TImageIO() { ReleaseBudget(); }

void TImageIO::ReleaseBudget() {
  if (budgetHeld_ > 0 && heldFrom_) heldFrom_->Release(budgetHeld_);
  budgetHeld_ = 0;
  heldFrom_.reset();
}

void TImageIO::BeginLoad() {
  if (loadDepth_++ > 0) return;
  ReleaseBudget();
  status_ = TImLoadStatus::Ok;
  rowsSampled_ = false;
  heldFrom_ = Limits.Budget;
  scope_ = std::make_unique<TImLoadScope>(Limits, budgetHeld_);
}

void TImageIO::EndLoad() {
  if (--loadDepth_ > 0) return;
  if (scope_ && scope_->TooLarge()) status_ = TImLoadStatus::TooLarge;
  scope_.reset();
  if (!HoldBudget) ReleaseBudget();
  // The one place where the status and Aborting are made to agree.
  if (status_ == TImLoadStatus::TooLarge) Aborting = true;
  else if (Aborting && status_ == TImLoadStatus::Ok) status_ = TImLoadStatus::Corrupt;
}

namespace {

// A mapped file that shrinks while it is read (another program truncates or
// rewrites it) would end the process with SIGBUS on the first page past its
// new end. The pages of the mappings in use are registered here; the handler
// puts zero pages in place of a missing page inside one of them, so that the
// reader sees the missing bytes as zeros (damaged data, which it handles)
// instead of the process dying. Faults elsewhere go to the default action.
constexpr int kMappingSlots = 64;
struct TMappingSlot {
  std::atomic<uintptr_t> Start{0};
  std::atomic<size_t> Length{0};
};
TMappingSlot gMappings[kMappingSlots];
struct sigaction gPreviousBusAction;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (TMappingSlot& slot : gMappings) {
    const uintptr_t start = slot.Start.load(std::memory_order_acquire);
    const size_t length = slot.Length.load(std::memory_order_acquire);
    if (start == 0 || address < start || address - start >= length) continue;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* at = reinterpret_cast<void*>(address & ~(page - 1));
    if (::mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) return;
    break;
  }
  if (gPreviousBusAction.sa_flags & SA_SIGINFO) {
    if (gPreviousBusAction.sa_sigaction) return gPreviousBusAction.sa_sigaction(signal, info, context);
  } else if (gPreviousBusAction.sa_handler != SIG_DFL && gPreviousBusAction.sa_handler != SIG_IGN) {
    return gPreviousBusAction.sa_handler(signal);
  }
  // The default action: the fault repeats on return and ends the process.
  ::signal(SIGBUS, SIG_DFL);
}

void InstallBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnBusError;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigaction(SIGBUS, &sa, &gPreviousBusAction);
  });
}

// Registers a mapping; false when every slot is taken (the caller reads the
// file into memory instead).
int RegisterMapping(const void* start, size_t length) {
  // A free slot's length is 0, so that the handler matches nothing in it
  // until the length is set.
  for (int i = 0; i < kMappingSlots; ++i) {
    uintptr_t expected = 0;
    if (gMappings[i].Start.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(start),
                                                   std::memory_order_acq_rel)) {
      gMappings[i].Length.store(length, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void UnregisterMapping(int slot) {
  if (slot < 0) return;
  gMappings[slot].Length.store(0, std::memory_order_release);
  gMappings[slot].Start.store(0, std::memory_order_release);
}

}  // namespace

TImFileBytes::TImFileBytes(const std::string& fileName) {
  const std::string message = "Cannot open file " + fileName;
  // Non-blocking, so that a pipe or device put where a file was cannot
  // stall the open; anything but a regular file is refused before a byte is
  // read (a pipe would block, a device such as /dev/zero never ends).
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw TImOpenError(message);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw TImOpenError(message);
  }
  if (st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > SIZE_MAX) {
      ::close(fd);
      throw TImOpenError(message);
    }
    size_ = static_cast<size_t>(st.st_size);
    map_ = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    if (map_ == MAP_FAILED) {
      map_ = nullptr;
      size_ = 0;
      ::close(fd);
      throw TImOpenError(message);
    }
    InstallBusHandler();
    slot_ = RegisterMapping(map_, size_);
    if (slot_ < 0) {
      // Every guarded slot is in use: the file is copied instead.
      ::munmap(map_, size_);
      map_ = nullptr;
      try {
        copy_.resize(size_);
        size_t done = 0;
        while (done < size_) {
          const ssize_t n = ::pread(fd, copy_.data() + done, size_ - done, static_cast<off_t>(done));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
        copy_.resize(done);
      } catch (const std::bad_alloc&) {
        ::close(fd);
        throw TImOpenError(message);
      }
      size_ = copy_.size();
      data_ = copy_.data();
    } else {
      data_ = static_cast<const uint8_t*>(map_);
    }
  }
  // The mapping stays valid after the descriptor is closed.
  ::close(fd);
}

TImFileBytes::~TImFileBytes() {
  if (!map_) return;
  UnregisterMapping(slot_);
  ::munmap(map_, size_);
}

void TImageIO::LoadFromMemory(std::span<const uint8_t> data, const std::string& fileName) {
  const std::span<const uint8_t>* saved = memory_;
  memory_ = &data;
  try {
    LoadFromFile(fileName);
  } catch (...) {
    memory_ = saved;
    throw;
  }
  memory_ = saved;
}

void TImageIO::SetAttachedView(TImAttachedView* view) {
  view_ = view;
  if (view) {
    own_.reset();
    target_ = view->ViewBitmap();
  } else {
    own_ = std::make_unique<TImBitmap>();
    target_ = own_.get();
  }
}

void TImageIO::SetAttachedBitmap(TImBitmap* bitmap) {
  view_ = nullptr;
  if (bitmap) {
    own_.reset();
    target_ = bitmap;
  } else {
    own_ = std::make_unique<TImBitmap>();
    target_ = own_.get();
  }
}

TColor TImageIO::Background() { return view_ ? view_->ViewBackground() : ownBackground_; }

void TImageIO::SetBackground(TColor c) {
  if (!view_) ownBackground_ = c;
}

std::vector<uint8_t> TImageIO::ReadWholeFile(const std::string& fileName) {
  const std::string message = "Cannot open file " + fileName;
  // Non-blocking, so that a pipe or device put where a file was cannot
  // stall the open; anything but a regular file is refused before a byte is
  // read (a pipe would block, a device such as /dev/zero never ends).
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw TImOpenError(message);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw TImOpenError(message);
  }
  std::vector<uint8_t> data;
  try {
    data.reserve(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
    uint8_t buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        throw TImOpenError(message);
      }
      if (n == 0) break;
      data.insert(data.end(), buf, buf + n);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    throw TImOpenError(message);
  }
  ::close(fd);
  return data;
}

void TImageIO::LoadFromFile(const std::string& fileName) {
  if (!target_) return;
  TLoadBounds bounds(*this);
  if (fileName.empty()) {
    Aborting = true;
    DoFinishWork();
    return;
  }
  const std::string ext = ImExtractFileExt(fileName);
  if (AsciiLower(fileName.substr(0, 7)) == "http://") {
    // Loading from web addresses is not supported.
    Aborting = true;
    DoFinishWork();
    return;
  }
  if (const TImFormatFamily* family = ImFindFamilyByExtension(ext); family && family->Load)
    return family->Load(*this, fileName);
  if (ext == ".avi") {
    // Video frames are not supported.
    status_ = TImLoadStatus::Unsupported;
    Aborting = true;
    DoFinishWork();
    return;
  }

  // Format-list fallback. Every format with a reader is dispatched above,
  // so only entries without a read operation and unknown extensions get here.
  params_.FileName.clear();
  params_.FileType = 0;
  params_.ResetInfo();
  const TImFileFormatInfo* info = FindFileFormat(ext.empty() ? ext : ext.substr(1));
  (void)info;
  status_ = TImLoadStatus::Unsupported;
  Aborting = true;
  DoFinishWork();
}

void TImageIO::RunFormatLoad(const std::string& fileName, const TLoadOptions& options,
                             const TReaderBody& body) {
  Aborting = true;
  if (!target_) {
    DoFinishWork();
    return;
  }
  TLoadBounds bounds(*this);
  params_.ResetInfo();
  std::unique_ptr<TImFileBytes> file;
  std::span<const uint8_t> data;
  try {
    if (memory_) data = *memory_;
    else {
      file = std::make_unique<TImFileBytes>(fileName);
      data = file->Data();
    }
  } catch (...) {
    status_ = TImLoadStatus::CannotOpen;
    DoFinishWork();
    throw;
  }
  Aborting = false;
  TLoadProgress progress;
  progress.Event = &OnProgress;
  progress.Sender = this;
  progress.Aborting = &Aborting;
  progress.Status = &status_;
  target_->RemoveAlphaChannel();
  try {
    TImStream stream(data);
    std::unique_ptr<TImMask> mask;
    try {
      body(stream, progress, mask);
      // A failure the reader did not name, met after a read past the end of
      // the data: the file breaks off.
      if (Aborting && status_ == TImLoadStatus::Ok && stream.Failed()) status_ = TImLoadStatus::Truncated;
      if (mask) {
        // The mask becomes the alpha channel; its own bytes are then free
        // for what follows (readers count the alpha channel in what they
        // expect the load to take).
        if (TImBitmap* alpha = target_->AlphaChannel()) alpha->CopyFromMask(mask.get());
        const int64_t maskBytes = mask->RowLen * mask->Height;
        mask.reset();
        TImLoadScope::RefundActive(maskBytes);
      }
    } catch (const TImTooLargeError&) {
      // Refused by the decode budget: no picture, and no partial one.
      target_->FreeImage();
      mask.reset();
      Aborting = true;
    }
    if (options.DefaultDpi) ApplyDefaultDpi();
    if (options.AdjustDpiStep && AutoAdjustDPI) AdjustDpi();
    params_.FileName = fileName;
    params_.FileType = options.FileType;
    if (view_ && options.ViewResolution) view_->SetViewResolution(params_.DpiX, params_.DpiY);
    UpdateAttached();
  } catch (...) {
    DoFinishWork();
    throw;
  }
  DoFinishWork();
}

void TImageIO::ApplyDefaultDpi() {
  if (params_.DpiX < 2) params_.SetDpiX(ImDefaultDpiX);
  if (params_.DpiY < 2) params_.SetDpiY(ImDefaultDpiY);
}

void TImageIO::AdjustDpi() {
  TIOParams& p = params_;
  if (p.DpiX == p.DpiY || p.DpiX <= 0 || p.DpiY <= 0 || !target_) return;
  if (p.Height < p.Width) {
    p.Height = static_cast<int32_t>(static_cast<long double>(p.Height) / p.DpiY * p.DpiX);
    p.SetDpiY(p.DpiX);
  } else {
    p.Width = static_cast<int32_t>(static_cast<long double>(p.Width) / p.DpiX * p.DpiY);
    p.SetDpiX(p.DpiY);
  }
  if (target_->Width() == 0 || target_->Height() == 0) return;
  TImageProc proc;
  proc.AutoUndo = false;
  proc.SetAttachedBitmap(target_);
  if (FilteredAdjustDPI) {
    target_->SetPixelFormat(im24bgr);
    proc.Resample(p.Width, p.Height, rfFastLinear);
  } else {
    proc.Resample(p.Width, p.Height, rfNone);
  }
}

void TImageIO::UpdateAttached() {
  if (!view_) return;
  view_->ViewUpdate();
  view_->ViewImageChange();
}

void TImageIO::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}
