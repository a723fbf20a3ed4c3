#include "common/CameraPairWarper.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "common/Check.h"
#include "common/Simd.h"

namespace view_synthesis {

namespace {

constexpr double kInverseOf255 = 0.00392156862745098;
constexpr double kReprojectionThreshold = 3.0;
// Doubles whose truncation toward zero fits an int lie strictly between these.
constexpr double kBelowIntRange = -2147483649.0;
constexpr double kAboveIntRange = 2147483648.0;

// How a sample that lands inside the picture is written.
enum class SampleWrite {
  Always,          // the later sample in scan order wins
  WhereZero,       // only while the position is still 0, writing the transported mask sample
  WhereNotSmaller, // only when the sample is >= the one already there
};

// Which columns between the previous target column and u take the sample.
enum class GapRange {
  None,
  FromPrevious,     // left to right [prev, u), right to left [u, prev]
  StrictlyBetween,  // (prev, u) or (u, prev)
};

struct WarpJob {
  const uint8_t* const* source;
  const uint8_t* const* transported;  // mask samples written by SampleWrite::WhereZero
  uint8_t** warped;
  uint8_t** coverage;
  const double (*forward)[9];
  const double (*lanes)[10];  // per level h0, h3, h1, h4, h2, h5, h6, h7, h8, padding
  int* columns;  // per-row scratch of width entries: target column of each source column
  int* rows;     // target row, or kOutsideRows / kDropped
  int width;
  int height;
  bool unitDenominator;  // p2 is exactly 1 at every pixel for every level
};

// Row codes of the mapping pass besides a target row inside the picture.
constexpr int kOutsideRows = -1;  // lands above or below the picture: only moves prev
constexpr int kDropped = -2;      // position not finite or not an int: ignored altogether

// Rounds and codes the two quotients of one sample as MapRounded does.
inline void codeSample(double mappedX, double mappedY, int height, int& column, int& row) {
  int u = 0, v = 0;
  if (!CameraPairWarper::RoundPosition(mappedX, u) ||
      !CameraPairWarper::RoundPosition(mappedY, v)) {
    column = 0;
    row = kDropped;
    return;
  }
  column = u;
  row = v >= 0 && v < height ? v : kOutsideRows;
}

// Columns mapped per block: the block's numerators, denominators and division
// list stay in the first-level cache.
constexpr int kBlock = 256;

// codeSample for two samples, one per lane; the ordered compares are false for
// NaN, as in TruncatePosition.
inline void codePair(__m128d quotientX, __m128d quotientY, int height, int* columns, int* rows) {
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d mappedX = _mm_add_pd(quotientX, half);
  const __m128d mappedY = _mm_add_pd(quotientY, half);
  const __m128d below = _mm_set1_pd(kBelowIntRange);
  const __m128d above = _mm_set1_pd(kAboveIntRange);
  const __m128d fits = _mm_and_pd(
      _mm_and_pd(_mm_cmpgt_pd(mappedX, below), _mm_cmplt_pd(mappedX, above)),
      _mm_and_pd(_mm_cmpgt_pd(mappedY, below), _mm_cmplt_pd(mappedY, above)));
  const __m128i fitsLanes = _mm_shuffle_epi32(_mm_castpd_si128(fits), _MM_SHUFFLE(3, 3, 2, 0));
  const __m128i u = _mm_cvttpd_epi32(mappedX);
  const __m128i v = _mm_cvttpd_epi32(mappedY);
  const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(-1)),
                                       _mm_cmplt_epi32(v, _mm_set1_epi32(height)));
  const __m128i row = _mm_or_si128(_mm_and_si128(inside, v),
                                   _mm_andnot_si128(inside, _mm_set1_epi32(kOutsideRows)));
  const __m128i coded = _mm_or_si128(_mm_and_si128(fitsLanes, row),
                                     _mm_andnot_si128(fitsLanes, _mm_set1_epi32(kDropped)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(columns), _mm_and_si128(fitsLanes, u));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rows), coded);
}

