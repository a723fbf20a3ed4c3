#pragma once

// The one home of the pixel kernels. Every kernel family is a table of
// function pointers, filled with the plain C++ reference and then, entry by
// entry, with the kernels of each vector set the CPU has, widest last. The
// CPU is asked once, on the first call of Kernels(); callers call through the
// table and never ask which vector set runs. Every vector kernel gives the
// bytes of its reference (the same operations in the same order per
// sample); tests/common/Dsp_test.cpp checks each entry of each table on every vector set of
// the CPU against the reference. See common/src/dsp/README.md.
#include <cstddef>
#include <cstdint>

#include "common/dsp/Mapping.h"
#include "common/dsp/MeshRows.h"
#include "common/dsp/StepSearchPlan.h"

namespace view_synthesis::dsp {

// Vector sets, narrowest first. kPlain is the C++ reference.
enum class VectorSet { kPlain, kSse2, kAvx2, kAvx512 };
constexpr VectorSet kVectorSets[] = {VectorSet::kPlain, VectorSet::kSse2, VectorSet::kAvx2, VectorSet::kAvx512};
const char* NameOf(VectorSet set);
// Whether this CPU runs the set (kPlain and kSse2 always: SSE2 is the x86-64 baseline).
bool CpuHas(VectorSet set);

// Window filters of an 8-bit plane given by row tables (border samples
// repeated, source and target distinct), for target rows [firstRow, endRow).
using PlaneFilter = void (*)(const uint8_t* const* source, uint8_t* const* target, int width, int height,
                             int firstRow, int endRow);
// The 5 x 5 median at the even columns of rows 0, rowStep, 2 rowStep, ...:
// output rows j in [firstRow, endRow) are plane rows j x rowStep; the odd
// columns of the target are left as they are.
using EvenColumnFilter = void (*)(const uint8_t* const* source, uint8_t* const* target, int width, int height,
                                  int rowStep, int firstRow, int endRow);
struct WindowKernels {
  PlaneFilter median3x3;  // as cv::medianBlur with aperture 3
  PlaneFilter max3x3;     // as cv::dilate with the 3 x 3 square (the border never wins)
  PlaneFilter median5x5;  // as cv::medianBlur with aperture 5
  EvenColumnFilter median5x5EvenColumns;
};

// Scans along rows: the first column at or after x (x <= width) where the
// condition holds, or width.
using PairScan = int (*)(const uint8_t* a, const uint8_t* b, int x, int width);  // a[x] != b[x]
using RowScan = int (*)(const uint8_t* row, int x, int width);
using ValueScan = int (*)(const uint8_t* row, int x, int width, uint8_t value);
struct ScanKernels {
  PairScan nextDifference;
  RowScan nextNonZero;
  RowScan nextZero;
  ValueScan nextOther;  // row[x] != value
};

// Splitting and joining of sample rows.
struct SplitKernels {
  // even[k] = row[2k] and, when odd is not null, odd[k] = row[2k + 1], k < count.
  void (*evenColumns)(const uint8_t* row, int count, uint8_t* even, uint8_t* odd);
  // out[2k] = out[2k + 1] = row[k], k < count.
  void (*doubleSamples)(const uint8_t* row, int count, uint8_t* out);
  // out[4x ... 4x + 3] = y[x], u[x], v[x], 0, x < count.
  void (*interleavePixels)(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count, uint8_t* out);
  // Two rows of interleaved pixels (three bytes each, `width` pixels) into
  // their Y rows and the 4:2:0 U and V samples: (a + b + c + d + 2) >> 2 of
  // each 2 x 2 block, width / 2 of them.
  void (*splitRowPair420)(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                          uint8_t* u, uint8_t* v);
};

// Per-sample rules along rows.
struct RowFilterKernels {
  // out := in, then for every window of eight samples s0 .. s7 starting at
  // x = 0 .. width - 8: when |s0 - s2| < T, |s5 - s7| < T and |s1 - s6| > T,
  // out[x + 3] and out[x + 4] each become whichever of s2 and s5 is nearer to
  // their own sample, s2 on a tie; every test reads in, out never aliases in.
  void (*sharpenDepthEdges)(const uint8_t* in, uint8_t* out, int width, int threshold);
  // out[x] = mask[x] != 0 ? row[x] : fill.
  void (*selectMasked)(const uint8_t* mask, const uint8_t* row, uint8_t fill, uint8_t* out, int width);
  // upper[2x] = a[x] and, when lower is not null, lower[2x] = (a[x] + b[x] + 1) >> 1, x < count;
  // the odd columns keep their samples; the rows hold targetWidth samples.
  void (*spreadAverage)(const uint8_t* a, const uint8_t* b, int count, int targetWidth, uint8_t* upper,
                        uint8_t* lower);
  // out[x] = row[x] at even x; out[x + 1] = (row[x] + row[x + 2] + 1) >> 1 for
  // even x + 2 < width, else row[x]: a row of width samples.
  void (*fillOddAverage)(const uint8_t* row, int width, uint8_t* out);
  // The blend of five rows around a step of the guide row g, columns < count:
  // where above[x] < g[x] (below[x] < g[x]) the centre and the two rows above
  // (below) blend towards each other (see CIYuv::SmoothAtDepthEdges).
  void (*blendDown)(const uint8_t* above, const uint8_t* g, const uint8_t* below, uint8_t* const rows[5],
                    int count);
  // The same along row p, columns 2 ... end - 1, guide g of guideWidth samples.
  void (*blendAlong)(const uint8_t* g, int guideWidth, uint8_t* p, int end);
};

// The depth step search (DepthStepSearch): its first pass bounds the nearest
// sample the search can meet at every pixel, then only the pixels where that
// bound is more than the threshold nearer are searched offset by offset.
struct StepSearchKernels {
  // target[i] = max(target[i], source[i]), i < count.
  void (*maxInto)(uint8_t* target, const uint8_t* source, int count);
  // The doubling passes of the window maxima over entries [0, used) of a row
  // padded with zeros (at least `length` + 64 of them past used): after them
  // entry i holds the maximum of `span` entries from i; returns that span,
  // the largest power of two with 2 span > length. Entries from used on are
  // work space.
  int (*windowPasses)(uint8_t* maxima, size_t used, int length);
  // marks[x] = mark where the search hides pixel x, else 0, for x in
  // [begin, end); the bound at x is max(first[x], second[x]); with a mask
  // only where maskRow[x] is not 0 (elsewhere 0).
  using MarkRow = void (*)(const StepSearchPlan& plan, const uint8_t* depthRow, int width, uint8_t mark,
                           uint8_t* marks, const uint8_t* maskRow, const uint8_t* first, const uint8_t* second,
                           int begin, int end);
  MarkRow markRow;
};

// The homography row mappings (Mapping.h).
struct MappingKernels {
  // The forward warp's coding of the source pixels x in [first, end) of row
  // y (levels[x] their depth levels) into a H-row target: columns[x] and
  // rows[x] as CodeSample gives them from p0 / p2 and p1 / p2.
  using ForwardRow = void (*)(const HomographyTable& table, const uint8_t* levels, int first, int end, int y,
                              int height, int* columns, int* rows);
  ForwardRow forwardRow;
  // The texture warp's source positions of the W pixels of target row y in a
  // W x H texture, as MapBackwardPixel gives them (where sourceRow is -1 the
  // column and fraction are not defined).
  using BackwardRow = void (*)(const HomographyTable& table, const uint8_t* levels, int width, int height, int y,
                               int* sourceRow, int* sourceColumn, double* fraction);
  BackwardRow backwardRow;
  // The same only at the pixels x where mask[x] is not 0 (the others not
  // written); packed, when not null, are the texture's packed rows, whose
  // samples at the positions found may be requested from memory ahead.
  using BackwardMasked = void (*)(const HomographyTable& table, const uint8_t* levels, const uint8_t* mask, int width,
                                  int height, int y, int* sourceRow, int* sourceColumn, double* fraction,
                                  const uint8_t* const* packed);
  BackwardMasked backwardMasked;
  // The stretch test (kStretchLow) at both ends a, b of a stretch of row y.
  bool (*stretchInside)(const double* h, int a, int b, double y, double innerColumns, double innerRows);
};

// The texture warp's fetch (Mapping.h): holes (edges, positions outside) get
// the neutral colour and coverage 0, the other pixels the three planes
// interpolated along the row and coverage 255.
struct FetchKernels {
  void (*fetchRow)(const FetchRow& row);
  // The same only where mask[x] is not 0; the other pixels are left as they are.
  void (*fetchMasked)(const FetchRow& row, const uint8_t* mask);
};

// The enhanced synthesis' mesh warp and texture fetch along rows that land on
// their own row (MeshRows.h).
struct MeshKernels {
  // Every landing of the row (MeshLanding) and its columns (MeshColumns).
  void (*landRow)(const MeshLandingRow& row);
  // Every sample of the row at its rounded position (MeshSampleWrite) and
  // every segment to its right neighbour (MeshSegmentWrites), the nearer
  // depth winning (so in any order).
  void (*drawRow)(const MeshRow& row);
  // Every pixel of the row as FetchPixel takes it, left to right.
  void (*fetchCubicRow)(const CubicFetchRow& row);
  // Every pixel x of the row: MeshMark(row, x, MeshMarkColumn(row, x)).
  void (*markRow)(const MeshMarkRow& row);
};

struct KernelTable {
  WindowKernels window;
  MappingKernels mapping;
  FetchKernels fetch;
  MeshKernels mesh;
  StepSearchKernels stepSearch;
  ScanKernels scan;
  SplitKernels split;
  RowFilterKernels rows;
};

// The tables of the widest vector set this CPU has, filled once.
const KernelTable& Kernels();
// The tables as they stand once `set` has filled its entries (each set on
// top of the narrower ones); for tests and benchmarks. The set must be one
// the CPU has.
KernelTable KernelsFor(VectorSet set);

// Visits every entry of the tables as visit(family, name, entry), entry(t)
// giving the entry of table t: the table test and the benchmarks walk this
// list, so that an entry is checked on every vector set and timed as soon
// as it is listed here.
#define QRJ_DSP_ENTRY(family, name) visit(#family, #name, [](const KernelTable& t) { return t.family.name; })
template <class Visit>
void ForEachKernel(Visit&& visit) {
  QRJ_DSP_ENTRY(window, median3x3);
  QRJ_DSP_ENTRY(window, max3x3);
  QRJ_DSP_ENTRY(window, median5x5);
  QRJ_DSP_ENTRY(window, median5x5EvenColumns);
  QRJ_DSP_ENTRY(mapping, forwardRow);
  QRJ_DSP_ENTRY(mapping, backwardRow);
  QRJ_DSP_ENTRY(mapping, backwardMasked);
  QRJ_DSP_ENTRY(mapping, stretchInside);
  QRJ_DSP_ENTRY(fetch, fetchRow);
  QRJ_DSP_ENTRY(fetch, fetchMasked);
  QRJ_DSP_ENTRY(mesh, landRow);
  QRJ_DSP_ENTRY(mesh, drawRow);
  QRJ_DSP_ENTRY(mesh, fetchCubicRow);
  QRJ_DSP_ENTRY(mesh, markRow);
  QRJ_DSP_ENTRY(stepSearch, maxInto);
  QRJ_DSP_ENTRY(stepSearch, windowPasses);
  QRJ_DSP_ENTRY(stepSearch, markRow);
  QRJ_DSP_ENTRY(scan, nextDifference);
  QRJ_DSP_ENTRY(scan, nextNonZero);
  QRJ_DSP_ENTRY(scan, nextZero);
  QRJ_DSP_ENTRY(scan, nextOther);
  QRJ_DSP_ENTRY(split, evenColumns);
  QRJ_DSP_ENTRY(split, doubleSamples);
  QRJ_DSP_ENTRY(split, interleavePixels);
  QRJ_DSP_ENTRY(split, splitRowPair420);
  QRJ_DSP_ENTRY(rows, sharpenDepthEdges);
  QRJ_DSP_ENTRY(rows, selectMasked);
  QRJ_DSP_ENTRY(rows, spreadAverage);
  QRJ_DSP_ENTRY(rows, fillOddAverage);
  QRJ_DSP_ENTRY(rows, blendDown);
  QRJ_DSP_ENTRY(rows, blendAlong);
}
#undef QRJ_DSP_ENTRY

// The aperture of the depth medians of the three programs.
constexpr int kDepthMedianAperture = 5;

// Whole planes through the window table (the 5 x 5 medians in bands of rows
// in parallel).
void Median3x3(const uint8_t* const* source, uint8_t* const* target, int width, int height);
void Max3x3(const uint8_t* const* source, uint8_t* const* target, int width, int height);
void Median5x5(const uint8_t* const* source, uint8_t* const* target, int width, int height);
void Median5x5EvenColumns(const uint8_t* const* source, uint8_t* const* target, int width, int height, int rowStep);

}  // namespace view_synthesis::dsp
