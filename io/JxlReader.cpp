// JPEG XL reader on libjxl: lossless, lossy and recompressed-JPEG files,
// bare code streams and the container, gray or colour, with alpha
// (un-premultiplied by the library), the first frame of an animation as the
// library composes it, and the orientation the header gives applied by the
// library. Samples of more than 8 bits are reduced by the library's own
// conversion to 8-bit output.
#include <jxl/decode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/ExifResolution.h"
#include "io/ImageIO.h"
#include "io/RasterSink.h"

namespace {

// libjxl has no size limit of its own: every allocation of one decode goes
// through this budget, so that a file whose header passes the size check
// cannot make the decoder take more than its picture could need.
struct TJxlBudget {
  size_t Limit = 0;
  size_t Used = 0;
};

// Each block carries its size in front of it, so that free can give it back.
constexpr size_t kBlockHeader = 16;

void* BudgetAlloc(void* opaque, size_t size) {
  auto* b = static_cast<TJxlBudget*>(opaque);
  if (size > b->Limit - std::min(b->Limit, b->Used) || size > SIZE_MAX - kBlockHeader) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(size + kBlockHeader));
  if (!block) return nullptr;
  *reinterpret_cast<size_t*>(block) = size;
  b->Used += size;
  return block + kBlockHeader;
}

void BudgetFree(void* opaque, void* address) {
  if (!address) return;
  auto* b = static_cast<TJxlBudget*>(opaque);
  uint8_t* block = static_cast<uint8_t*>(address) - kBlockHeader;
  b->Used -= std::min(b->Used, *reinterpret_cast<size_t*>(block));
  std::free(block);
}

// The budget before the header is known, and per pixel after: the decoder
// keeps a few planes of 32-bit floats per channel plus its output.
constexpr size_t kBaseBudget = size_t(64) << 20;
constexpr size_t kBudgetPerPixel = 80;

// Owns the decoder; the budget lives with it.
class TJxlDecoder {
 public:
  TJxlDecoder() {
    budget_.Limit = kBaseBudget;
    JxlMemoryManager manager{&budget_, BudgetAlloc, BudgetFree};
    dec_ = JxlDecoderCreate(&manager);
  }
  ~TJxlDecoder() {
    if (dec_) JxlDecoderDestroy(dec_);
  }
  TJxlDecoder(const TJxlDecoder&) = delete;
  TJxlDecoder& operator=(const TJxlDecoder&) = delete;

  JxlDecoder* Get() { return dec_; }
  void AllowPixels(int64_t pixels) { budget_.Limit = kBaseBudget + static_cast<size_t>(pixels) * kBudgetPerPixel; }

 private:
  TJxlBudget budget_;
  JxlDecoder* dec_ = nullptr;
};

// Collects the content of the container's Exif box (decompressed when it
// is stored compressed) through the library's box buffer, up to a bound.
class TExifBox {
 public:
  // At a box header: ends the Exif box being collected, starts on a new one.
  void OnBox(JxlDecoder* dec) {
    if (collecting_) Finish(dec);
    JxlBoxType type;
    if (done_ || JxlDecoderGetBoxType(dec, type, JXL_TRUE) != JXL_DEC_SUCCESS || std::memcmp(type, "Exif", 4) != 0)
      return;
    data_.assign(4096, 0);
    base_ = 0;
    collecting_ = JxlDecoderSetBoxBuffer(dec, data_.data(), data_.size()) == JXL_DEC_SUCCESS;
  }
  // The buffer is full: a larger one, or past the bound a scratch buffer
  // whose content is dropped.
  bool OnNeedMoreOutput(JxlDecoder* dec) {
    if (!collecting_) return false;
    const size_t remaining = JxlDecoderReleaseBoxBuffer(dec);
    if (tooLarge_) return JxlDecoderSetBoxBuffer(dec, data_.data(), data_.size()) == JXL_DEC_SUCCESS;
    base_ = data_.size() - remaining;
    if (data_.size() * 2 > kMaxExifBytes) {
      tooLarge_ = true;
      return JxlDecoderSetBoxBuffer(dec, data_.data(), data_.size()) == JXL_DEC_SUCCESS;
    }
    data_.resize(data_.size() * 2);
    return JxlDecoderSetBoxBuffer(dec, data_.data() + base_, data_.size() - base_) == JXL_DEC_SUCCESS;
  }
  void Finish(JxlDecoder* dec) {
    if (!collecting_) return;
    const size_t remaining = JxlDecoderReleaseBoxBuffer(dec);
    data_.resize(data_.size() - std::min(remaining, data_.size()));
    collecting_ = false;
    done_ = !tooLarge_;
  }
  bool Resolution(TExifResolution& res) const { return done_ && ReadExifResolution(data_, res); }