// (p0, p1) of the sample at column x of row y; the lanes of the scalar p0 and p1.
inline __m128d numeratorsOf(const double* h, double xd, __m128d yLanes) {
  return _mm_add_pd(
      _mm_add_pd(_mm_mul_pd(_mm_load_pd(h), _mm_set1_pd(xd)), _mm_mul_pd(_mm_load_pd(h + 2), yLanes)),
      _mm_load_pd(h + 4));
}

// mapRow where every p2 is exactly 1: the quotients are the numerators
// themselves, so neither p2 nor a division is computed.
void mapRowUnitDenominator(const WarpJob& job, int y) {
  const double (*lanes)[10] = job.lanes;
  const int width = job.width;
  const uint8_t* source = job.source[y];
  const __m128d yLanes = _mm_set1_pd(double(y));
  int x = 0;
  for (; x + 1 < width; x += 2) {
    const __m128d first = numeratorsOf(lanes[source[x]], double(x), yLanes);
    const __m128d second = numeratorsOf(lanes[source[x + 1]], double(x + 1), yLanes);
    codePair(_mm_unpacklo_pd(first, second), _mm_unpackhi_pd(first, second), job.height, job.columns + x,
             job.rows + x);
  }
  if (x < width) {
    alignas(16) double p01[2];
    _mm_store_pd(p01, numeratorsOf(lanes[source[x]], double(x), yLanes));
    codeSample(p01[0], p01[1], job.height, job.columns[x], job.rows[x]);
  }
}

// Fills columns[x] and rows[x] for every x of row y with the same operations
// in the same order as MapRounded: per sample, p0 and p1 share one vector and
// p2 is scalar. A division by exactly 1 gives the numerator unchanged, so
// only samples whose p2 is not 1 (most of them are 1 between cameras that
// differ by a shift) are divided, from a list.
void mapRow(const WarpJob& job, int y) {
  if (job.unitDenominator) {
    mapRowUnitDenominator(job, y);
    return;
  }
  alignas(16) double numerators[2 * kBlock];  // p0, p1 of each sample, then the quotients
  double denominator[kBlock];
  uint8_t notOne[kBlock];
  int divided[kBlock];
  const double (*lanes)[10] = job.lanes;
  const int width = job.width;
  const int height = job.height;
  const double yd = y;
  const __m128d yLanes = _mm_set1_pd(yd);
  for (int start = 0; start < width; start += kBlock) {
    const uint8_t* source = job.source[y] + start;
    const int count = width - start < kBlock ? width - start : kBlock;
    double xd = start;
    __m128d xLanes = _mm_set1_pd(xd);
    const __m128d step = _mm_set1_pd(1.0);
    for (int i = 0; i < count; ++i) {
      const double* h = lanes[source[i]];
      const __m128d p01 = _mm_add_pd(
          _mm_add_pd(_mm_mul_pd(_mm_load_pd(h), xLanes), _mm_mul_pd(_mm_load_pd(h + 2), yLanes)),
          _mm_load_pd(h + 4));
      const double p2 = h[6] * xd + h[7] * yd + h[8];
      _mm_store_pd(numerators + 2 * i, p01);
      denominator[i] = p2;
      notOne[i] = p2 != 1.0;  // NaN is not 1
      xd += 1.0;
      xLanes = _mm_add_pd(xLanes, step);
    }
    // Listed in a pass of its own: list stores whose address waits for the
    // products would hold back the table loads of the next samples.
    int listed = 0;
    for (int i = 0; i < count; ++i) {
      divided[listed] = i;
      listed += notOne[i];
    }
    for (int k = 0; k < listed; ++k) {
      double* p01 = numerators + 2 * divided[k];
      _mm_store_pd(p01, _mm_div_pd(_mm_load_pd(p01), _mm_set1_pd(denominator[divided[k]])));
    }
    int* columns = job.columns + start;
    int* rows = job.rows + start;
    int i = 0;
    for (; i + 1 < count; i += 2) {
      const __m128d first = _mm_load_pd(numerators + 2 * i);
      const __m128d second = _mm_load_pd(numerators + 2 * i + 2);
      codePair(_mm_unpacklo_pd(first, second), _mm_unpackhi_pd(first, second), height,
               columns + i, rows + i);
    }
    if (i < count)
      codeSample(numerators[2 * i], numerators[2 * i + 1], height, columns[i], rows[i]);
  }
}

