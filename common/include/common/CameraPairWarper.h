#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/CIYuv.h"
#include "common/CameraRecord.h"
#include "common/dsp/Mapping.h"

namespace view_synthesis {

// Order in which the forward warp visits the columns of each row.
enum class ScanDirection { LeftToRight, RightToLeft };

// How the forward warp writes: a write rule for a sample landing inside the
// picture times a gap rule for the columns between the previous target column
// and this one. The geometry and the loop are shared.
enum class WarpRule {
  // Every sample is written (last one wins); the gap from the previous column
  // up to u (left to right, u excluded) or down to u (right to left, u
  // included) takes the sample where nothing was written yet.
  LastWinsFillUnwritten,
  // Mask transport: a position still 0 takes this warper's hole mask sample
  // at the source position; no gap fill. The reference of xTransportMask.
  WhereZeroNoFill,
  // A sample is written where it is >= the sample already there; the gap
  // strictly between the previous column and u takes the sample everywhere.
  NotSmallerFillBetween,
};

// What the geometry of a camera pair depends on: the picture size, the
// source camera's depth range and the two cameras.
struct WarpGeometryKey {
  int width = 0;
  int height = 0;
  double nearDepth = 0.0;
  double farDepth = 0.0;
  CameraRecord from;
  CameraRecord to;
};
// Same bits in every field (so NaN equals NaN, 0 and -0 differ).
bool SameKey(const WarpGeometryKey& a, const WarpGeometryKey& b);

// The geometry of a camera pair: matrices, the depth-level table, one
// homography per 8-bit depth level (Hf, source -> target) and its inverse
// (Hb), Hf in the layouts of the row mapping, and the disparity constants.
// A pure function of its key; never changed once built.
struct WarpGeometry {
  static constexpr int kLevels = 256;

  double kFrom[3][3] = {};
  double kTo[3][3] = {};
  double extrinsicFrom[3][4] = {};  // [R | t], camera to world
  double extrinsicTo[3][4] = {};
  double projectionFrom[3][4] = {};  // K * [R^T | -R^T t]
  double projectionTo[3][4] = {};

  double depthOfLevel[kLevels] = {};
  double worldZOfLevel[kLevels] = {};
  double forward[kLevels][9] = {};
  double backward[kLevels][9] = {};
  // forward in the layouts of the row mapping, with its flags for this W x H.
  dsp::HomographyTable forwardTable{};

  double maxDisparity = 0.0;
  double perLevel = 0.0;
  double minDisparity = 0.0;
};

// Builds the geometry of a key afresh.
std::unique_ptr<WarpGeometry> BuildWarpGeometry(const WarpGeometryKey& key);
// The geometry of a key, shared read-only: every warper of the process whose
// key has the same bits holds the same object while one of them holds it
// (frame contexts, warpers of one camera pair, per-frame values that repeat),
// so the homographies of a pair are fitted once. Safe from any thread; two
// threads that ask for a new key at once may both build it (the bytes are
// the same).
std::shared_ptr<const WarpGeometry> SharedWarpGeometry(const WarpGeometryKey& key);

// Geometry between one source camera ("from") and one target camera ("to")
// (a shared WarpGeometry), the forward warp of a depth picture and the
// row-wise hole fill. Pictures are W x H, chroma format 400 (only the Y
// plane is used), addressed Rows(0)[row][col]. Not copyable.
class CameraPairWarper {
 public:
  static constexpr int kLevels = 256;
  static constexpr uint8_t kHole = 255;     // hole mask: nothing written here
  static constexpr uint8_t kWritten = 255;  // coverage: the warp wrote here

  CameraPairWarper();
  virtual ~CameraPairWarper();
  CameraPairWarper(const CameraPairWarper&) = delete;
  CameraPairWarper& operator=(const CameraPairWarper&) = delete;

  // Copies the records, takes the geometry of the pair (SharedWarpGeometry),
  // and (re)allocates the three W x H pictures (samples unset: every warp
  // writes what it reads later). False when width or height is not positive
  // or memory runs out. Degenerate ranges (zero near or far) never fail: the
  // affected levels are NaN.
  bool InitWarper(int width, int height, bool perFrameValueMode, double nearDepth, double farDepth,
                  const CameraRecord& from, const CameraRecord& to);

  // Per-frame update: t_from.x := sourceX, t_to.x := targetX, then the
  // geometry is taken anew for (nearDepth, farDepth). Always true.
  bool xUpdateCameras(double nearDepth, double farDepth, double sourceX, double targetX);

  // Warps a W x H source depth picture (rows of 8-bit levels) through Hf into
  // the warped depth picture, sets coverage (255 = written) and the hole mask
  // (NOT coverage), visiting each row in the given direction. A sample whose
  // mapped position is not finite or not an int is dropped. False only when
  // sourceRows is null.
  bool xForwardWarpDepth(const uint8_t* const* sourceRows, ScanDirection direction, WarpRule rule);

  // Mask transport as a production step: the warped picture becomes exactly
  // what xForwardWarpDepth with WarpRule::WhereZeroNoFill writes there, but
  // only the source pixels whose hole mask sample is non-zero are mapped;
  // coverage and hole mask are left as they are. The mask is this warper's
  // hole mask, or, when maskRows is given, W x H rows read where they stand
  // in its place. False only when sourceRows is null.
  bool xTransportMask(const uint8_t* const* sourceRows, ScanDirection direction,
                      const uint8_t* const* maskRows = nullptr);

