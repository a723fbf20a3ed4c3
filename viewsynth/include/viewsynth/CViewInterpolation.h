#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/CIYuv.h"
#include "common/CameraPairWarper.h"
#include "common/CameraRecord.h"
#include "common/PageMapping.h"
#include "viewsynth/TextureWarp.h"

namespace view_synthesis::viewsynth {

// Per-frame values of one camera (one triple of an NFT record).
struct CameraTriple {
  double nearDepth = 0.0;
  double farDepth = 0.0;
  double x = 0.0;  // first component of the camera's translation
};

// The three warps of a synthesis: W1 carries the depth from the reference
// camera, W2 fetches the centre view, W3 the side camera's residual.
enum class SynthesisWarp { Depth = 1, View = 2, Residual = 3 };

// Scan direction of one warp of a synthesis, from the x translations of its
// source and target cameras (larger x lies right). The depth warp scans right
// to left when the target lies left of its source and left to right when it
// lies right. Both texture warps search for occluders on the side of their
// source camera: the view warp passes RightToLeft when the source lies right
// of the target and LeftToRight when left; the residual warp, whose mask turns
// the search round, passes the opposite. Where the two x are equal no side is
// better and sideDirection (RightToLeft on the left side, LeftToRight on the
// right) is taken.
ScanDirection WarpScanDirection(SynthesisWarp warp, double sourceX, double targetX, ScanDirection sideDirection);

// Scratch images of one synthesis; each synthesis rewrites all of them before
// reading them. Synthesizers that run at the same time need a set each.
// cv::Mat copies share the buffers.
struct SynthesisWorkspace {
  cv::Mat targetDepth;     // Dv: the warped depth, median filtered and hole filled
  cv::Mat depthHoles;      // Hm: the median filtered hole mask of the depth warp
  cv::Mat widenedHoles;    // Hd: the view warp's holes dilated by one pixel
  cv::Mat viewColour;      // W2's and W3's colour picture, then C and F

  // Allocates every image for W x H; false when memory runs out.
  bool Allocate(int width, int height);
};

// The decoder's view interpolation, in two roles.
//
// Warper: the camera pair warper from a source camera S to a target camera T,
// plus a colour picture (Y, U, V interleaved) and a depth row table through
// which the texture warp reads the target depth (the warped depth picture
// until pointed elsewhere).
//
// Synthesizer: one target view. W0 holds the depth map (smoothed by a 5 x 5
// median); it never warps, so it is a plain picture here rather than a warper
// with geometry. The three warpers: W1 warps the depth from the reference
// camera to the target, W2 fetches the centre view, W3 the side camera's
// residual; what neither supplies is inpainted.
class CViewInterpolation : public CameraPairWarper {
 public:
  CViewInterpolation();
  ~CViewInterpolation() override;

  // ---- Warper role ----

  // The camera pair set-up for S -> T with this range, plus the depth row
  // table. False when a picture or the row table cannot be allocated.
  bool InitWarper(int width, int height, bool perFrameValueMode, double nearDepth, double farDepth,
                  const CameraRecord& source, const CameraRecord& target);
  // The decoder's forward warp of a W x H depth picture in the given
  // direction; the nearer (or equal) sample wins.
  bool xForwardWarpDepth(const uint8_t* const* sourceRows, ScanDirection direction);
  // Fetches the W x H 4:4:4 texture planes (Y, U, V) into the colour picture
  // through the target depth of the row table; the hole mask marks the holes
  // (the coverage picture is not written). With a mask only its non-zero pixels are
  // fetched and the occlusion search looks the other way. packedRows, when
  // given, are the same texture's PackedTexture rows. keepSkipped: pixels the
  // mask skips keep their colour (for a caller that reads only the mask's).
  bool xWarpTexture(const std::array<const uint8_t* const*, 3>& planes, ScanDirection direction,
                    const uint8_t* const* maskRows, const uint8_t* const* packedRows = nullptr,
                    bool keepSkipped = false);
  // Makes the texture warp read the target depth from these H rows.
  void SetDepthRows(const uint8_t* const* rows);