template <bool kLeftToRight, SampleWrite kWrite, GapRange kGap, bool kGapOverwrites>
void warpPicture(const WarpJob& job) {
  const int width = job.width;
  const int height = job.height;
  const int* columns = job.columns;
  const int* rows = job.rows;
  // Locals, so that the byte stores below cannot make the compiler reload them.
  uint8_t* const* warped = job.warped;
  uint8_t* const* coverage = job.coverage;
  // The previous target column carries over from one row to the next.
  long long prev = kLeftToRight ? -1 : width;
  for (int y = 0; y < height; ++y) {
    mapRow(job, y);
    const uint8_t* sourceRow = job.source[y];
    const uint8_t* transportedRow = kWrite == SampleWrite::WhereZero ? job.transported[y] : nullptr;
    for (int i = 0; i < width; ++i) {
      const int x = kLeftToRight ? i : width - 1 - i;
      const int v = rows[x];
      const int u = columns[x];
      if (v < 0) {
        if (v == kOutsideRows) prev = u;
        continue;  // dropped: nothing written, no gap, prev unchanged
      }
      const uint8_t d = sourceRow[x];
      uint8_t* warpedRow = warped[v];
      uint8_t* coverageRow = coverage[v];
      if (u >= 0 && u < width) {
        if (kWrite == SampleWrite::Always) {
          warpedRow[u] = d;
          coverageRow[u] = CameraPairWarper::kWritten;
        } else if (kWrite == SampleWrite::WhereZero) {
          if (warpedRow[u] == 0) {
            warpedRow[u] = transportedRow[x];
            coverageRow[u] = CameraPairWarper::kWritten;
          }
        } else if (d >= warpedRow[u]) {
          warpedRow[u] = d;
          coverageRow[u] = CameraPairWarper::kWritten;
        }
      }
      if (kGap != GapRange::None) {
        // The walk from prev toward u stops at the first column outside the
        // picture; as a range that is [first, last] clipped on the far side.
        const long long uu = u;
        long long first = 0, last = -1;  // empty unless a gap is walked
        if (kLeftToRight && prev + 1 < uu) {
          const long long start = kGap == GapRange::FromPrevious ? prev : prev + 1;
          if (start >= 0) {
            first = start;
            last = uu - 1 < width - 1 ? uu - 1 : width - 1;
          }
        } else if (!kLeftToRight && prev - 1 > uu) {
          const long long start = kGap == GapRange::FromPrevious ? prev : prev - 1;
          const long long end = kGap == GapRange::FromPrevious ? uu : uu + 1;
          if (start < width) {
            last = start;
            first = end > 0 ? end : 0;
          }
        }
        for (long long k = first; k <= last; ++k) {
          if (kGapOverwrites || coverageRow[k] != CameraPairWarper::kWritten) {
            warpedRow[k] = d;
            coverageRow[k] = CameraPairWarper::kWritten;
          }
        }
      }
      prev = u;
    }
  }
}

using WarpFunction = void (*)(const WarpJob&);

// The two scan-direction instances of a write rule and gap rule.
struct RuleFunctions {
  WarpRule rule;
  WarpFunction leftToRight;
  WarpFunction rightToLeft;
};

template <SampleWrite kWrite, GapRange kGap, bool kGapOverwrites>
constexpr RuleFunctions instancesOf(WarpRule rule) {
  return {rule, &warpPicture<true, kWrite, kGap, kGapOverwrites>, &warpPicture<false, kWrite, kGap, kGapOverwrites>};
}

