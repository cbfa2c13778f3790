#pragma once
// Strict matching: the pair rule of the strict mode and the prints it works on.
//
// The standard mode pairs two thumbnails when their mean absolute gray
// difference is small. Dark, flat and low-contrast pictures differ little in
// gray level whatever they show, so that rule pairs them with each other; and
// a copy turned on its side, mirrored or stored in black and white differs a
// lot in gray level from its original. The strict mode adds a structural
// check that looks at the shapes instead:
//
//  - each thumbnail is reduced to 16 x 16 block means (4 x 4 pixels each),
//    which smooths away noise, recompression and the small shifts of a crop;
//  - the block means lose their mean and are scaled to unit length, so a
//    uniform change of brightness or contrast leaves them as they were;
//  - the structure of a pair is the correlation of the two (the dot product
//    of the scaled block means), from -1 to 1.
//
// A pair matches in an orientation when the head's thumbnail, turned that
// way, and the other thumbnail
//  - pass the gray threshold of the standard mode and correlate at least
//    kStructureWithGray, or
//  - correlate at least kStructureAlone, whatever their gray difference (a
//    brightened, gray or black-and-white copy);
// and in both cases their detail agrees at least kDetailLimit
// (StrictDetailAgreement): unrelated pictures of one kind (fog over a
// horizon, a nebula on black) share a coarse layout that correlates highly,
// while what lies inside its cells differs.
// The orientations are tried in the order of TOrientation; the first that
// matches is the one recorded. Two thumbnails without any shape (all block
// means within kFlatSpread of their mean) pass the structural check with each
// other, so that blank pictures still pair by gray level; a flat thumbnail
// never matches one with shape.
//
// Black-and-white thumbnails take part as gray 0 / 255 pictures.

#include <cstdint>
#include <vector>

#include "finder/GrayCompare.h"

class TImBitmap;

enum class TMatchMode { Standard, Strict };

// Name of a mode as the command line and the JSON output write it
// ("standard", "strict"); and its reverse, false for an unknown name.
const char* MatchModeName(TMatchMode mode);
bool FindMatchMode(const char* name, TMatchMode& mode);

// How a duplicate lies against the head of its group: the head turned this
// way looks like the duplicate. Rotations are clockwise; "mirrored" swaps
// left and right and comes before the rotation.
enum TOrientation : uint8_t {
  orUnchanged,
  orRotated90,
  orRotated180,
  orRotated270,
  orMirrored,
  orMirroredRotated90,
  orMirroredRotated180,  // upside down
  orMirroredRotated270,
};
inline constexpr int kOrientationCount = 8;

// "rotated 90°", "mirrored", ...; the empty text for orUnchanged.
const char* OrientationText(uint8_t orientation);

// Structural limits, chosen on the labelled benchmark (bench/QualityBench.cpp).
inline constexpr float kStructureWithGray = 0.87f;
inline constexpr float kStructureAlone = 0.92f;
// The detail check (StrictDetailAgreement): the least agreement of the
// detail inside the 2 x 2 and 4 x 4 cells of two shapes, and the length of
// a shape's detail (its shape having unit length) below which it has none.
inline constexpr float kDetailLimit = 0.80f;
inline constexpr double kNoDetailLength = 0.02;
// Spread (root mean square, in gray levels) of the block means below which a
// thumbnail counts as having no shape.
inline constexpr double kFlatSpread = 1.0;

inline constexpr int kShapeSide = 16;
inline constexpr int kShapeCells = kShapeSide * kShapeSide;

// What the strict mode keeps of one thumbnail.
struct TStrictPrint {
  // A 64 x 64 thumbnail in a pixel format the strict mode reads (24-bit
  // colour, 8-bit gray or palette, 1-bit); nothing else takes part.
  bool Valid = false;
  bool Flat = false;
  uint8_t Gray[kGrayPixels] = {};
  TGrayPrint Sums;
  // The 16 x 16 block means without their mean, scaled to unit length; all
  // zero when Flat.
  float Shape[kShapeCells] = {};
  // Means of Shape over 2 x 2 and 4 x 4 cells, and the length of what each
  // of those coarser copies leaves out (the bounds of StrictBounds).
  float Mid[64] = {};
  float Coarse[16] = {};
  float MidRest = 0.0f;
  float CoarseRest = 0.0f;
};

// Gray values of a 64 x 64 thumbnail into gray[4096], row-major: (21 R +
// 71 G + 8 B) / 100 for colour, the palette entry's for palette images, 0 or
// 255 for black-and-white. False, writing nothing, for any other bitmap.
bool MakeStrictGray(TImBitmap& bitmap, uint8_t* gray);
// The print of the thumbnail; Valid is false when MakeStrictGray refuses it.
void MakeStrictPrint(TImBitmap& bitmap, TStrictPrint& print);
// The print of gray values (a 64 x 64 plane), always Valid.
void MakeStrictPrintFromGray(const uint8_t* gray, TStrictPrint& print);
// The print of `print` turned by `orientation`: every part moved, not
// computed again. OrientStrictShape turns all but the gray values and their
// sums, OrientStrictGray only those; the two together make OrientStrictPrint.
void OrientStrictPrint(const TStrictPrint& print, int orientation, TStrictPrint& out);
void OrientStrictShape(const TStrictPrint& print, int orientation, TStrictPrint& out);
void OrientStrictGray(const TStrictPrint& print, int orientation, TStrictPrint& out);