  // Fills every run of holes (mask exactly 255 starts a run, exactly 0 ends it)
  // in each row with the smaller of its two neighbours (255 beyond the edges)
  // and clears the mask there. Rows are independent.
  static void xFillDepthHoles(uint8_t* const* depthRows, uint8_t* const* maskRows, int width,
                              int height);
  // Same on the Y planes; the two pictures must have the same size (aborts otherwise).
  static void xFillDepthHoles(CIYuv& depth, CIYuv& holeMask);

  CIYuv& GetWarpedDepth() { return *m_warpedDepth; }
  const CIYuv& GetWarpedDepth() const { return *m_warpedDepth; }
  CIYuv& GetCoverage() { return *m_coverage; }
  const CIYuv& GetCoverage() const { return *m_coverage; }
  CIYuv& GetHoleMask() { return *m_holeMask; }
  const CIYuv& GetHoleMask() const { return *m_holeMask; }
  // Makes this warper write its hole mask into the owner's picture (same
  // size), for warpers that run one after the other and whose hole masks are
  // read before the next warp: one picture instead of one each. False (and
  // nothing changed) when the sizes differ.
  bool ShareHoleMask(const CameraPairWarper& owner);
  // For a warper whose coverage nobody reads: from now on the forward warp
  // (every rule but WhereZeroNoFill, which reads the hole mask) marks what it
  // writes in the hole mask and turns it over there, the same bytes, so the
  // coverage picture is neither written nor mapped.
  void LeaveCoverage() { m_coverageKept = false; }
  bool KeepsCoverage() const { return m_coverageKept; }

  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  bool IsPerFrameValueMode() const { return m_perFrameValueMode; }
  const CameraRecord& GetSourceCamera() const { return m_from; }
  const CameraRecord& GetTargetCamera() const { return m_to; }

  // Z(level) = 1 / (level * (1/near - 1/far) / 255 + 1/far); level 0 ... 255.
  double GetDepthOfLevel(int level) const { return m_geometry->depthOfLevel[level]; }
  // Nine doubles, row-major; all NaN for a level whose fit gave no usable matrix.
  const double* GetForwardHomography(int level) const { return m_geometry->forward[level]; }
  const double* GetBackwardHomography(int level) const { return m_geometry->backward[level]; }

  // Disparity in pixels of level v is perLevel * v + minDisparity.
  double GetMaxDisparity() const { return m_geometry->maxDisparity; }
  double GetPerLevel() const { return m_geometry->perLevel; }
  double GetMinDisparity() const { return m_geometry->minDisparity; }

  // The geometry this warper uses now (shared, read-only).
  const std::shared_ptr<const WarpGeometry>& GetGeometry() const { return m_geometry; }
  // The key of that geometry.
  WarpGeometryKey GeometryKey() const;

  // (mappedX, mappedY) = (p0 / p2, p1 / p2) with p = h * (x, y, 1), each row
  // summed left to right; unrounded, may be infinite or NaN.
  static void MapPoint(const double* h, double x, double y, double& mappedX, double& mappedY);
  // value + 0.5 truncated toward zero; false when that is not finite or not an int.
  static bool RoundPosition(double value, int& position);
  // value truncated toward zero; false when not finite or not an int.
  static bool TruncatePosition(double value, int& position);
  // MapPoint then RoundPosition of both coordinates; false (outside) when either fails.
  static bool MapRounded(const double* h, int x, int y, int& column, int& row);
  // Whether p2 of MapPoint is exactly 1 for homography h at every pixel of a
  // W x H picture (h8 = 1 and h6, h7 too small to move it): the warps then
  // skip p2 and the divisions, which would not change a value.
  static bool HasUnitDenominator(const double* h, int width, int height);
  // Whether p0 + 0.5 and p1 + 0.5 of MapPoint lie within +/-2^30 for h at
  // every pixel of a W x H picture (NaN and infinities fail): their
  // truncation then always fits an int, so the warps without divisions skip
  // the test for positions that do not.
  static bool PositionsFitAnInt(const double* h, int width, int height);
  // HasUnitDenominator for every level's forward homography.
  bool HasUnitForwardDenominator() const { return m_geometry->forwardTable.unitDenominator; }

 private:
  void xTakeGeometry();

  int m_width = 0;
  int m_height = 0;
  bool m_perFrameValueMode = false;
  double m_near = 0.0;
  double m_far = 0.0;
  CameraRecord m_from;
  CameraRecord m_to;

  std::shared_ptr<const WarpGeometry> m_geometry;

  std::unique_ptr<CIYuv> m_warpedDepth;
  std::unique_ptr<CIYuv> m_coverage;
  bool m_coverageKept = true;
  std::shared_ptr<CIYuv> m_holeMask;  // may be another warper's (ShareHoleMask)
  // Per-row scratch of the forward warp (target column and row of each source column).
  std::vector<int> m_sampleColumns;
  std::vector<int> m_sampleRows;
};

}  // namespace view_synthesis
