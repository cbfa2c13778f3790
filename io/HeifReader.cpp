// HEIF reader on libheif (HEVC images through libde265): the primary image
// of the file, with the container's rotation, mirroring and clean-aperture
// crop applied by the library as the format requires (the Exif orientation
// is informative only and is not applied on top), alpha from the alpha
// auxiliary image, and 10- and 12-bit images reduced to 8 bits by the
// library's own conversion.
#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "io/ExifResolution.h"
#include "io/ImageIO.h"
#include "io/RasterSink.h"

namespace {

// The library's plugin registry is set up once for the whole process and
// kept (never torn down while another thread may still decode).
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

// Owns the context, the primary image handle, the decoding options and the
// decoded image.
class THeifDecoder {
 public:
  THeifDecoder() {
    InitLibrary();
    ctx_ = heif_context_alloc();
    options_ = heif_decoding_options_alloc();
  }
  ~THeifDecoder() {
    if (image_) heif_image_release(image_);
    if (handle_) heif_image_handle_release(handle_);
    if (options_) heif_decoding_options_free(options_);
    if (ctx_) heif_context_free(ctx_);
  }
  THeifDecoder(const THeifDecoder&) = delete;
  THeifDecoder& operator=(const THeifDecoder&) = delete;

  // Parses the boxes (no pixels yet) and finds the primary image. The data
  // must outlive the decoder.
  bool Open(std::span<const uint8_t> data) {
    if (!ctx_ || !options_ || data.empty()) return false;
    // The library refuses sides beyond the pixel cap while it parses;
    // the area is checked by the caller before anything is decoded.
    heif_context_set_maximum_image_size_limit(ctx_, static_cast<int>(std::min<int64_t>(ImActiveMaxPixels(), INT_MAX)));
    // Tiles are decoded on the calling thread: scans already decode one
    // file per core.
    heif_context_set_max_decoding_threads(ctx_, 0);
    if (heif_context_read_from_memory_without_copy(ctx_, data.data(), data.size(), nullptr).code != heif_error_Ok)
      return false;
    return heif_context_get_primary_image_handle(ctx_, &handle_).code == heif_error_Ok && handle_;
  }

  // A derived image (a grid of tiles, an overlay) gets its canvas size from
  // its own descriptor, and a coded image its size from its parameter sets;
  // the library allocates what those say, not what the spatial extent
  // property (the size the caller checks) says. The format requires them to
  // agree, up to the padding of coded images to whole coding blocks, so
  // from here on no side may exceed the property's by more than one block.
  // False when a square of that side is beyond the pixel cap.
  bool LimitDecodedSize() {
    constexpr int64_t kCodingBlock = 64;
    const int64_t side =
        std::max(heif_image_handle_get_ispe_width(handle_), heif_image_handle_get_ispe_height(handle_)) + kCodingBlock;
    if (!ImSizeAllowed(side, side)) return false;
    heif_context_set_maximum_image_size_limit(ctx_, static_cast<int>(side));
    return true;
  }

  // Size after the container's transformations.
  int Width() const { return heif_image_handle_get_width(handle_); }
  int Height() const { return heif_image_handle_get_height(handle_); }
  bool HasAlpha() const { return heif_image_handle_has_alpha_channel(handle_) != 0; }
  int LumaBits() const { return heif_image_handle_get_luma_bits_per_pixel(handle_); }

  // The resolution of the primary image's first Exif block, if it gives one.
  bool ExifResolution(TExifResolution& res) const {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle_, "Exif", &id, 1) != 1) return false;
    const size_t size = heif_image_handle_get_metadata_size(handle_, id);
    // Resolution tags sit in the first directory; a large block is not read.
    if (size == 0 || size > (size_t(1) << 20)) return false;
    std::vector<uint8_t> block(size);
    return heif_image_handle_get_metadata(handle_, id, block.data()).code == heif_error_Ok &&
           ReadExifResolution(block, res);
  }

  // Decodes to interleaved 8-bit RGB or RGBA; nullptr on failure.
  const uint8_t* Decode(bool alpha, int& stride, int& width, int& height) {
    options_->ignore_transformations = 0;
    options_->convert_hdr_to_8bit = 1;
    const heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    if (heif_decode_image(handle_, &image_, heif_colorspace_RGB, chroma, options_).code != heif_error_Ok || !image_)
      return nullptr;
    width = heif_image_get_width(image_, heif_channel_interleaved);
    height = heif_image_get_height(image_, heif_channel_interleaved);
    if (heif_image_get_bits_per_pixel_range(image_, heif_channel_interleaved) != 8) return nullptr;
    return heif_image_get_plane_readonly(image_, heif_channel_interleaved, &stride);
  }

 private:
  heif_context* ctx_ = nullptr;
  heif_image_handle* handle_ = nullptr;
  heif_decoding_options* options_ = nullptr;
  heif_image* image_ = nullptr;
};

void ReadHeif(TImStream& stream, TImBitmap& bitmap, TIOParams& p, TLoadProgress& progress,
              std::unique_ptr<TImMask>& mask) {
  const std::span<const uint8_t> data = stream.Rest();
  THeifDecoder decoder;
  if (!decoder.Open(data)) {
    // The file type box comes first: its type is at bytes 4 to 7.
    static constexpr uint8_t kFileType[4] = {'f', 't', 'y', 'p'};
    progress.Fail(ImMagicFailure(stream.Bytes(stream.Position() + 4, 4), kFileType));
    return;
  }
  const int64_t w = decoder.Width(), h = decoder.Height();
  const bool alpha = decoder.HasAlpha();
  const int bits = std::clamp(decoder.LumaBits(), 1, 16);
  TRasterSink sink(bitmap, mask, progress);
  if (!decoder.LimitDecodedSize()) {
    progress.Fail(TImLoadStatus::TooLarge);
    return;
  }
  // The library holds the decoded planes (at most three full ones and the
  // alpha plane) and the interleaved picture it converts them to.
  const int64_t sampleBytes = bits > 8 ? 2 : 1, samples = alpha ? 4 : 3;
  if (!sink.Begin(w, h, alpha, sampleBytes * samples * 2)) return;
  p.Width = static_cast<int32_t>(w);
  p.Height = static_cast<int32_t>(h);
  p.BitsPerSample = bits;
  p.SamplesPerPixel = alpha ? 4 : 3;
  TExifResolution res{ImDefaultDpiX, ImDefaultDpiY};
  decoder.ExifResolution(res);
  p.SetDpiX(res.DpiX);
  p.SetDpiY(res.DpiY);
  p.FreeColorMap();
  int stride = 0, dw = 0, dh = 0;
  const uint8_t* rows = decoder.Decode(alpha, stride, dw, dh);
  // The decoded size must be the one announced and allocated.
  if (!rows || dw != w || dh != h || stride < dw * (alpha ? 4 : 3)) {
    progress.Abort();
    return;
  }
  sink.PutRows(rows, static_cast<size_t>(stride), 0, dh, alpha ? TRasterLayout::RGBA : TRasterLayout::RGB);
}

}  // namespace

void TImageIO::LoadFromFileHeif(const std::string& fileName) {
  TLoadOptions options;
  options.FileType = ioHEIF;
  RunFormatLoad(fileName, options, [this](TImStream& stream, TLoadProgress& progress, std::unique_ptr<TImMask>& mask) {
    ReadHeif(stream, *Bitmap(), Params(), progress, mask);
  });
}