 private:
  static constexpr size_t kMaxExifBytes = size_t(1) << 20;
  std::vector<uint8_t> data_;
  size_t base_ = 0;
  bool collecting_ = false, done_ = false, tooLarge_ = false;
};

void ReadJxl(TImStream& stream, TImBitmap& bitmap, TIOParams& p, TLoadProgress& progress,
             std::unique_ptr<TImMask>& mask) {
  const std::span<const uint8_t> data = stream.Rest();
  const JxlSignature sig = JxlSignatureCheck(data.data(), data.size());
  if (sig != JXL_SIG_CODESTREAM && sig != JXL_SIG_CONTAINER) {
    progress.Fail(sig == JXL_SIG_NOT_ENOUGH_BYTES ? TImLoadStatus::Truncated : TImLoadStatus::NotThisFormat);
    return;
  }
  TJxlDecoder decoder;
  JxlDecoder* dec = decoder.Get();
  if (!dec ||
      JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_BOX | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS) {
    progress.Abort();
    return;
  }
  JxlDecoderCloseInput(dec);
  // Without brotli support compressed boxes stay compressed and are not read.
  JxlDecoderSetDecompressBoxes(dec, JXL_TRUE);
  TExifBox exif;

  TRasterSink sink(bitmap, mask, progress);
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  TRasterLayout layout = TRasterLayout::RGB;
  std::vector<uint8_t> rows;
  size_t stride = 0;
  bool started = false;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    if (status == JXL_DEC_BOX) {
      exif.OnBox(dec);
    } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
      if (!exif.OnNeedMoreOutput(dec)) break;
    } else if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) break;
      // Orientations 5 to 8 exchange the sides; the library applies them.
      const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
      const int64_t w = turned ? info.ysize : info.xsize;
      const int64_t h = turned ? info.xsize : info.ysize;
      const bool gray = info.num_color_channels == 1;
      const bool alpha = info.alpha_bits != 0;
      const int bits = static_cast<int>(std::clamp<uint32_t>(info.bits_per_sample, 1, 32));
      const int samples = (gray ? 1 : 3) + (alpha ? 1 : 0);
      // The library decodes into 32-bit float planes, one per sample, and
      // hands over 8-bit rows of the whole picture. The sizes are the
      // header's claim: nothing is computed from them before the sink has
      // checked them.
      if (!sink.Begin(w, h, alpha, samples * (4 + 1))) return;
      decoder.AllowPixels(w * h);
      p.Width = static_cast<int32_t>(w);
      p.Height = static_cast<int32_t>(h);
      p.BitsPerSample = bits;
      p.SamplesPerPixel = samples;
      p.SetDpiX(ImDefaultDpiX);
      p.SetDpiY(ImDefaultDpiY);
      p.FreeColorMap();
      format.num_channels = static_cast<uint32_t>(samples);
      layout = gray ? (alpha ? TRasterLayout::GrayAlpha : TRasterLayout::Gray)
                    : (alpha ? TRasterLayout::RGBA : TRasterLayout::RGB);
      stride = static_cast<size_t>(w) * samples;
      started = true;
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t size = 0;
      // The buffer the library asks for must be the picture announced.
      if (!started || JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS ||
          size != stride * static_cast<size_t>(sink.Height()))
        break;
      rows.assign(size, 0);
      if (JxlDecoderSetImageOutBuffer(dec, &format, rows.data(), rows.size()) != JXL_DEC_SUCCESS) break;
    } else if (status == JXL_DEC_FULL_IMAGE) {
      // The first frame (of an animation: as composed) is all that is read.
      if (rows.empty()) break;
      // The container's Exif box, when it came before the image, gives the
      // resolution.
      exif.Finish(dec);
      TExifResolution res;
      if (exif.Resolution(res)) {
        p.SetDpiX(res.DpiX);
        p.SetDpiY(res.DpiY);
      }
      sink.PutRows(rows.data(), stride, 0, sink.Height(), layout);
      return;
    } else {
      // An error, input that ends early, or a file that ends without a frame.
      break;
    }
  }
  progress.Abort();
}

}  // namespace

void TImageIO::LoadFromFileJxl(const std::string& fileName) {
  TLoadOptions options;
  options.FileType = ioJXL;
  RunFormatLoad(fileName, options, [this](TImStream& stream, TLoadProgress& progress, std::unique_ptr<TImMask>& mask) {
    ReadJxl(stream, *Bitmap(), Params(), progress, mask);
  });
}
