// WebP reader on libwebp: lossy and lossless still images with or without
// alpha, decoded incrementally so that progress and Aborting are seen while
// the rows arrive; an animation (libwebpdemux) gives its first frame as the
// animation decoder composes it onto the canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <vector>

#include "io/ExifResolution.h"
#include "io/ImageIO.h"
#include "io/RasterSink.h"

namespace {

// Input is handed to the incremental decoder in pieces of this size, so that
// Aborting is tested while a large file decodes.
constexpr size_t kChunkBytes = 64 * 1024;

// Owns the incremental decoder, its configuration and the output rows.
class TWebpDecoder {
 public:
  TWebpDecoder() { ok_ = WebPInitDecoderConfig(&config_) != 0; }
  ~TWebpDecoder() {
    if (idec_) WebPIDelete(idec_);
    WebPFreeDecBuffer(&config_.output);
  }
  TWebpDecoder(const TWebpDecoder&) = delete;
  TWebpDecoder& operator=(const TWebpDecoder&) = delete;

  // Decodes a still image into the sink, row band by row band. The rows a
  // truncated or corrupt file delivered stay; the rest are left as allocated.
  bool DecodeStill(std::span<const uint8_t> data, TRasterSink& sink, TLoadProgress& progress) {
    if (!ok_) return false;
    const int w = sink.Width(), h = sink.Height();
    const bool alpha = sink.HasAlpha();
    const size_t stride = static_cast<size_t>(w) * (alpha ? 4 : 3);
    rows_.assign(stride * static_cast<size_t>(h), 0);
    config_.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config_.output.is_external_memory = 1;
    config_.output.u.RGBA.rgba = rows_.data();
    config_.output.u.RGBA.stride = static_cast<int>(stride);
    config_.output.u.RGBA.size = rows_.size();
    config_.options.use_threads = 0;
    idec_ = WebPINewDecoder(&config_.output);
    if (!idec_) return false;
    const TRasterLayout layout = alpha ? TRasterLayout::BGRA : TRasterLayout::BGR;
    int done = 0;
    size_t fed = 0;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    while (status == VP8_STATUS_SUSPENDED && fed < data.size()) {
      const size_t n = std::min(kChunkBytes, data.size() - fed);
      status = WebPIAppend(idec_, data.data() + fed, n);
      fed += n;
      int lastY = 0;
      if (WebPIDecGetRGB(idec_, &lastY, nullptr, nullptr, nullptr) && lastY > done) {
        lastY = std::min(lastY, h);
        if (!sink.PutRows(rows_.data() + stride * static_cast<size_t>(done), stride, done, lastY - done, layout))
          return true;  // stopped; what arrived stays
        done = lastY;
      }
    }
    if (status != VP8_STATUS_OK || done != h) {
      // Data used up while the decoder still waits for more: a cut-off file.
      progress.Fail(status == VP8_STATUS_SUSPENDED ? TImLoadStatus::Truncated : TImLoadStatus::Ok);
      return true;
    }
    return true;
  }

 private:
  WebPDecoderConfig config_{};
  WebPIDecoder* idec_ = nullptr;
  std::vector<uint8_t> rows_;
  bool ok_ = false;
};

// Owns the demuxer and the animation decoder of an animated file.
class TWebpAnimation {
 public:
  explicit TWebpAnimation(std::span<const uint8_t> data) {
    WebPData d{data.data(), data.size()};
    demux_ = WebPDemux(&d);
    data_ = d;
  }
  ~TWebpAnimation() {
    if (anim_) WebPAnimDecoderDelete(anim_);
    if (demux_) WebPDemuxDelete(demux_);
  }
  TWebpAnimation(const TWebpAnimation&) = delete;
  TWebpAnimation& operator=(const TWebpAnimation&) = delete;

  // Canvas size from the container; 0 when it could not be parsed.
  uint32_t CanvasWidth() const { return demux_ ? WebPDemuxGetI(demux_, WEBP_FF_CANVAS_WIDTH) : 0; }
  uint32_t CanvasHeight() const { return demux_ ? WebPDemuxGetI(demux_, WEBP_FF_CANVAS_HEIGHT) : 0; }

