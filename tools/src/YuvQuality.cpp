#include "tools/YuvQuality.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/Check.h"

namespace view_synthesis::tools {

namespace {

void CheckSameSize(const CIYuv& a, const CIYuv& b) {
  const bool same = a.GetHeight() == b.GetHeight() && a.GetWidth() == b.GetWidth() &&
                    a.GetChromaFormat() == kYuv420 && b.GetChromaFormat() == kYuv420;
  Check(same, "yuvpsnr", "pictures of different sizes");  // callers check the sizes first
}

// ---- SSIM ----

constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);

// Sums over one 4 x 4 block.
struct BlockSums {
  int64_t a = 0, b = 0, squares = 0, products = 0;
};

// The sums of the blocks of block row `row` (pixel rows 4 row ... 4 row + 3).
void SumBlockRow(const uint8_t* const* a, const uint8_t* const* b, int row, std::vector<BlockSums>& blocks) {
  for (BlockSums& s : blocks) s = BlockSums();
  for (int y = 4 * row; y < 4 * row + 4; ++y) {
    const uint8_t* ra = a[y];
    const uint8_t* rb = b[y];
    for (size_t k = 0; k < blocks.size(); ++k) {
      BlockSums& s = blocks[k];
      for (size_t x = 4 * k; x < 4 * k + 4; ++x) {
        const int64_t va = ra[x], vb = rb[x];
        s.a += va;
        s.b += vb;
        s.squares += va * va + vb * vb;
        s.products += va * vb;
      }
    }
  }
}

// SSIM of one 8 x 8 window from its sums (exact integers up to 2^32).
double WindowSsim(int64_t s1, int64_t s2, int64_t ss, int64_t s12) {
  const double c1 = 64.0 * kC1, c2 = 64.0 * 63.0 * kC2;
  const int64_t variances = 64 * ss - s1 * s1 - s2 * s2;
  const int64_t covariance = 64 * s12 - s1 * s2;
  const double luminance = (double(2 * s1 * s2) + c1) / (double(s1 * s1 + s2 * s2) + c1);
  const double structure = (double(2 * covariance) + c2) / (double(variances) + c2);
  return luminance * structure;
}

// ---- IV-PSNR ----

// Round n / d (d > 0) to the nearest integer, halves to even.
int64_t RoundedQuotient(int64_t n, int64_t d) {
  int64_t q = n / d, r = n % d;
  if (r < 0) {  // floor division
    --q;
    r += d;
  }
  if (2 * r > d || (2 * r == d && (q & 1) != 0)) ++q;
  return q;
}

// One picture at luma resolution, plane by plane, with `margin` pixels around
// it taking the nearest edge pixel's value; each chroma sample stands for its
// 2 x 2 pixels (the last chroma row and column also for an odd last pixel row
// or column).
struct PaddedPicture {
  int width = 0, height = 0, margin = 0, stride = 0;
  bool hasChroma = false;
  std::vector<int16_t> planes[3];

