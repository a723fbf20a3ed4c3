// The geometry of a camera pair: matrices, depth table, homographies per
// level and disparity constants. The forward warp (CameraPairWarperWarp.cpp),
// the mask transport (MaskTransport.cpp) and the hole fill
// (DepthHoleFill.cpp) are files of their own.
#include "common/CameraPairWarper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/Check.h"
#include "common/dsp/Mapping.h"

namespace view_synthesis {

namespace {

// Equals 1/255, the step between two of the 255 intervals of an 8-bit level range;
// buildDisparityConstants scales by it.
constexpr double kInverseOf255 = 0.00392156862745098;
// findHomography uses this threshold only in its robust methods; with method 0, as called below,
// it does not alter the fit.
constexpr double kReprojectionThreshold = 3.0;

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
  // Each 4x2 array lies in memory as eight doubles in a row, so one scan covers all four points.
  if (!allFinite(&source[0][0], 8) || !allFinite(&target[0][0], 8)) return false;
  try {
    // Both Mats are headers over the caller's arrays, without a copy; the const_cast serves only
    // the constructor's signature, as the points are just read.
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
  // By now h has been written, even when the answer is false, so a caller must not use h after a
  // failure.
  return allFinite(h, 9);
}

// LU inverse of a 3x3 matrix as OpenCV computes it; a singular matrix gives zeros.
void invert3x3(const double* matrix, double* inverse) {
  const cv::Mat in(3, 3, CV_64F, const_cast<double*>(matrix));
  // out wraps the caller's nine doubles. Its size and type already match the result, so OpenCV
  // writes straight into inverse and allocates nothing.
  cv::Mat out(3, 3, CV_64F, inverse);
  if (cv::invert(in, out, cv::DECOMP_LU) == 0.0) out.setTo(cv::Scalar(0.0));
}

// The matrices of both cameras: K, [R | t] and the projection K [R^T | -R^T t].
void buildMatrices(const WarpGeometryKey& key, WarpGeometry& g) {
  const CameraRecord* cameras[2] = {&key.from, &key.to};
  double (*kMatrices[2])[3] = {g.kFrom, g.kTo};
  // The extrinsics take R and t as the record gives them, which is camera to world: t is the
  // camera's position. The projection needs the opposite direction, worked out below.
  double (*extrinsics[2])[4] = {g.extrinsicFrom, g.extrinsicTo};
  double (*projections[2])[4] = {g.projectionFrom, g.projectionTo};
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
    // The transpose stands in for the inverse, which holds only while R is a pure rotation. With R
    // the identity and t = (5, 0, 0), the last column becomes (-5, 0, 0), so the camera's own
    // position maps to the origin.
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

void buildDepthTable(const WarpGeometryKey& key, WarpGeometry& g) {
  for (int i = 0; i < WarpGeometry::kLevels; ++i) {
    // Levels are spaced evenly in 1/depth, not in depth: level 0 gives farDepth and level 255
    // nearDepth. With near 2 and far 10, level 51 gives 1 / (51 * 0.4 / 255 + 0.1) = 1 / 0.18,
    // about 5.56.
    g.depthOfLevel[i] = 1.0 / (i * (1.0 / key.nearDepth - 1.0 / key.farDepth) / 255.0 + 1.0 / key.farDepth);
    // World Z of the point on the optical axis at this depth. buildHomographies uses it for the
    // whole picture, so a level stands for one plane of constant world Z, and that is what lets a
    // single homography describe it.
    g.worldZOfLevel[i] = g.extrinsicFrom[2][2] * g.depthOfLevel[i] + g.extrinsicFrom[2][3];
  }
}

// For each level, casts the four picture corners onto the level's world plane, projects them into
// the target camera and fits the homography to the four pairs. It reads the matrices and
// worldZOfLevel, so both must be filled before.
void buildHomographies(const WarpGeometryKey& key, WarpGeometry& g) {
  double inverseK[9];
  // A singular K gives a zero inverse and so zero rays; the division by temp[2] then yields
  // non-finite corners, fitHomography refuses them and the levels end as NaN.
  invert3x3(&g.kFrom[0][0], inverseK);
  // Pixel ray in world orientation: R_from * K_from^-1.
  double ray[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += g.extrinsicFrom[i][k] * inverseK[k * 3 + j];
      ray[i][j] = sum;
    }

  // Corners are sample positions, so a width of 1024 runs from 0 to 1023.
  const double right = key.width - 1;
  const double bottom = key.height - 1;
  const double corners[4][2] = {{0.0, 0.0}, {0.0, bottom}, {right, bottom}, {right, 0.0}};
  const double tx = g.extrinsicFrom[0][3];
  const double ty = g.extrinsicFrom[1][3];
  const double tz = g.extrinsicFrom[2][3];

  // The levels are fitted apart from each other: side by side on the threads
  // the run gives the set-up.
  auto fitLevel = [&](int level) {
    const double wz = g.worldZOfLevel[level];
    double mapped[4][2];
    for (int c = 0; c < 4; ++c) {
      const double image[3] = {corners[c][0], corners[c][1], 1.0};
      double temp[3];
      for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += ray[i][k] * image[k];
        temp[i] = sum;
      }
      // Stretches the ray until it meets the plane Z = wz. With the camera at the origin, wz = 50
      // and ray (0.2, 0.1, 1), s is 50 and the world point (10, 5, 50).
      const double s = (wz - tz) / temp[2];
      const double world[4] = {s * temp[0] + tx, s * temp[1] + ty, wz, 1.0};
      double q[3];
      for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += g.projectionTo[i][k] * world[k];
        q[i] = sum;
      }
      mapped[c][0] = q[0] / q[2];
      mapped[c][1] = q[1] / q[2];
    }
    if (fitHomography(corners, mapped, g.forward[level])) {
      invert3x3(g.forward[level], g.backward[level]);
    } else {
      // Both matrices are overwritten, since a refused fit may have left values in forward. NaN
      // marks this level alone; the others keep their results.
      setNaN(g.forward[level], 9);
      setNaN(g.backward[level], 9);
    }
  };
  // Each level writes only its own forward and backward entries and otherwise reads shared values,
  // so no lock is needed. Sixteen is the grain size of the ranges.
  tbb::parallel_for(tbb::blocked_range<int>(0, WarpGeometry::kLevels, 16), [&](const tbb::blocked_range<int>& levels) {
    for (int level = levels.begin(); level < levels.end(); ++level) fitLevel(level);
  });
  // Needs the homographies of all levels, so it has to follow parallel_for, which returns once
  // every range is done.
  dsp::FillHomographyTable(g.forward, key.width, key.height, g.forwardTable);
}

// Disparity is focal length times baseline over depth, with the baseline taken from the x
// positions alone. With fB = 100, near 1 and far 5, the maximum is 100, the minimum 20 and
// perLevel 80 / 255, about 0.314.
void buildDisparityConstants(const WarpGeometryKey& key, WarpGeometry& g) {
  const double fB = std::fabs(key.from.K[0][0]) * std::fabs(key.from.t[0] - key.to.t[0]);
  g.maxDisparity = fB / std::fabs(key.nearDepth);
  g.perLevel = (kInverseOf255 * fB) * std::fabs(1.0 / key.nearDepth - 1.0 / key.farDepth);
  g.minDisparity = fB / std::fabs(key.farDepth);
}

template <class T>
bool sameBits(const T& a, const T& b) {
  // Comparing bits lets a NaN match itself, so such a key can be found again, while 0.0 and -0.0
  // count as different and merely cost a second build.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The geometries of the process by key, held weakly: an entry lives while a
// warper holds its geometry. Expired entries are dropped as new ones come.
struct GeometryCache {
  std::mutex mutex;
  std::vector<std::pair<WarpGeometryKey, std::weak_ptr<const WarpGeometry>>> entries;

  // The live geometry of the key, or null. Called with the mutex held.
  std::shared_ptr<const WarpGeometry> find(const WarpGeometryKey& key) const {
    for (const auto& entry : entries)
      if (SameKey(entry.first, key)) {
        // lock() tests and takes ownership in one step, so the geometry cannot vanish between the
        // check and the return.
        if (std::shared_ptr<const WarpGeometry> live = entry.second.lock()) return live;
      }
    return nullptr;
  }
};

GeometryCache& geometryCache() {
  // Constructed on first use; the language makes that initialisation thread-safe.
  static GeometryCache cache;
  return cache;
}

// The geometry of a warper before InitWarper: every value 0.
const std::shared_ptr<const WarpGeometry>& zeroGeometry() {
  static const std::shared_ptr<const WarpGeometry> zero = std::make_shared<const WarpGeometry>();
  return zero;
}

}  // namespace

bool SameKey(const WarpGeometryKey& a, const WarpGeometryKey& b) {
  // Any further input that BuildWarpGeometry comes to read must be compared here too, or the cache
  // would hand out a geometry built for another value.
  return a.width == b.width && a.height == b.height && sameBits(a.nearDepth, b.nearDepth) &&
         sameBits(a.farDepth, b.farDepth) && sameBits(a.from.K, b.from.K) && sameBits(a.from.R, b.from.R) &&
         sameBits(a.from.t, b.from.t) && sameBits(a.to.K, b.to.K) && sameBits(a.to.R, b.to.R) &&
         sameBits(a.to.t, b.to.t);
}

std::unique_ptr<WarpGeometry> BuildWarpGeometry(const WarpGeometryKey& key) {
  auto geometry = std::make_unique<WarpGeometry>();
  // The order matters: the depth table reads extrinsicFrom, and the homographies read both the
  // matrices and the depth table.
  buildMatrices(key, *geometry);
  buildDepthTable(key, *geometry);
  buildHomographies(key, *geometry);
  buildDisparityConstants(key, *geometry);
  return geometry;
}

std::shared_ptr<const WarpGeometry> SharedWarpGeometry(const WarpGeometryKey& key) {
  GeometryCache& cache = geometryCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (std::shared_ptr<const WarpGeometry> live = cache.find(key)) return live;
  }
  // Built without the lock, so that other pairs are not held up meanwhile.
  std::shared_ptr<const WarpGeometry> built(BuildWarpGeometry(key).release());
  std::lock_guard<std::mutex> lock(cache.mutex);
  // Another thread may have built the same key while the lock was free. Its geometry is then kept
  // and this one dropped, so equal keys share one object.
  if (std::shared_ptr<const WarpGeometry> live = cache.find(key)) return live;
  auto& entries = cache.entries;
  // Clearing expired entries before adding keeps the linear search in find short.
  entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.second.expired(); }),
                entries.end());
  entries.emplace_back(key, built);
  return built;
}

