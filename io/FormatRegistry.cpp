/*
 * Keeps one compile-time table of image file families and derives every extension, pattern and
 * name list from it on request. Each row pairs the file type a load records, an optional search
 * type, display and settings names, semicolon-separated extension lists and a reader function. A
 * static_assert pins the searchable rows to the front in TImageFileType order, so a type can index
 * the table directly. The lookups re-split the extension strings on each call and scan the rows in
 * table order.
 */
#include "io/FormatRegistry.h"

#include "io/ImageIO.h"

namespace {

// Only ASCII A to Z is lowered and other bytes pass through, so matching ignores case for ASCII
// letters only.
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The items of a ";"-separated list, each with a dot before it.
void AppendExtensions(const char* list, std::vector<std::string>& out) {
  // A null list reads as empty and yields nothing.
  const std::string s = list ? list : "";
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    // Empty items, from ";;" or a trailing ";", are skipped; "tif;tiff" yields ".tif" and ".tiff".
    if (end > start) out.push_back("." + s.substr(start, end - start));
    start = end + 1;
  }
}

// Adapts a TImageIO member reader to the plain TImFamilyLoad signature, so each row of the
// constexpr table can hold its reader as a function pointer.
template <void (TImageIO::*Member)(const std::string&)>
void Loader(TImageIO& io, const std::string& fileName) {
  (io.*Member)(fileName);
}

// Both metafile kinds play through one reader; the content decides the type.
void LoadMetafile(TImageIO& io, const std::string& fileName) { io.ImportMetafile(fileName, -1, -1, true); }

// clang-format off
constexpr TImFormatFamily kFamilies[] = {
  // code    search  format name                    options row name              value      short    fuzz     extensions (searched)        load only   reader
  {ioJPEG, itJPEG, "JPEG Bitmap",                "JPEG Bitmap",                "itJPEG", "jpeg", "jpeg", "jpg;jpeg;jpe",              "",        Loader<&TImageIO::LoadFromFileJpeg>, fmFastJpeg},
  {ioGIF,  itGIF,  "CompuServe Bitmap",          "Compuserve Bitmap",          "itGIF",  "gif",  "gif",  "gif",                       "",        Loader<&TImageIO::LoadFromFileGif>,  fmNone},
  {ioPNG,  itPNG,  "Portable Network Graphics",  "Portable Network Graphics",  "itPNG",  "png",  "png",  "png",                       "",        Loader<&TImageIO::LoadFromFilePng>,  fmNone},
  {ioTIFF, itTIF,  "TIFF Bitmap",                "TIFF Bitmap",                "itTIF",  "tiff", "tiff", "tif;tiff;fax;g3n;g3f",      "",        Loader<&TImageIO::LoadFromFileTiff>, fmNone},
  {ioJP2,  itJP2,  "JPEG2000",                   "JPEG2000 Files",             "itJP2",  "jp2",  "jp2",  "jp2",                       "",        Loader<&TImageIO::LoadFromFileJp2>,  fmNone},
  {ioJ2K,  itJ2K,  "JPEG2000 Code Stream",       "JPEG2000 Code Stream",       "itJ2K",  "j2k",  "jp2",  "j2k;jpc;j2c",               "",        Loader<&TImageIO::LoadFromFileJ2k>,  fmNone},
  // ".win" names Targa files too rarely to search for, but loads.
  {ioTGA,  itTGA,  "Targa Bitmap",               "Targa",                      "itTGA",  "tga",  "tga",  "tga;targa;vda;icb;vst;pix",  "win",     Loader<&TImageIO::LoadFromFileTga>,  fmNone},
  {ioPCX,  itPCX,  "PaintBrush",                 "Paintbrush",                 "itPCX",  "pcx",  "pcx",  "pcx",                       "",        Loader<&TImageIO::LoadFromFilePcx>,  fmNone},
  {ioBMP,  itBMP,  "Windows Bitmap",             "Windows Bitmap",             "itBMP",  "bmp",  "bmp",  "bmp;dib;rle",               "",        Loader<&TImageIO::LoadFromFileBmp>,  fmNone},
  {ioWMF,  itWMF,  "Windows Metafile",           "Windows Metafile",           "itWMF",  "wmf",  "wmf",  "wmf",                       "",        LoadMetafile,                        fmNone},
  {ioEMF,  itEMF,  "Enhanced Windows Metafile",  "Enhanced Windows Metafile",  "itEMF",  "emf",  "emf",  "emf",                       "",        LoadMetafile,                        fmNone},
  {ioICO,  itICO,  "Windows Icon",               "Windows Icon",               "itICO",  "ico",  "ico",  "ico",                       "",        Loader<&TImageIO::LoadFromFileIco>,  fmNone},
  {ioCUR,  itCUR,  "Windows Cursor",             "Windows Cursor",             "itCUR",  "cur",  "ico",  "cur",                       "",        Loader<&TImageIO::LoadFromFileCur>,  fmNone},
  {ioWBMP, itWBMP, "Wireless Bitmap",            "Wireless Bitmap",            "itWBMP", "wbmp", "wbmp", "wbmp",                      "",        Loader<&TImageIO::LoadFromFileWbmp>, fmNone},
  // The options row names the pixmap extensions only; graymaps and bitmaps
  // load when named but are not searched for.
  {ioPXM,  itPXM,  "Portable Pixmap, GrayMap, BitMap", "Portable Pixmap",      "itPXM",  "pxm",  "pnm",  "pxm;ppm",                   "pgm;pbm", Loader<&TImageIO::LoadFromFilePxm>,  fmNone},
  {ioWEBP, itWEBP, "WebP Image",                 "WebP Image",                 "itWEBP", "webp", "webp", "webp",                      "",        Loader<&TImageIO::LoadFromFileWebp>, fmDefaultOn},
  {ioHEIF, itHEIF, "HEIF Image",                 "HEIF Image",                 "itHEIF", "heif", "heif", "heic;heif;hif",             "",        Loader<&TImageIO::LoadFromFileHeif>, fmDefaultOn},
  {ioAVIF, itAVIF, "AV1 Image File",             "AVIF Image",                 "itAVIF", "avif", "avif", "avif",                      "",        Loader<&TImageIO::LoadFromFileAvif>, fmDefaultOn},
  {ioJXL,  itJXL,  "JPEG XL Image",              "JPEG XL Image",              "itJXL",  "jxl",  "jxl",  "jxl",                       "",        Loader<&TImageIO::LoadFromFileJxl>,  fmDefaultOn},
  // Known by name, without a reader: a load of these fails.
  {ioPS,   -1,     "PostScript Level 2",         "",                           "",       "",     "",     "ps;eps",                    "",        nullptr,                             fmNone},
  {ioPDF,  -1,     "Adobe PDF",                  "",                           "",       "",     "",     "pdf",                       "",        nullptr,                             fmNone},
};
// clang-format on

