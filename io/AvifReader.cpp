// AVIF reader on libavif (AV1 through the decoder libavif picks): the
// primary image, or the first frame of an image sequence, with alpha, and
// 10- and 12-bit images reduced to 8 bits by the library's own YUV to RGB
// conversion. libavif reports the rotation (irot) and mirror (imir)
// properties without applying them, so they are applied here, rotation
// first, as the format requires for display.
#include <avif/avif.h>

#include <algorithm>
#include <vector>

#include "io/ExifResolution.h"
#include "io/ImageIO.h"
#include "io/RasterSink.h"

namespace {

// Owns the decoder and the RGB pixels converted from its image.
class TAvifDecoder {
 public:
  TAvifDecoder() { decoder_ = avifDecoderCreate(); }
  ~TAvifDecoder() {
    if (decoder_) avifDecoderDestroy(decoder_);
  }
  TAvifDecoder(const TAvifDecoder&) = delete;
  TAvifDecoder& operator=(const TAvifDecoder&) = delete;

  // Parses the container (no pixels yet). The data must outlive the decoder.
  bool Open(std::span<const uint8_t> data) {
    if (!decoder_ || data.empty()) return false;
    // Limits set here rather than taken from the library's defaults: the
    // pixel cap for the image, each side no longer than the cap, and the
    // frames of a sequence (only the first is decoded).
    decoder_->imageSizeLimit = static_cast<uint32_t>(std::min<int64_t>(ImActiveMaxPixels(), AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
    decoder_->imageDimensionLimit = static_cast<uint32_t>(std::min<int64_t>(ImActiveMaxPixels(), 65535));
    decoder_->imageCountLimit = AVIF_DEFAULT_IMAGE_COUNT_LIMIT;
    decoder_->maxThreads = 1;
    decoder_->ignoreExif = AVIF_FALSE;  // for the resolution
    decoder_->ignoreXMP = AVIF_TRUE;
    // Files from cameras and phones often lack a property the strict
    // reading demands (pixel information, a clean aperture in range); their
    // pixels decode all the same.
    decoder_->strictFlags = AVIF_STRICT_DISABLED;
    return avifDecoderSetIOMemory(decoder_, data.data(), data.size()) == AVIF_RESULT_OK &&
           avifDecoderParse(decoder_) == AVIF_RESULT_OK && decoder_->image;
  }

  const avifImage& Image() const { return *decoder_->image; }
  bool HasAlpha() const { return decoder_->alphaPresent != 0; }

  // Decodes the first image and converts it to 8-bit RGB or RGBA rows;
  // false on failure, and when the frame is not of the size the container
  // announced (nothing is allocated for it then).
  bool Decode(bool alpha, uint32_t width, uint32_t height, std::vector<uint8_t>& rows, uint32_t& rowBytes) {
    // No frame the decoder meets may be larger than the announced image
    // (grid tiles are smaller), whatever its sequence header claims.
    decoder_->imageSizeLimit =
        static_cast<uint32_t>(std::min<uint64_t>(decoder_->imageSizeLimit, uint64_t(width) * height));
    if (avifDecoderNextImage(decoder_) != AVIF_RESULT_OK || decoder_->image->width != width ||
        decoder_->image->height != height)
      return false;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder_->image);
    rgb.depth = 8;
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.alphaPremultiplied = AVIF_FALSE;
    rgb.rowBytes = rgb.width * (alpha ? 4 : 3);
    rows.assign(static_cast<size_t>(rgb.rowBytes) * rgb.height, 0);
    rgb.pixels = rows.data();
    rowBytes = rgb.rowBytes;
    return avifImageYUVToRGB(decoder_->image, &rgb) == AVIF_RESULT_OK;
  }

 private:
  avifDecoder* decoder_ = nullptr;
};

// Turns a w x h picture of `channels` bytes per pixel anti-clockwise by
// 90 degrees `quarters` times; w and h become the new size.
void Rotate(std::vector<uint8_t>& px, int& w, int& h, int channels, int quarters) {
  for (int q = 0; q < quarters; ++q) {
    std::vector<uint8_t> out(px.size());
    // New picture h x w: its (x, y) shows the old (w - 1 - y, x).
    for (int y = 0; y < w; ++y)
      for (int x = 0; x < h; ++x)
        std::copy_n(&px[(static_cast<size_t>(x) * w + (w - 1 - y)) * channels], channels,
                    &out[(static_cast<size_t>(y) * h + x) * channels]);
    px.swap(out);
    std::swap(w, h);
  }
}

// Mirror mode 0 exchanges top and bottom, 1 left and right.
void Mirror(std::vector<uint8_t>& px, int w, int h, int channels, int mode) {
  const size_t row = static_cast<size_t>(w) * channels;
  if (mode == 0) {
    for (int y = 0; y < h / 2; ++y) std::swap_ranges(&px[y * row], &px[y * row] + row, &px[(h - 1 - y) * row]);
    return;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x)
      std::swap_ranges(&px[y * row + static_cast<size_t>(x) * channels],
                       &px[y * row + static_cast<size_t>(x) * channels] + channels,
                       &px[y * row + static_cast<size_t>(w - 1 - x) * channels]);
}

void ReadAvif(TImStream& stream, TImBitmap& bitmap, TIOParams& p, TLoadProgress& progress,
              std::unique_ptr<TImMask>& mask) {
  const std::span<const uint8_t> data = stream.Rest();
  TAvifDecoder decoder;
  if (!decoder.Open(data)) {
    // The file type box comes first: its type is at bytes 4 to 7.
    static constexpr uint8_t kFileType[4] = {'f', 't', 'y', 'p'};
    progress.Fail(ImMagicFailure(stream.Bytes(stream.Position() + 4, 4), kFileType));
    return;
  }
  // What the container announces; the decoded frame is checked against it.
  const avifImage& image = decoder.Image();
  const uint32_t announcedW = image.width, announcedH = image.height;
  const bool alpha = decoder.HasAlpha();
  const bool turned = (image.transformFlags & AVIF_TRANSFORM_IROT) && (image.irot.angle & 1);
  const int64_t w = turned ? image.height : image.width;
  const int64_t h = turned ? image.width : image.height;
  const bool gray = image.yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
  const int samples = (gray ? 1 : 3) + (alpha ? 1 : 0);
  const int bits = static_cast<int>(std::clamp<uint32_t>(image.depth, 1, 16));
  TRasterSink sink(bitmap, mask, progress);
  // The library holds the decoded planes (at most 4:4:4, and alpha); the
  // reader converts them to 8-bit rows of its own, and a rotation makes a
  // turned copy of those rows.
  const int64_t sampleBytes = bits > 8 ? 2 : 1, outBytes = alpha ? 4 : 3;
  const bool rotated = (image.transformFlags & AVIF_TRANSFORM_IROT) && (image.irot.angle & 3);
  if (!sink.Begin(w, h, alpha, sampleBytes * (3 + (alpha ? 1 : 0)) + outBytes * (rotated ? 2 : 1))) return;
  p.Width = static_cast<int32_t>(w);
  p.Height = static_cast<int32_t>(h);
  p.BitsPerSample = bits;
  p.SamplesPerPixel = samples;
  TExifResolution res{ImDefaultDpiX, ImDefaultDpiY};
  if (image.exif.data) ReadExifResolution({image.exif.data, image.exif.size}, res);
  p.SetDpiX(res.DpiX);
  p.SetDpiY(res.DpiY);
  p.FreeColorMap();
  std::vector<uint8_t> rows;
  uint32_t rowBytes = 0;
  const int channels = alpha ? 4 : 3;
  if (!decoder.Decode(alpha, announcedW, announcedH, rows, rowBytes)) {
    progress.Abort();
    return;
  }
  int dw = static_cast<int>(decoder.Image().width), dh = static_cast<int>(decoder.Image().height);
  if (decoder.Image().transformFlags & AVIF_TRANSFORM_IROT) {
    Rotate(rows, dw, dh, channels, decoder.Image().irot.angle & 3);
    rowBytes = static_cast<uint32_t>(dw * channels);
  }
  if (decoder.Image().transformFlags & AVIF_TRANSFORM_IMIR)
    Mirror(rows, dw, dh, channels, decoder.Image().imir.mode & 1);
  if (dw != w || dh != h) {
    progress.Abort();
    return;
  }
  sink.PutRows(rows.data(), rowBytes, 0, dh, alpha ? TRasterLayout::RGBA : TRasterLayout::RGB);
}

}  // namespace

void TImageIO::LoadFromFileAvif(const std::string& fileName) {
  TLoadOptions options;
  options.FileType = ioAVIF;
  RunFormatLoad(fileName, options, [this](TImStream& stream, TLoadProgress& progress, std::unique_ptr<TImMask>& mask) {
    ReadAvif(stream, *Bitmap(), Params(), progress, mask);
  });
}