CameraPairWarper::CameraPairWarper()
    : m_geometry(zeroGeometry()),
      m_warpedDepth(std::make_unique<CIYuv>(0, 0, kYuv400)),
      m_coverage(std::make_unique<CIYuv>(0, 0, kYuv400)),
      m_holeMask(std::make_shared<CIYuv>(0, 0, kYuv400)) {}

CameraPairWarper::~CameraPairWarper() = default;

bool CameraPairWarper::InitWarper(int width, int height, bool perFrameValueMode, double nearDepth,
                                  double farDepth, const CameraRecord& from,
                                  const CameraRecord& to) {
  const bool sized = width > 0 && height > 0;
  // If either dimension is not positive, both become 0.
  m_width = sized ? width : 0;
  m_height = sized ? height : 0;
  m_perFrameValueMode = perFrameValueMode;
  m_near = nearDepth;
  m_far = farDepth;
  m_from = from;
  m_to = to;
  // Must come after the assignments above, because the key is read from these members.
  xTakeGeometry();

  // Without all three pictures the warper keeps size 0, so no operation touches them.
  bool allocated = false;
  try {
    m_warpedDepth = std::make_unique<CIYuv>(m_height, m_width, kYuv400, PictureStart::Unset);
    m_coverage = std::make_unique<CIYuv>(m_height, m_width, kYuv400, PictureStart::Unset);
    // A fresh mask ends any earlier sharing, so ShareHoleMask has to be called again after
    // InitWarper.
    m_holeMask = std::make_shared<CIYuv>(m_height, m_width, kYuv400, PictureStart::Unset);
    // Scratch for one source row of the forward warp: the target column and row of each sample.
    m_sampleColumns.assign(size_t(m_width), 0);
    m_sampleRows.assign(size_t(m_width), 0);
    allocated = !m_warpedDepth->IsEmpty() && !m_coverage->IsEmpty() && !m_holeMask->IsEmpty();
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) m_width = m_height = 0;
  return allocated;
}