  PaddedPicture(const CIYuv& p, int m) : width(p.GetWidth()), height(p.GetHeight()), margin(m) {
    stride = width + 2 * margin;
    hasChroma = p.PlaneWidth(1) > 0 && p.PlaneHeight(1) > 0;
    for (int c = 0; c < (hasChroma ? 3 : 1); ++c) {
      planes[c].resize(size_t(stride) * size_t(height + 2 * margin));
      const int sub = c == 0 ? 0 : 1;
      const int lastX = p.PlaneWidth(c) - 1, lastY = p.PlaneHeight(c) - 1;
      for (int y = -margin; y < height + margin; ++y) {
        const int sy = std::min(std::clamp(y, 0, height - 1) >> sub, lastY);
        const uint8_t* src = p.Row(c, sy);
        int16_t* dst = Row(c, y) - margin;
        for (int x = -margin; x < width + margin; ++x) {
          dst[x + margin] = src[std::min(std::clamp(x, 0, width - 1) >> sub, lastX)];
        }
      }
    }
  }
  // Pixel row y (-margin ... height + margin - 1) of component c, at column 0.
  int16_t* Row(int c, int y) { return planes[c].data() + size_t(y + margin) * size_t(stride) + margin; }
  const int16_t* Row(int c, int y) const {
    return planes[c].data() + size_t(y + margin) * size_t(stride) + margin;
  }
};

// Candidate k of the window (0 ... (2 range + 1)^2 - 1, row order) of a test
// pixel goes into its key 4 dY^2 + dU^2 + dV^2 times kKeyScale plus k: the
// least key of a pixel is its best candidate, the first in row order on a tie.
constexpr int32_t kKeyScale = 128;  // > (2 * 5 + 1)^2, range 5 at most

// key = min(key, error * kKeyScale + candidate) for one offset of the window,
// over one row; plain arrays without branches.
void TakeLeast(const int16_t* const values[3], const int16_t* rY, const int16_t* rU, const int16_t* rV,
               int32_t candidate, int width, int32_t* key) {
  const int16_t* vY = values[0];
  const int16_t* vU = values[1];
  const int16_t* vV = values[2];
  for (int x = 0; x < width; ++x) {
    const int32_t dY = int16_t(vY[x] - rY[x]), dU = int16_t(vU[x] - rU[x]), dV = int16_t(vV[x] - rV[x]);
    const int32_t k = (4 * dY * dY + dU * dU + dV * dV) * kKeyScale + candidate;
    key[x] = k < key[x] ? k : key[x];
  }
}

FrameError OneWay(const PaddedPicture& ref, const PaddedPicture& test, const int shift[3], int range) {
  const int w = test.width, h = test.height, side = 2 * range + 1;
  Check(range >= 0 && side * side <= kKeyScale, "yuvpsnr", "IV-PSNR search range out of bounds");
  // Without chroma planes (a picture 1 pixel wide or high) the chroma rows are
  // zeros on both sides and add nothing.
  const std::vector<int16_t> zeros(size_t(w + 2 * range), 0);
  std::vector<int16_t> shifted[3];
  for (std::vector<int16_t>& v : shifted) v.assign(size_t(w), 0);
  const int16_t* const values[3] = {shifted[0].data(), shifted[1].data(), shifted[2].data()};
  std::vector<int32_t> key(static_cast<size_t>(w));
  int64_t sums[3] = {0, 0, 0};
  for (int y = 0; y < h; ++y) {
    const int16_t* refRows[3][16];  // the window's rows per component, column 0 (2 range + 1 <= 11)
    for (int c = 0; c < 3; ++c) {
      const bool present = c == 0 || test.hasChroma;
      const int16_t* row = present ? test.Row(c, y) : zeros.data();
      const int16_t add = int16_t(present ? shift[c] : 0);
      for (int x = 0; x < w; ++x) shifted[c][size_t(x)] = int16_t(row[x] + add);
      for (int dy = -range; dy <= range; ++dy) {
        refRows[c][dy + range] = present ? ref.Row(c, y + dy) : zeros.data() + range;
      }
    }
    std::fill(key.begin(), key.end(), std::numeric_limits<int32_t>::max());
    int32_t candidate = 0;
    for (int dy = -range; dy <= range; ++dy) {
      for (int dx = -range; dx <= range; ++dx, ++candidate) {
        TakeLeast(values, refRows[0][dy + range] + dx, refRows[1][dy + range] + dx, refRows[2][dy + range] + dx,
                  candidate, w, key.data());
      }
    }
    // Each component's squared difference at the pixel's best candidate.
    int64_t rowSums[3] = {0, 0, 0};
    for (int x = 0; x < w; ++x) {
      const int32_t k = key[size_t(x)] % kKeyScale;
      const int dy = k / side, dx = k % side - range;
      for (int c = 0; c < 3; ++c) {
        const int32_t d = values[c][x] - refRows[c][dy][x + dx];
        rowSums[c] += d * d;
      }
    }
    for (int c = 0; c < 3; ++c) sums[c] += rowSums[c];
  }
  FrameError e;
  for (int c = 0; c < (test.hasChroma ? 3 : 1); ++c) {
    e.planes[c].sumSquared = double(sums[c]);
    e.planes[c].samples = int64_t(w) * h;
  }
  return e;
}

}  // namespace

