/*
 * Renders a texture picture and a matching depth picture of the scene for a camera at a given x
 * and frame, by casting rays row by row. Render takes the objects at their positions for that
 * frame, projects their boxes, and lets CastRow find the nearest surface per sample; Shade then
 * colours the hit points. Colour averages four samples per pixel, while depth uses one ray through
 * the pixel centre. TraceDepth answers for a single position through the same CastRow.
 */
#include "tools/SceneRenderer.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "common/Check.h"
#include "tools/DepthLevel.h"
#include "tools/SceneSurfaces.h"

namespace view_synthesis::tools {

using namespace scene;

namespace {

// A surface's bounding box on the picture.
struct ScreenBox {
  double uMin, uMax, vMin, vMax;
};

// The negated comparison also sends NaN to 0, and the range is tested before the cast because
// converting an out of range double to int is undefined. 127.5 gives 128.
int RoundToByte(double v) {
  const double r = std::floor(v + 0.5);
  if (!(r > 0.0)) return 0;
  return r > 255.0 ? 255 : int(r);
}

// Samples of one picture row: positions x0 + j * step, j = 0 ... count-1.
struct SampleRow {
  double y;
  double x0;
  double step;
  int count;
};

// x component of the ray direction through sample j (z component 1).
double RayDx(const SampleRow& row, int j, double cx, double inverseFocal) {
  return (row.x0 + j * row.step - cx) * inverseFocal;
}

// Negative, so that they cannot collide with object indices, which start at 0.
constexpr int kWallId = -2;
constexpr int kFloorId = -1;

}  // namespace

SceneRenderer::SceneRenderer(const SceneSettings& settings) : m_settings(settings) {
  const double w = settings.width, h = settings.height;
  m_intrinsics.focal = w;
  m_intrinsics.cx = (w - 1.0) / 2.0;
  m_intrinsics.cy = (h - 1.0) / 2.0;
  m_layout = MakeSceneLayout(settings, m_intrinsics);
}

SceneRenderer::~SceneRenderer() = default;

CameraRecord SceneRenderer::CameraAt(double centreX) const {
  CameraRecord r;
  r.K[0][0] = m_intrinsics.focal;
  r.K[0][2] = m_intrinsics.cx;
  r.K[1][1] = m_intrinsics.focal;
  r.K[1][2] = m_intrinsics.cy;
  r.K[2][2] = 1.0;
  for (int i = 0; i < 3; ++i) r.R[i][i] = 1.0;
  // The position goes in as it is, the same value Render takes as ray origin. With the identity
  // rotation, cameras differ only by a shift along x.
  r.t[0] = centreX;
  return r;
}

namespace {

// Nearest surface of every sample of a row: z and which surface (wall,
// floor or an object index), through the objects whose screen box covers
// the row.
void CastRow(const Surface& wall, const Surface& floor, const std::vector<Surface>& objects,
             const std::vector<ScreenBox>& boxes, const PinholeIntrinsics& k, double ox, const SampleRow& row,
             double* z, int* id) {
  const double inverseFocal = 1.0 / k.focal;
  const double dy = (row.y - k.cy) * inverseFocal;
  // Ray directions have z = 1, so the ray parameter is the depth. Wall depth is constant and floor
  // depth depends on dy alone, so one background value serves the whole row. Rays with dy at or
  // below 0 do not reach the floor.
  double background = wall.z0;
  int backgroundId = kWallId;
  if (dy > 0.0) {
    const double floorZ = floor.y0 / dy;
    if (floorZ < background) {
      background = floorZ;
      backgroundId = kFloorId;
    }
  }
  for (int j = 0; j < row.count; ++j) {
    z[j] = background;
    id[j] = backgroundId;
  }
  constexpr double kMargin = 1.0;  // pixels around each screen box
  for (size_t i = 0; i < objects.size(); ++i) {
    const ScreenBox& box = boxes[i];
    if (row.y < box.vMin - kMargin || row.y > box.vMax + kMargin) continue;
    // Sample indices inside the widened box. With x0 = -0.25, step 0.5 and a box from 10 to 12,
    // first is ceil(18.5) = 19 and last is floor(26.5) = 26. They stay doubles until clamped,
    // because TraceDepth passes infinite boxes that no int can hold.
    const double first = std::ceil((box.uMin - kMargin - row.x0) / row.step);
    const double last = std::floor((box.uMax + kMargin - row.x0) / row.step);
    if (last < 0.0 || first > double(row.count - 1)) continue;
    const int j0 = first < 0.0 ? 0 : int(first);
    const int j1 = last > double(row.count - 1) ? row.count - 1 : int(last);
    const Surface& s = objects[i];
    for (int j = j0; j <= j1; ++j) {
      const double dx = RayDx(row, j, k.cx, inverseFocal);
      const double hit = Intersect(s, ox, dx, dy);
      // Strictly nearer, so at equal depth the background or the earlier object stays.
      if (hit < z[j]) {
        z[j] = hit;
        id[j] = int(i);
      }
    }
  }
}

// The boxes depend on the camera position and the moved objects, so they hold for one picture
// only. Bits 0, 1 and 2 of c pick the x, y and z side: c = 5 is max x, min y, max z.
std::vector<ScreenBox> ScreenBoxes(const std::vector<Surface>& objects, const PinholeIntrinsics& k,
                                   double ox) {
  std::vector<ScreenBox> boxes;
  boxes.reserve(objects.size());
  for (const Surface& s : objects) {
    ScreenBox box{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    // Every object lies in front of the cameras, so the box of the projected
    // corners bounds the projection of the whole object.
    for (int c = 0; c < 8; ++c) {
      const double x = (c & 1) ? s.boxMax.x : s.boxMin.x;
      const double y = (c & 2) ? s.boxMax.y : s.boxMin.y;
      const double zc = (c & 4) ? s.boxMax.z : s.boxMin.z;
      const double u = k.cx + k.focal * (x - ox) / zc;
      const double v = k.cy + k.focal * y / zc;
      box.uMin = std::fmin(box.uMin, u);
      box.uMax = std::fmax(box.uMax, u);
      box.vMin = std::fmin(box.vMin, v);
      box.vMax = std::fmax(box.vMax, v);
    }
    boxes.push_back(box);
  }
  return boxes;
}

}  // namespace

void SceneRenderer::Render(double centreX, int frame, CIYuv& texture, CIYuv& depth) const {
  const int w = m_settings.width, h = m_settings.height;
  Check(texture.GetWidth() == w && texture.GetHeight() == h && texture.GetChromaFormat() == kYuv420 &&
            depth.GetWidth() == w && depth.GetHeight() == h && depth.GetChromaFormat() == kYuv420,
        "mkscene", "pictures of the wrong size");
  const SceneLayout& L = *m_layout;
  const PinholeIntrinsics& k = m_intrinsics;
  const std::vector<Surface> objects = L.ObjectsAt(frame);
  const std::vector<ScreenBox> boxes = ScreenBoxes(objects, k, centreX);

  const int subCount = 2 * w;
  const double inverseFocal = 1.0 / k.focal;
  std::vector<double> z(static_cast<size_t>(subCount));
  std::vector<int> id(static_cast<size_t>(subCount));
  std::vector<Rgb> sum(static_cast<size_t>(w));
  std::vector<double> cb(2 * static_cast<size_t>(w)), cr(2 * static_cast<size_t>(w));

  uint8_t** texY = texture.Rows(0);
  uint8_t** texU = texture.Rows(1);
  uint8_t** texV = texture.Rows(2);
  uint8_t** depthY = depth.Rows(0);

  for (int y = 0; y < h; ++y) {
    for (Rgb& s : sum) s = {};
    for (int sub = 0; sub < 2; ++sub) {
      // Two sub-rows at y - 0.25 and y + 0.25, with two samples per pixel in each: j = 2 and 3 lie
      // at 0.75 and 1.25, and both add to pixel 1 through j >> 1.
      const SampleRow row{y - 0.25 + 0.5 * sub, -0.25, 0.5, subCount};
      CastRow(L.wall, L.floor, objects, boxes, k, centreX, row, z.data(), id.data());
      const double dy = (row.y - k.cy) * inverseFocal;
      for (int j = 0; j < subCount; ++j) {
        const double dx = RayDx(row, j, k.cx, inverseFocal);
        const Vec3 p{centreX + z[j] * dx, z[j] * dy, z[j]};
        const Surface& s = id[j] == kWallId ? L.wall : (id[j] == kFloorId ? L.floor : objects[size_t(id[j])]);
        const Rgb c = Shade(s, p, L.light, L.lattice);
        Rgb& acc = sum[size_t(j >> 1)];
        acc.r += Clamp01(c.r);
        acc.g += Clamp01(c.g);
        acc.b += Clamp01(c.b);
      }
    }
    double* cbRow = cb.data() + size_t(y & 1) * size_t(w);
    double* crRow = cr.data() + size_t(y & 1) * size_t(w);
    for (int x = 0; x < w; ++x) {
      const double r = 0.25 * sum[size_t(x)].r, g = 0.25 * sum[size_t(x)].g, b = 0.25 * sum[size_t(x)].b;
      // Limited range BT.601: white gives luma 16 + 219 = 235, and the weights of each chroma line
      // sum to 0, so greys give 128.
      texY[y][x] = uint8_t(RoundToByte(16.0 + 219.0 * (0.299 * r + 0.587 * g + 0.114 * b)));
      cbRow[x] = 128.0 + 224.0 * (-0.168736 * r - 0.331264 * g + 0.5 * b);
      crRow[x] = 128.0 + 224.0 * (0.5 * r - 0.418688 * g - 0.081312 * b);
    }
    // The chroma buffers hold the even row first and the odd row second. Once the odd one is in,
    // each 2x2 block is averaged, and only then rounded.
    if ((y & 1) == 1 && y / 2 < texture.GetChromaHeight()) {
      const double* cb0 = cb.data();
      const double* cb1 = cb.data() + w;
      const double* cr0 = cr.data();
      const double* cr1 = cr.data() + w;
      for (int x = 0; x < texture.GetChromaWidth(); ++x) {
        const int a = 2 * x, b = 2 * x + 1;
        texU[y / 2][x] = uint8_t(RoundToByte(0.25 * (cb0[a] + cb0[b] + cb1[a] + cb1[b])));
        texV[y / 2][x] = uint8_t(RoundToByte(0.25 * (cr0[a] + cr0[b] + cr1[a] + cr1[b])));
      }
    }

    // Depth is cast afresh, since averaging samples across an edge would give a depth where no
    // surface is. This overwrites z and id, so the row's colours must be finished by now.
    const SampleRow centres{double(y), 0.0, 1.0, w};
    CastRow(L.wall, L.floor, objects, boxes, k, centreX, centres, z.data(), id.data());
    for (int x = 0; x < w; ++x) {
      depthY[y][x] = uint8_t(LevelOfDistance(z[size_t(x)], m_settings.nearDepth, m_settings.farDepth));
    }
  }
  for (int p = 1; p < 3; ++p) {
    for (int r = 0; r < depth.GetChromaHeight(); ++r) {
      uint8_t* row = depth.Row(p, r);
      for (int c = 0; c < depth.GetChromaWidth(); ++c) row[c] = kNeutralChroma;
    }
  }
}

double SceneRenderer::TraceDepth(double centreX, int frame, double x, double y) const {
  const SceneLayout& L = *m_layout;
  const std::vector<Surface> objects = L.ObjectsAt(frame);
  // Unbounded boxes pass both rejection tests in CastRow, so each object is intersected, and the
  // index range clamps to the single sample j = 0.
  const std::vector<ScreenBox> everywhere(
      objects.size(),
      ScreenBox{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
  double z = 0.0;
  int id = 0;
  CastRow(L.wall, L.floor, objects, everywhere, m_intrinsics, centreX, SampleRow{y, x, 1.0, 1}, &z, &id);
  return z;
}

}  // namespace view_synthesis::tools