constexpr RuleFunctions kRuleFunctions[] = {
    instancesOf<SampleWrite::Always, GapRange::FromPrevious, false>(WarpRule::LastWinsFillUnwritten),
    instancesOf<SampleWrite::WhereZero, GapRange::None, false>(WarpRule::WhereZeroNoFill),
    instancesOf<SampleWrite::WhereNotSmaller, GapRange::StrictlyBetween, true>(WarpRule::NotSmallerFillBetween),
};

const RuleFunctions& functionsOf(WarpRule rule) {
  for (const RuleFunctions& r : kRuleFunctions)
    if (r.rule == rule) return r;
  CheckFailed("CameraPairWarper", "unknown warp rule");
}

bool allFinite(const double* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

void setNaN(double* values, int count) {
  for (int i = 0; i < count; ++i) values[i] = std::numeric_limits<double>::quiet_NaN();
}

// Fits the homography of four point pairs (all points, least squares). False
// when the points are not finite or OpenCV gives no matrix, throws, or gives
// a non-finite entry: its result on such input is not meaningful.
bool fitHomography(const double source[4][2], const double target[4][2], double h[9]) {
  if (!allFinite(&source[0][0], 8) || !allFinite(&target[0][0], 8)) return false;
  try {
    const cv::Mat sourcePoints(4, 2, CV_64F, const_cast<double*>(&source[0][0]));
    const cv::Mat targetPoints(4, 2, CV_64F, const_cast<double*>(&target[0][0]));
    const cv::Mat fitted = cv::findHomography(sourcePoints, targetPoints, 0, kReprojectionThreshold);
    if (fitted.empty() || fitted.rows != 3 || fitted.cols != 3 || fitted.type() != CV_64F)
      return false;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) h[r * 3 + c] = fitted.at<double>(r, c);
  } catch (const cv::Exception&) {
    return false;
  }
  return allFinite(h, 9);
}

// LU inverse of a 3x3 matrix as OpenCV computes it; a singular matrix gives zeros.
void invert3x3(const double* matrix, double* inverse) {
  const cv::Mat in(3, 3, CV_64F, const_cast<double*>(matrix));
  cv::Mat out(3, 3, CV_64F, inverse);
  if (cv::invert(in, out, cv::DECOMP_LU) == 0.0) out.setTo(cv::Scalar(0.0));
}


}  // namespace

CameraPairWarper::CameraPairWarper()
    : m_warpedDepth(std::make_unique<CIYuv>(0, 0, kYuv400)),
      m_coverage(std::make_unique<CIYuv>(0, 0, kYuv400)),
      m_holeMask(std::make_unique<CIYuv>(0, 0, kYuv400)) {}

CameraPairWarper::~CameraPairWarper() = default;

bool CameraPairWarper::InitWarper(int width, int height, bool perFrameValueMode, double nearDepth,
                                  double farDepth, const CameraRecord& from,
                                  const CameraRecord& to) {
  const bool sized = width > 0 && height > 0;
  m_width = sized ? width : 0;
  m_height = sized ? height : 0;
  m_perFrameValueMode = perFrameValueMode;
  m_near = nearDepth;
  m_far = farDepth;
  m_from = from;
  m_to = to;
  xBuildGeometry();

  // Without all three pictures the warper keeps size 0, so no operation touches them.
  bool allocated = false;
  try {
    m_warpedDepth = std::make_unique<CIYuv>(m_height, m_width, kYuv400);
    m_coverage = std::make_unique<CIYuv>(m_height, m_width, kYuv400);
    m_holeMask = std::make_unique<CIYuv>(m_height, m_width, kYuv400);
    m_sampleColumns.assign(size_t(m_width), 0);
    m_sampleRows.assign(size_t(m_width), 0);
    allocated = !m_warpedDepth->IsEmpty() && !m_coverage->IsEmpty() && !m_holeMask->IsEmpty();
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) m_width = m_height = 0;
  return allocated;
}