// Replaces only the depth range and the x positions; size, K, R and the pictures stay as
// InitWarper left them.
bool CameraPairWarper::xUpdateCameras(double nearDepth, double farDepth, double sourceX,
                                      double targetX) {
  m_near = nearDepth;
  m_far = farDepth;
  m_from.t[0] = sourceX;
  m_to.t[0] = targetX;
  xTakeGeometry();
  return true;
}

bool CameraPairWarper::ShareHoleMask(const CameraPairWarper& owner) {
  // Sizes must agree because each warper walks the mask by its own dimensions. Afterwards both
  // write the same picture, so a warp of one replaces the holes of the other.
  if (owner.m_width != m_width || owner.m_height != m_height) return false;
  m_holeMask = owner.m_holeMask;
  return true;
}

WarpGeometryKey CameraPairWarper::GeometryKey() const {
  WarpGeometryKey key;
  key.width = m_width;
  key.height = m_height;
  key.nearDepth = m_near;
  key.farDepth = m_far;
  key.from = m_from;
  key.to = m_to;
  return key;
}

// The old geometry is released only after the new one is found, so an unchanged key finds it still
// alive and nothing is rebuilt.
void CameraPairWarper::xTakeGeometry() { m_geometry = SharedWarpGeometry(GeometryKey()); }