double PlaneSsim(const uint8_t* const* a, const uint8_t* const* b, int width, int height) {
  const int blocksAcross = width / 4, blocksDown = height / 4;
  if (blocksAcross < 2 || blocksDown < 2) return std::numeric_limits<double>::quiet_NaN();
  std::vector<BlockSums> upper(static_cast<size_t>(blocksAcross)), lower(static_cast<size_t>(blocksAcross));
  SumBlockRow(a, b, 0, upper);
  double total = 0.0;
  for (int row = 1; row < blocksDown; ++row) {
    SumBlockRow(a, b, row, lower);
    double rowTotal = 0.0;
    for (size_t k = 0; k + 1 < upper.size(); ++k) {
      const BlockSums &p = upper[k], &q = upper[k + 1], &r = lower[k], &s = lower[k + 1];
      rowTotal += WindowSsim(p.a + q.a + r.a + s.a, p.b + q.b + r.b + s.b,
                             p.squares + q.squares + r.squares + s.squares,
                             p.products + q.products + r.products + s.products);
    }
    total += rowTotal;
    std::swap(upper, lower);
  }
  return total / (double(blocksAcross - 1) * double(blocksDown - 1));
}

FrameSsim CompareSsim(const CIYuv& a, const CIYuv& b) {
  CheckSameSize(a, b);
  FrameSsim s;
  for (int p = 0; p < 3; ++p) s.planes[p] = PlaneSsim(a.Rows(p), b.Rows(p), a.PlaneWidth(p), a.PlaneHeight(p));
  return s;
}

double SsimYuv(const FrameSsim& ssim) { return (6.0 * ssim.planes[0] + ssim.planes[1] + ssim.planes[2]) / 8.0; }

void GlobalColourShift(const CIYuv& ref, const CIYuv& test, int shift[3]) {
  CheckSameSize(ref, test);
  for (int p = 0; p < 3; ++p) {
    const int w = ref.PlaneWidth(p), h = ref.PlaneHeight(p);
    int64_t sum = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* r = ref.Row(p, y);
      const uint8_t* t = test.Row(p, y);
      int64_t rowSum = 0;
      for (int x = 0; x < w; ++x) rowSum += int(r[x]) - int(t[x]);
      sum += rowSum;
    }
    const int64_t count = int64_t(w) * h;
    const int64_t mean = count > 0 ? RoundedQuotient(sum, count) : 0;
    shift[p] = int(std::clamp<int64_t>(mean, -kIvShiftLimit, kIvShiftLimit));
  }
}

FrameError IvOneWay(const CIYuv& ref, const CIYuv& test, const int shift[3], int range) {
  CheckSameSize(ref, test);
  return OneWay(PaddedPicture(ref, range), PaddedPicture(test, 0), shift, range);
}

double IvWeightedPsnr(const FrameError& error) {
  return MeanPsnr({PsnrOf(error.planes[0]), PsnrOf(error.planes[1]), PsnrOf(error.planes[2])}, {4.0, 1.0, 1.0});
}

double IvPsnr(const CIYuv& a, const CIYuv& b) {
  CheckSameSize(a, b);
  int shift[3];
  GlobalColourShift(a, b, shift);
  const int negated[3] = {-shift[0], -shift[1], -shift[2]};
  const PaddedPicture paddedA(a, kIvSearchRange), paddedB(b, kIvSearchRange);
  const double bInA = IvWeightedPsnr(OneWay(paddedA, paddedB, shift, kIvSearchRange));
  const double aInB = IvWeightedPsnr(OneWay(paddedB, paddedA, negated, kIvSearchRange));
  return std::min(bInA, aInB);
}

}  // namespace view_synthesis::tools