bool CameraPairWarper::xUpdateCameras(double nearDepth, double farDepth, double sourceX,
                                      double targetNear, double targetFar, double targetX) {
  (void)targetNear;
  (void)targetFar;
  return xUpdateCameras(nearDepth, farDepth, sourceX, targetX);
}

bool CameraPairWarper::xUpdateCameras(double nearDepth, double farDepth, double sourceX,
                                      double targetX) {
  m_near = nearDepth;
  m_far = farDepth;
  m_from.t[0] = sourceX;
  m_to.t[0] = targetX;
  xBuildGeometry();
  return true;
}

void CameraPairWarper::xBuildGeometry() {
  xBuildMatrices();
  xBuildDepthTable();
  xBuildHomographies();
  xBuildDisparityConstants();
}

void CameraPairWarper::xBuildMatrices() {
  const CameraRecord* cameras[2] = {&m_from, &m_to};
  double (*kMatrices[2])[3] = {m_kFrom, m_kTo};
  double (*extrinsics[2])[4] = {m_extrinsicFrom, m_extrinsicTo};
  double (*projections[2])[4] = {m_projectionFrom, m_projectionTo};
  for (int c = 0; c < 2; ++c) {
    const CameraRecord& cam = *cameras[c];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        kMatrices[c][i][j] = cam.K[i][j];
        extrinsics[c][i][j] = cam.R[i][j];
      }
      extrinsics[c][i][3] = cam.t[i];
    }
    // World to camera: [R^T | -R^T t].
    double worldToCamera[3][4];
    for (int i = 0; i < 3; ++i) {
      double rt = 0.0;
      for (int j = 0; j < 3; ++j) {
        worldToCamera[i][j] = cam.R[j][i];
        rt += cam.R[j][i] * cam.t[j];
      }
      worldToCamera[i][3] = -rt;
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += kMatrices[c][i][k] * worldToCamera[k][j];
        projections[c][i][j] = sum;
      }
  }
}

void CameraPairWarper::xBuildDepthTable() {
  for (int i = 0; i < kLevels; ++i) {
    m_depthOfLevel[i] = 1.0 / (i * (1.0 / m_near - 1.0 / m_far) / 255.0 + 1.0 / m_far);
    m_worldZOfLevel[i] = m_extrinsicFrom[2][2] * m_depthOfLevel[i] + m_extrinsicFrom[2][3];
  }
}

void CameraPairWarper::xBuildHomographies() {
  double inverseK[9];
  invert3x3(&m_kFrom[0][0], inverseK);
  // Pixel ray in world orientation: R_from * K_from^-1.
  double ray[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += m_extrinsicFrom[i][k] * inverseK[k * 3 + j];
      ray[i][j] = sum;
    }

  const double right = m_width - 1;
  const double bottom = m_height - 1;
  const double corners[4][2] = {{0.0, 0.0}, {0.0, bottom}, {right, bottom}, {right, 0.0}};
  const double tx = m_extrinsicFrom[0][3];
  const double ty = m_extrinsicFrom[1][3];
  const double tz = m_extrinsicFrom[2][3];

  for (int level = 0; level < kLevels; ++level) {
    const double wz = m_worldZOfLevel[level];
    double mapped[4][2];
    for (int c = 0; c < 4; ++c) {
      const double image[3] = {corners[c][0], corners[c][1], 1.0};
      double temp[3];
      for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += ray[i][k] * image[k];
        temp[i] = sum;
      }
      const double s = (wz - tz) / temp[2];
      const double world[4] = {s * temp[0] + tx, s * temp[1] + ty, wz, 1.0};
      double q[3];
      for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += m_projectionTo[i][k] * world[k];
        q[i] = sum;
      }
      mapped[c][0] = q[0] / q[2];
      mapped[c][1] = q[1] / q[2];
    }
    if (fitHomography(corners, mapped, m_forward[level])) {
      invert3x3(m_forward[level], m_backward[level]);
    } else {
      setNaN(m_forward[level], 9);
      setNaN(m_backward[level], 9);
    }
    // The forward warp's vector order: (h0, h3), (h1, h4), (h2, h5), then h6, h7, h8.
    const double* h = m_forward[level];
    double* lanes = m_forwardLanes[level];
    for (int r = 0; r < 3; ++r) {
      lanes[2 * r] = h[r];
      lanes[2 * r + 1] = h[3 + r];
      lanes[6 + r] = h[6 + r];
    }
    lanes[9] = 0.0;
  }
  m_unitDenominator = true;
  for (int level = 0; level < kLevels; ++level)
    m_unitDenominator = m_unitDenominator && HasUnitDenominator(m_forward[level], m_width, m_height);
}