  // The first frame composed onto the canvas, BGRA, canvas-sized; nullptr
  // when it cannot be decoded.
  const uint8_t* FirstFrame() {
    WebPAnimDecoderOptions options;
    if (!demux_ || !WebPAnimDecoderOptionsInit(&options)) return nullptr;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    anim_ = WebPAnimDecoderNew(&data_, &options);
    uint8_t* buf = nullptr;
    int timestamp = 0;
    if (!anim_ || !WebPAnimDecoderGetNext(anim_, &buf, &timestamp)) return nullptr;
    return buf;
  }

 private:
  WebPData data_{};
  WebPDemuxer* demux_ = nullptr;
  WebPAnimDecoder* anim_ = nullptr;
};

// The resolution of the file's Exif chunk, or the library default.
void SetResolution(std::span<const uint8_t> data, TIOParams& p) {
  TExifResolution res{ImDefaultDpiX, ImDefaultDpiY};
  WebPData d{data.data(), data.size()};
  if (WebPDemuxer* demux = WebPDemux(&d)) {
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
      TExifResolution found;
      if (ReadExifResolution({chunk.chunk.bytes, chunk.chunk.size}, found)) res = found;
      WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
  }
  p.SetDpiX(res.DpiX);
  p.SetDpiY(res.DpiY);
}

void ReadWebp(TImStream& stream, TImBitmap& bitmap, TIOParams& p, TLoadProgress& progress,
              std::unique_ptr<TImMask>& mask) {
  const std::span<const uint8_t> data = stream.Rest();
  WebPBitstreamFeatures features;
  if (const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features); status != VP8_STATUS_OK) {
    // The container is "RIFF", a length, "WEBP".
    static constexpr uint8_t kRiff[4] = {'R', 'I', 'F', 'F'}, kWebp[4] = {'W', 'E', 'B', 'P'};
    TImLoadStatus failure = ImMagicFailure(data, kRiff);
    if (failure == TImLoadStatus::Ok) failure = ImMagicFailure(stream.Bytes(stream.Position() + 8, 4), kWebp);
    if (failure == TImLoadStatus::Ok && status == VP8_STATUS_NOT_ENOUGH_DATA) failure = TImLoadStatus::Truncated;
    progress.Fail(failure);
    return;
  }
  TRasterSink sink(bitmap, mask, progress);
  if (features.has_animation) {
    TWebpAnimation anim(data);
    const int64_t w = anim.CanvasWidth(), h = anim.CanvasHeight();
    // Frames may leave parts of the canvas transparent: animations always
    // carry an alpha channel.
    // The animation decoder holds two BGRA canvases (the frame before and
    // the one being composed).
    if (!anim.CanvasWidth() || !sink.Begin(w, h, true, 8)) {
      progress.Abort();
      return;
    }
    p.Width = static_cast<int32_t>(w);
    p.Height = static_cast<int32_t>(h);
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 4;
    SetResolution(data, p);
    p.FreeColorMap();
    const uint8_t* frame = anim.FirstFrame();
    if (!frame) {
      progress.Abort();
      return;
    }
    sink.PutRows(frame, static_cast<size_t>(w) * 4, 0, static_cast<int>(h), TRasterLayout::BGRA);
    return;
  }
  const bool alpha = features.has_alpha != 0;
  // The still decoder writes the whole picture into rows of its own.
  if (!sink.Begin(features.width, features.height, alpha, alpha ? 4 : 3)) return;
  p.Width = features.width;
  p.Height = features.height;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = alpha ? 4 : 3;
  SetResolution(data, p);
  p.FreeColorMap();
  TWebpDecoder decoder;
  if (!decoder.DecodeStill(data, sink, progress)) progress.Abort();
}

}  // namespace

void TImageIO::LoadFromFileWebp(const std::string& fileName) {
  TLoadOptions options;
  options.FileType = ioWEBP;
  RunFormatLoad(fileName, options, [this](TImStream& stream, TLoadProgress& progress, std::unique_ptr<TImMask>& mask) {
    ReadWebp(stream, *Bitmap(), Params(), progress, mask);
  });
}