  cv::Mat& GetColour() { return m_colour; }
  // Makes the texture warp write into this image (shared buffer) when it is W x H, 3 channels.
  void SetColourImage(const cv::Mat& colour) { m_colour = colour; }
  // The Y planes of the warped depth and the hole mask as OpenCV images (no copy).
  cv::Mat WarpedDepthImage();
  cv::Mat HoleMaskImage();

  // Blends the luma of a 3-channel W x H image across the steps of a mask (see SmoothSeams).
  static void xSmoothSeams(cv::Mat& colour, const cv::Mat& mask);

  // ---- Synthesizer role ----

  // Sets up W1 (reference camera -> target, range A), W2 (centre camera ->
  // target, range A) and W3 (side camera -> target, range B), in that order;
  // false as soon as one fails.
  bool InitSynthesizer(int width, int height, bool perFrameValueMode, double nearA, double farA,
                       double nearB, double farB, const CameraRecord& side, const CameraRecord& centre,
                       const CameraRecord& reference, const CameraRecord& target);
  // The pictures of the next synthesis (not owned, all 4:4:4 W x H): the centre
  // view, the side's residual picture and the depth map (Y plane); the side's
  // scan direction (RightToLeft left, LeftToRight right), taken by a warp whose
  // two cameras share x.
  // smoothedDepth is the depth map's 5 x 5 median (W x H, 8-bit, shared by
  // the targets of a side; see dsp::Median5x5).
  // packedTexture and packedResidual, when given, are the centre view and the
  // residual picture packed (shared by the targets).
  void SetInputs(const CIYuv* texture, const CIYuv* residual, const CIYuv* depth, ScanDirection sideDirection,
                 const cv::Mat* smoothedDepth, const PackedTexture* packedTexture = nullptr,
                 const PackedTexture* packedResidual = nullptr);
  // Lets this synthesizer work in a shared set of scratch images, and its
  // warpers in fewer pictures: W3 fetches straight into C and the three
  // share one hole mask (each read before the next warp writes it), so that
  // afterwards the warpers' hole masks and W3's colour picture show the last
  // warp's and C.
  void SetWorkspace(const SynthesisWorkspace& workspace);
  // The pictures of the warpers a synthesis writes: W1's warped depth and
  // the hole mask the three share (Y planes; the workspace is its owner's).
  void AddWarperPages(PageList& pages);
  // Per-frame value mode: the values of the side, centre and reference cameras.
  void SetCameraValues(const CameraTriple& side, const CameraTriple& centre, const CameraTriple& reference);
  // Synthesizes the target into a 4:2:0 W x H output picture. In per-frame
  // value mode the warpers first take the cameras' values and the target's x
  // and " V " is appended to console when one is given. Returns 1
  // (0 before InitSynthesizer and SetInputs with every picture); OpenCV errors propagate as exceptions.
  int Synthesize(CIYuv& output, const CameraTriple& target, std::string* console = nullptr);

  // The warpers of a synthesizer: 1 depth, 2 view, 3 residual.
  CViewInterpolation& GetWarper(int index) { return *m_warpers[size_t(index - 1)]; }
  // The scan direction a warp takes from its cameras as they stand now (after
  // the last per-frame update); Synthesize uses it for that warp. Before
  // InitSynthesizer: the side's direction.
  ScanDirection ScanDirectionOf(SynthesisWarp warp) const;

 private:
  // Warper role.
  std::vector<const uint8_t*> m_depthRows;
  cv::Mat m_colour;          // CV_8UC3, allocated by the first texture warp

  // Synthesizer role.
  std::array<std::unique_ptr<CViewInterpolation>, 3> m_warpers;
  bool m_perFrameValues = false;
  const CIYuv* m_texture = nullptr;
  const CIYuv* m_residual = nullptr;
  const CIYuv* m_depth = nullptr;
  const cv::Mat* m_smoothedInput = nullptr;
  const PackedTexture* m_packedTexture = nullptr;
  const PackedTexture* m_packedResidual = nullptr;
  ScanDirection m_sideDirection = ScanDirection::LeftToRight;
  CameraTriple m_side, m_centre, m_reference;
  // Work images, allocated by the first synthesis unless a shared set is given.
  SynthesisWorkspace m_work;
};

}  // namespace view_synthesis::viewsynth