bool CameraPairWarper::HasUnitDenominator(const double* h, int width, int height) {
  // With h8 exactly 1 and |h6 x + h7 y| below 2^-54 (computed with its
  // roundings, here bounded with a margin of 2 over the largest x and y),
  // p2 = (h6 x + h7 y) + h8 rounds to exactly 1. NaN fails the tests.
  constexpr double kBound = 1.0 / 36028797018963968.0;  // 2^-55
  const double right = width > 0 ? width - 1 : 0;
  const double bottom = height > 0 ? height - 1 : 0;
  return h[8] == 1.0 && std::fabs(h[6]) * right + std::fabs(h[7]) * bottom < kBound;
}

void CameraPairWarper::xBuildDisparityConstants() {
  const double fB = std::fabs(m_from.K[0][0]) * std::fabs(m_from.t[0] - m_to.t[0]);
  m_maxDisparity = fB / std::fabs(m_near);
  m_perLevel = (kInverseOf255 * fB) * std::fabs(1.0 / m_near - 1.0 / m_far);
  m_minDisparity = fB / std::fabs(m_far);
}

bool CameraPairWarper::xForwardWarpDepth(const uint8_t* const* sourceRows, ScanDirection direction,
                                         WarpRule rule) {
  if (sourceRows == nullptr) return false;
  if (m_width == 0) return true;
  std::memset(m_warpedDepth->GetBuffer(), 0, size_t(m_warpedDepth->GetLumaSize()));
  std::memset(m_coverage->GetBuffer(), 0, size_t(m_coverage->GetLumaSize()));

  const RuleFunctions& r = functionsOf(rule);
  const WarpJob job{sourceRows,
                    m_holeMask->Rows(0),
                    m_warpedDepth->Rows(0),
                    m_coverage->Rows(0),
                    m_forward,
                    m_forwardLanes,
                    m_sampleColumns.data(),
                    m_sampleRows.data(),
                    m_width,
                    m_height,
                    m_unitDenominator};
  (direction == ScanDirection::LeftToRight ? r.leftToRight : r.rightToLeft)(job);

  const uint8_t* coverage = m_coverage->GetBuffer();
  uint8_t* holes = m_holeMask->GetBuffer();
  const size_t count = size_t(m_holeMask->GetLumaSize());
  for (size_t i = 0; i < count; ++i) holes[i] = uint8_t(~coverage[i]);
  return true;
}