// The searchable rows come first, row i searching for type i: the settings'
// bits, the options rows and ImFamilyOf rely on it.
constexpr bool SearchOrderHolds() {
  int i = 0;
  for (const TImFormatFamily& f : kFamilies) {
    // Rows below kImageFileTypeCount must carry their own index as SearchType, and every later row
    // must carry -1. With 19 searchable types, rows 0 to 18 hold 0 to 18, and the PostScript and
    // PDF rows hold -1.
    if (f.SearchType != (i < kImageFileTypeCount ? i : -1)) return false;
    ++i;
  }
  return true;
}
// A row that is reordered, or a searchable row added in the wrong place, stops the build here.
static_assert(SearchOrderHolds(), "searchable families first, in TImageFileType order");

}  // namespace

std::span<const TImFormatFamily> ImFormatFamilies() { return kFamilies; }

const TImFormatFamily& ImFamilyOf(TImageFileType t) { return ImFormatFamilies()[t]; }

const TImFormatFamily* ImFindFamilyByExtension(const std::string& ext) {
  std::string want = AsciiLower(ext);
  // A bare extension gets its dot, so "JPG" becomes ".jpg". An empty string or a lone "." stays
  // shorter than two characters and returns nullptr.
  if (!want.empty() && want[0] != '.') want.insert(want.begin(), '.');
  if (want.size() < 2) return nullptr;
  // Load-only extensions are included, so ".win" finds the Targa row and ".pgm" the pixmap row;
  // the first row holding the extension is returned.
  for (const TImFormatFamily& f : ImFormatFamilies())
    for (const std::string& e : ImFamilyExtensions(f, true))
      if (e == want) return &f;
  return nullptr;
}

std::vector<std::string> ImFamilyExtensions(const TImFormatFamily& family, bool loadOnly) {
  std::vector<std::string> out;
  AppendExtensions(family.Extensions, out);
  if (loadOnly) AppendExtensions(family.LoadOnly, out);
  return out;
}

std::vector<std::string> ImFamilySearchPatterns(const TImFormatFamily& family) {
  std::vector<std::string> out;
  // Rows without a search type, such as PostScript and PDF, give no patterns, so their caption has
  // empty parentheses.
  if (!family.Searched()) return out;
  for (const std::string& e : ImFamilyExtensions(family)) out.push_back("*" + e);
  return out;
}

std::string ImFamilyCaption(const TImFormatFamily& family) {
  std::string patterns;
  // Patterns are joined by ";" with no separator before the first.
  for (const std::string& p : ImFamilySearchPatterns(family)) patterns += (patterns.empty() ? "" : ";") + p;
  return std::string(family.ListName) + " (" + patterns + ")";
}

std::vector<std::string> ImFuzzFamilies() {
  std::vector<std::string> out;
  for (const TImFormatFamily& f : ImFormatFamilies()) {
    // Rows without a reader are skipped, which also keeps their empty fuzz name out of the list.
    if (!f.Load) continue;
    bool seen = false;
    // A shared name keeps only its first position: "jp2" from the JP2 and J2K rows and "ico" from
    // the icon and cursor rows each appear once.
    for (const std::string& name : out) seen = seen || name == f.FuzzFamily;
    if (!seen) out.push_back(f.FuzzFamily);
  }
  return out;
}

std::vector<std::string> ImFuzzFamilyEntryExtensions(const std::string& fuzzFamily) {
  std::vector<std::string> out;
  for (const TImFormatFamily& f : ImFormatFamilies())
    if (f.Load && fuzzFamily == f.FuzzFamily) out.push_back(ImFamilyExtensions(f).front());
  return out;
}