// Correlation of two prints' shapes, the same value wherever it is computed.
float ShapeCorrelation(const TStrictPrint& a, const TStrictPrint& b);

// How far two shapes agree in their detail, from -1 to 1: the mean of the
// correlations of what each leaves out of its block means over 2 x 2 cells
// (TStrictPrint::Mid) and over 4 x 4 cells (Coarse). A coarse layout (a
// horizon, one bright cloud on black, a gradient) is shared by many pictures
// of one kind, so that unrelated ones correlate highly in shape; what tells
// them apart is what lies inside the cells of that layout, and a copy keeps
// it. A component in which either shape has no detail counts as agreeing.
float StrictDetailAgreement(const TStrictPrint& a, const TStrictPrint& b);

// The pair rule for one orientation: `head` is the head's print already
// turned, `other` the other thumbnail's. On a match returns true and sets
// similarity to the gray measure of the two thumbnails as the standard mode
// computes it (the head's turned gray values against the other's).
bool StrictPairMatches(const TStrictPrint& head, const TStrictPrint& other, int threshold, double& similarity);

// Cheap tests that rule a pair out in one orientation without changing any
// verdict of StrictPairMatches. structureLimit is kStructureWithGray when the
// gray threshold may still pass, kStructureAlone when it cannot.
bool StrictShapeMayReach(const TStrictPrint& head, const TStrictPrint& other, float structureLimit);

// The gray similarity of two gray planes as the standard measure computes it
// for two 64 x 64 thumbnails with those gray values.
double GraySimilarity(const uint8_t* a, const uint8_t* b);

// The first test of a pair in the fast engine: the coarse bound of
// StrictShapeMayReach for all eight orientations of a head at once, on the
// 4 x 4 block means stored as 16-bit integers so that one vector instruction
// multiplies and adds pairs of them. The integer products are exact, so
// every implementation gives the same bits; the rounding to integers moves
// the bound by less than 2e-4, which the margin of the test covers.
inline constexpr float kStrictKeyScale = 120000.0f;  // block means lie within 1/4: |value| <= 30000

// What the first test reads of the other print of a pair.
struct TStrictKey {
  int16_t Coarse[16] = {};  // TStrictPrint::Coarse * kStrictKeyScale, rounded
  float Rest = 0.0f;        // TStrictPrint::CoarseRest
  uint32_t Total = 0;       // gray total
  uint8_t Flat = 0;
};

// What it reads of the head: its coarse means in every orientation, laid
// out as the instructions take them (Turns[k / 2][2 o + k % 2] is mean k of
// the head turned by o), and the gray threshold's failing total gap.
struct alignas(32) TStrictHeadKeys {
  int16_t Turns[8][16] = {};
  float Rest = 0.0f;
  uint32_t Total = 0;
  uint8_t Flat = 0;
  int64_t FailMin = 0;
};

void MakeStrictKey(const TStrictPrint& print, TStrictKey& key);
void MakeStrictHeadKeys(const TStrictPrint& head, int threshold, TStrictHeadKeys& out);

// For keys[0 .. count): masks[p] gets bit o set whenever
// StrictShapeMayReach(head turned by o, other, limit) may hold, where limit
// is kStructureWithGray if the gap of the gray totals is below FailMin and
// kStructureAlone otherwise; all bits when both prints are flat, none when
// one of them is, and none where skip[p] is set. Bits may be set for
// orientations that then fail StrictShapeMayReach.
void StrictCoarseMasks(const TStrictHeadKeys& head, const TStrictKey* keys, const uint8_t* skip, int count,
                       uint8_t* masks);

// The 8 x 8 bound of StrictShapeMayReach in the same way, for the pairs the
// coarse bound leaves: one key per print, and one per turn of the head.
inline constexpr float kStrictMidScale = 60000.0f;  // 8 x 8 block means lie within 1/2
struct TStrictMidKey {
  int16_t Mid[64] = {};  // TStrictPrint::Mid * kStrictMidScale, rounded
  float Rest = 0.0f;     // TStrictPrint::MidRest
};
void MakeStrictMidKey(const TStrictPrint& print, TStrictMidKey& key);
// False only when StrictShapeMayReach(turned, other, limit) is false, for
// two prints with shape whose keys these are.
bool StrictMidMayReach(const TStrictMidKey& turned, const TStrictMidKey& other, float limit);

// Every implementation of StrictCoarseMasks this machine can run, plain C++
// first and the one StrictCoarseMasks uses last; they give the same bits.
struct TStrictMaskVariant {
  const char* Name;
  void (*Fn)(const TStrictHeadKeys& head, const TStrictKey* keys, const uint8_t* skip, int count, uint8_t* masks);
};
std::vector<TStrictMaskVariant> StrictMaskVariants();
