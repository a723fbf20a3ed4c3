// The plain C++ references of the byte kernels: sample by sample, as the
// rules read. Every vector kernel gives the bytes these give.
#include <algorithm>
#include <cstring>

#include "Fill.h"
#include "ScalarRules.h"

namespace view_synthesis::dsp {

namespace {

// The median of a size x size window around (x, y), borders repeated.
template <int kSize>
uint8_t windowMedian(const uint8_t* const* source, int width, int height, int x, int y) {
  constexpr int kReach = kSize / 2;
  uint8_t window[kSize * kSize];
  int n = 0;
  for (int dy = -kReach; dy <= kReach; ++dy) {
    const uint8_t* row = source[clampIndex(y + dy, height)];
    for (int dx = -kReach; dx <= kReach; ++dx) window[n++] = row[clampIndex(x + dx, width)];
  }
  // A full sort is not needed: nth_element only has to put the middle value in place, index 4 of 9
  // or 12 of 25.
  std::nth_element(window, window + n / 2, window + n);
  return window[n / 2];
}

// Writes only rows firstRow to endRow - 1 but reads up to kSize / 2 rows beyond them, so bands can
// be filtered separately. Source and target must not share rows, or later windows would read
// filtered samples.
template <int kSize>
void medianPlain(const uint8_t* const* source, uint8_t* const* target, int width, int height, int firstRow,
                 int endRow) {
  for (int y = firstRow; y < endRow; ++y)
    for (int x = 0; x < width; ++x) target[y][x] = windowMedian<kSize>(source, width, height, x, y);
}

void max3x3Plain(const uint8_t* const* source, uint8_t* const* target, int width, int height, int firstRow,
                 int endRow) {
  for (int y = firstRow; y < endRow; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t m = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) m = maxByte(m, source[clampIndex(y + dy, height)][clampIndex(x + dx, width)]);
      target[y][x] = m;
    }
  }
}

// j counts steps, not rows: with rowStep 2, j = 3 filters row 6. Odd columns and the rows between
// keep what they held.
void median5x5EvenPlain(const uint8_t* const* source, uint8_t* const* target, int width, int height, int rowStep,
                        int firstRow, int endRow) {
  for (int j = firstRow; j < endRow; ++j)
    for (int x = 0; x < width; x += 2) target[j * rowStep][x] = windowMedian<5>(source, width, height, x, j * rowStep);
}

// Returns width when nothing is found, as do the three scans below; an x already at or past width
// comes back unchanged.
int nextDifferencePlain(const uint8_t* a, const uint8_t* b, int x, int width) {
  while (x < width && a[x] == b[x]) ++x;
  return x;
}

int nextNonZeroPlain(const uint8_t* row, int x, int width) {
  while (x < width && row[x] == 0) ++x;
  return x;
}

// Alternating with nextNonZeroPlain walks the runs of a row: for 0 0 5 7 0, the run starts at 2
// and ends before 4.
int nextZeroPlain(const uint8_t* row, int x, int width) {
  while (x < width && row[x] != 0) ++x;
  return x;
}

int nextOtherPlain(const uint8_t* row, int x, int width, uint8_t value) {
  while (x < width && row[x] == value) ++x;
  return x;
}

void evenColumnsPlain(const uint8_t* row, int count, uint8_t* even, uint8_t* odd) {
  for (int k = 0; k < count; ++k) {
    even[k] = row[2 * k];
    // Without odd, the last sample read is row[2 * count - 2], so a row of odd length can be split
    // in full.
    if (odd) odd[k] = row[2 * k + 1];
  }
}

// out takes 2 * count samples and must not overlap row: the first step would already overwrite
// row[1].
void doubleSamplesPlain(const uint8_t* row, int count, uint8_t* out) {
  for (int k = 0; k < count; ++k) out[2 * k] = out[2 * k + 1] = row[k];
}

void interleavePixelsPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count, uint8_t* out) {
  for (int x = 0; x < count; ++x) {
    out[4 * x] = y[x];
    out[4 * x + 1] = u[x];
    out[4 * x + 2] = v[x];
    out[4 * x + 3] = 0;
  }
}

void splitRowPair420Plain(const uint8_t* r0, const uint8_t* r1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                          uint8_t* v) {
  for (int x = 0; x < width; ++x) {
    y0[x] = r0[3 * x];
    y1[x] = r1[3 * x];
  }
  // One chroma sample covers a 2 x 2 block, six bytes in each row. With an odd width the last
  // column gives luma only.
  for (int x = 0; x < width / 2; ++x) {
    const int i = 6 * x;
    // Adding 2 rounds halves up: 10, 10, 11, 11 sum to 42, and 44 >> 2 is 11.
    u[x] = uint8_t((r0[i + 1] + r0[i + 4] + r1[i + 1] + r1[i + 4] + 2) >> 2);
    v[x] = uint8_t((r0[i + 2] + r0[i + 5] + r1[i + 2] + r1[i + 5] + 2) >> 2);
  }
}