bool CameraPairWarper::xTransportMask(const uint8_t* const* sourceRows, ScanDirection direction) {
  if (sourceRows == nullptr) return false;
  // A position takes the first non-zero mask sample that lands on it in scan
  // order. Source pixels whose mask is 0 would only write 0 onto 0, so only
  // the marked ones are mapped.
  const int width = m_width;
  const int height = m_height;
  std::memset(m_warpedDepth->GetBuffer(), 0, size_t(m_warpedDepth->GetLumaSize()));
  uint8_t** target = m_warpedDepth->Rows(0);
  uint8_t** mask = m_holeMask->Rows(0);
  const bool leftToRight = direction == ScanDirection::LeftToRight;
  for (int y = 0; y < height; ++y) {
    const uint8_t* maskRow = mask[y];
    const uint8_t* depthRow = sourceRows[y];
    for (int i = 0; i < width; ++i) {
      const int x = leftToRight ? i : width - 1 - i;
      const uint8_t mark = maskRow[x];
      if (mark == 0) continue;
      int u = 0, v = 0;
      if (m_unitDenominator) {
        // p2 is exactly 1: the quotients are p0 and p1 themselves.
        const double* h = m_forward[depthRow[x]];
        const double xd = x, yd = y;
        if (!RoundPosition(h[0] * xd + h[1] * yd + h[2], u) || !RoundPosition(h[3] * xd + h[4] * yd + h[5], v)) continue;
      } else if (!MapRounded(m_forward[depthRow[x]], x, y, u, v)) {
        continue;
      }
      if (u < 0 || u >= width || v < 0 || v >= height || target[v][u] != 0) continue;
      target[v][u] = mark;
    }
  }
  return true;
}

void CameraPairWarper::xFillDepthHoles(uint8_t* const* depthRows, uint8_t* const* maskRows,
                                       int width, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t* depth = depthRows[y];
    uint8_t* mask = maskRows[y];
    bool open = false;
    int startW = 0;
    uint8_t leftValue = 255;
    auto closeRun = [&](int stopW, uint8_t rightValue) {
      const uint8_t value = leftValue < rightValue ? leftValue : rightValue;
      for (int k = startW; k <= stopW; ++k) {
        depth[k] = value;
        mask[k] = 0;
      }
      open = false;
    };
    for (int x = 0; x < width; ++x) {
      if (!open) {
        // Outside a run only a hole (255) matters: skip eight zero columns at a time.
        while (x + 8 <= width) {
          uint64_t word;
          std::memcpy(&word, mask + x, 8);
          if (word != 0) break;
          x += 8;
        }
        if (x >= width) break;
      }
      if (!open && mask[x] == kHole) {
        open = true;
        startW = x;
        leftValue = x == 0 ? 255 : depth[x - 1];
      } else if (open && mask[x] == 0) {
        closeRun(x - 1, depth[x]);
      }
    }
    if (open) closeRun(width - 1, 255);
  }
}

void CameraPairWarper::xFillDepthHoles(CIYuv& depth, CIYuv& holeMask) {
  Check(depth.GetWidth() == holeMask.GetWidth() && depth.GetHeight() == holeMask.GetHeight(), "CameraPairWarper",
        "hole fill of pictures of different sizes");
  if (depth.IsEmpty()) return;
  xFillDepthHoles(depth.Rows(0), holeMask.Rows(0), depth.GetWidth(), depth.GetHeight());
}

void CameraPairWarper::MapPoint(const double* h, double x, double y, double& mappedX,
                                double& mappedY) {
  const double p0 = h[0] * x + h[1] * y + h[2];
  const double p1 = h[3] * x + h[4] * y + h[5];
  const double p2 = h[6] * x + h[7] * y + h[8];
  mappedX = p0 / p2;
  mappedY = p1 / p2;
}

bool CameraPairWarper::RoundPosition(double value, int& position) {
  return TruncatePosition(value + 0.5, position);
}

bool CameraPairWarper::TruncatePosition(double value, int& position) {
  if (!(value > kBelowIntRange && value < kAboveIntRange)) return false;  // also NaN
  position = int(value);
  return true;
}

bool CameraPairWarper::MapRounded(const double* h, int x, int y, int& column, int& row) {
  double mappedX = 0.0, mappedY = 0.0;
  MapPoint(h, x, y, mappedX, mappedY);
  return RoundPosition(mappedX, column) && RoundPosition(mappedY, row);
}

}  // namespace view_synthesis
