/*
 * Decodes a JPEG straight into a nearest-pixel thumbnail without ever holding the full-size image.
 * The span overload finds the JPEG start, reads the header and starts the decoder at full size,
 * then streams rows through TSampleSink. The sink lends its row buffer only for source rows the
 * thumbnail samples, reports how many rows to skip until the next one, and copies the sampled
 * columns into each thumbnail row mapped to the finished row. The result is Done only after a
 * complete read with no warnings.
 */
#include "io/JpegThumbnail.h"

#include <cstring>
#include <vector>

#include "image/ImBitmap.h"
#include "image/ImResample.h"
#include "io/ImageIO.h"
#include "io/JpegDecoder.h"
#include "io/JpegReader.h"

namespace {

// Takes the rows the stretch samples and drops the others undecoded.
class TSampleSink : public TJpegRowSink {
 public:
  // cols_ and rows_ give, for each thumbnail column and row, the source index it samples; row_
  // holds one decoded source row at 3 bytes per pixel.
  TSampleSink(TImBitmap& thumb, int srcW, int srcH, const std::atomic<bool>* cancel)
      : thumb_(thumb), cols_(ImNearestIndices(srcW, thumb.Width())), rows_(ImNearestIndices(srcH, thumb.Height())),
        row_(static_cast<size_t>(srcW) * 3), cancel_(cancel) {}

  uint8_t* RowBuffer(int y) override {
    // rows_ never decreases; skip the thumbnail rows already filled.
    while (next_ < rows_.size() && rows_[next_] < y) ++next_;
    // A null buffer marks row y as unwanted. With rows_ {0,0,5}, row 0 gets row_, and rows 1 to 4
    // get null.
    return next_ < rows_.size() && rows_[next_] == y ? row_.data() : nullptr;
  }

  int SkipCount(int y) override {
    // This is the distance to the next sampled row: at y=2 with rows_[next_]=5, three rows are
    // skipped. Once every thumbnail row is filled, everything that remains is skippable.
    return next_ < rows_.size() ? rows_[next_] - y : static_cast<int>(0x7FFFFFFF);
  }

  bool RowDone(int y) override {
    // A source row sampled by several thumbnail rows (when enlarging) fills each of them, and
    // next_ advances once per copy.
    for (; next_ < rows_.size() && rows_[next_] == y; ++next_) {
      uint8_t* d = thumb_.Scanline(static_cast<int>(next_));
      if (!d) return false;
      for (size_t i = 0; i < cols_.size(); ++i) std::memcpy(d + 3 * i, row_.data() + 3 * static_cast<size_t>(cols_[i]), 3);
    }
    // A cancel makes RowDone return false, so the caller's ReadRows or Complete check fails and
    // the result stays not Done.
    return !(cancel_ && cancel_->load(std::memory_order_relaxed));
  }

  // Every thumbnail row was filled.
  bool Complete() const { return next_ == rows_.size(); }

 private:
  TImBitmap& thumb_;
  std::vector<int> cols_, rows_;
  std::vector<uint8_t> row_;
  size_t next_ = 0;
  const std::atomic<bool>* cancel_;
};

}  // namespace

TJpegThumbnailResult ReadJpegThumbnail(const std::string& fileName, int width, int height, TImBitmap& thumb,
                                       const std::atomic<bool>* cancel) {
  // Bad sizes are rejected before the file is opened.
  if (width <= 0 || height <= 0) return {};
  const TImFileBytes bytes(fileName);
  return ReadJpegThumbnail(bytes.Data(), width, height, thumb, cancel);
}

TJpegThumbnailResult ReadJpegThumbnail(std::span<const uint8_t> data, int width, int height, TImBitmap& thumb,
                                       const std::atomic<bool>* cancel) {
  TJpegThumbnailResult result;
  if (width <= 0 || height <= 0) return result;
  TImStream stream(data);
  const int64_t start = FindJpegStart(stream);
  // A negative start means no JPEG start was found in the bytes.
  if (start < 0 || !stream.Seek(start)) return result;
  bool aborting = false;
  TJpegDecoder dec(stream, nullptr, &aborting);
  if (!dec.ReadHeader()) return result;
  // The loader's defaults: the accurate integer transform at full size.
  TJpegStartOptions options;
  options.DctMethod = 0;
  options.ScaleDenominator = 1;
  if (!dec.Start(options) || aborting) return result;
  const int w = dec.OutputWidth(), h = dec.OutputHeight();
  if (w <= 0 || h <= 0) return result;
  thumb.Allocate(width, height, im24bgr);
  // Allocate can leave thumb at another size, so the size is checked before the sink writes
  // scanlines.
  if (thumb.Width() != width || thumb.Height() != height) return result;
  TSampleSink sink(thumb, w, h, cancel);
  // Each condition means rows are missing or the decoder failed, so thumb may be partly filled.
  if (!dec.ReadRows(sink) || aborting || dec.RowsRead() < h || !sink.Complete()) return result;
  if (dec.WarningCount() > 0) return result;
  dec.Finish();
  result.Done = true;
  // Width and Height report the full image size, not the thumbnail's.
  result.Width = w;
  result.Height = h;
  return result;
}