void sharpenDepthEdgesPlain(const uint8_t* in, uint8_t* out, int width, int threshold) {
  // The copy comes first so that every sample has a value; rows under 8 wide have no full window
  // and stay plain copies.
  if (width > 0) std::memcpy(out, in, size_t(width));
  for (int x = 0; x + 7 < width; ++x) sharpenWindow(in, out, x, threshold);
}

void selectMaskedPlain(const uint8_t* mask, const uint8_t* row, uint8_t fill, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) out[x] = mask[x] != 0 ? row[x] : fill;
}

// Only even positions are written; the odd ones are left for a later step. A null lower skips the
// averaged row.
void spreadAveragePlain(const uint8_t* a, const uint8_t* b, int count, int /*targetWidth*/, uint8_t* upper,
                        uint8_t* lower) {
  for (int x = 0; x < count; ++x) {
    upper[2 * x] = a[x];
    if (lower) lower[2 * x] = uint8_t(average(a[x], b[x]));
  }
}

// Reads only even samples of row, so the gaps spreadAveragePlain leaves do no harm, and out may be
// row itself.
void fillOddAveragePlain(const uint8_t* row, int width, uint8_t* out) {
  if (width <= 0) return;
  // Widths 7 and 8 both give 6; with 8, column 7 has no right neighbour and repeats column 6.
  const int lastEven = (width - 1) & ~1;
  for (int x = 0; x < lastEven; x += 2) {
    out[x] = row[x];
    out[x + 1] = uint8_t(average(row[x], row[x + 2]));
  }
  out[lastEven] = row[lastEven];
  if (lastEven + 1 < width) out[lastEven + 1] = row[lastEven];  // its partner is itself
}

void blendDownPlain(const uint8_t* above, const uint8_t* g, const uint8_t* below, uint8_t* const rows[5], int count) {
  for (int x = 0; x < count; ++x) blendDownAt(above, g, below, rows, x);
}

void blendAlongPlain(const uint8_t* g, int guideWidth, uint8_t* p, int end) {
  for (int x = 2; x < end; ++x) blendAlongAt(g, guideWidth - 1, p, x);
}

void maxIntoPlain(uint8_t* target, const uint8_t* source, int count) {
  for (int i = 0; i < count; ++i) target[i] = maxByte(target[i], source[i]);
}

// Each pass doubles the stretch maxima[i] covers, up to the largest power of two within length,
// which is returned. Length 7 gives 4, and the maximum of 7 is then that of the entries at i and i
// + 3. Ascending i matters, since maxima[i + span] must still hold the previous pass. Reads run
// past used, so those entries must exist and hold suitable values.
int windowPassesPlain(uint8_t* maxima, size_t used, int length) {
  int span = 1;
  for (; 2 * span <= length; span *= 2)
    for (size_t i = 0; i < used; ++i) maxima[i] = maxByte(maxima[i], maxima[i + size_t(span)]);
  return span;
}

void markRowPlain(const StepSearchPlan& plan, const uint8_t* depthRow, int width, uint8_t mark, uint8_t* marks,
                  const uint8_t* maskRow, const uint8_t* first, const uint8_t* second, int begin, int end) {
  for (int x = begin; x < end; ++x) {
    const bool tested = !maskRow || maskRow[x] != 0;
    // Pixels outside the mask skip the test but are still written as 0, so marks needs no clearing
    // between begin and end.
    marks[x] = tested && HiddenPixel(plan, depthRow, width, x, maxByte(first[x], second[x])) ? mark : 0;
  }
}

}  // namespace

// Entries are matched by position, and several share a signature, so a swapped pair such as
// nextNonZeroPlain and nextZeroPlain would still compile.
void FillPlain(KernelTable& t) {
  FillPlainMapping(t);
  FillPlainMesh(t);
  t.window = {&medianPlain<3>, &max3x3Plain, &medianPlain<5>, &median5x5EvenPlain};
  t.stepSearch = {&maxIntoPlain, &windowPassesPlain, &markRowPlain};
  t.scan = {&nextDifferencePlain, &nextNonZeroPlain, &nextZeroPlain, &nextOtherPlain};
  t.split = {&evenColumnsPlain, &doubleSamplesPlain, &interleavePixelsPlain, &splitRowPair420Plain};
  t.rows = {&sharpenDepthEdgesPlain, &selectMaskedPlain, &spreadAveragePlain,
            &fillOddAveragePlain,    &blendDownPlain,    &blendAlongPlain};
}

}  // namespace view_synthesis::dsp