bool CameraPairWarper::HasUnitDenominator(const double* h, int width, int height) {
  return dsp::HasUnitDenominator(h, width, height);
}

bool CameraPairWarper::PositionsFitAnInt(const double* h, int width, int height) {
  return dsp::PositionsFitAnInt(h, width, height);
}

void CameraPairWarper::MapPoint(const double* h, double x, double y, double& mappedX,
                                double& mappedY) {
  // h is row-major. With the identity but h[2] = 5, the point (10, 20) maps to (15, 20). A zero p2
  // is not caught here and gives an infinite or NaN position.
  const double p0 = h[0] * x + h[1] * y + h[2];
  const double p1 = h[3] * x + h[4] * y + h[5];
  const double p2 = h[6] * x + h[7] * y + h[8];
  mappedX = p0 / p2;
  mappedY = p1 / p2;
}

bool CameraPairWarper::RoundPosition(double value, int& position) { return dsp::RoundPosition(value, position); }

bool CameraPairWarper::TruncatePosition(double value, int& position) { return dsp::TruncatePosition(value, position); }

bool CameraPairWarper::MapRounded(const double* h, int x, int y, int& column, int& row) {
  double mappedX = 0.0, mappedY = 0.0;
  MapPoint(h, x, y, mappedX, mappedY);
  // When the column is refused, the row is not computed and keeps its former value, so both
  // outputs count only on true.
  return RoundPosition(mappedX, column) && RoundPosition(mappedY, row);
}

}  // namespace view_synthesis
