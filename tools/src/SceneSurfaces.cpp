/*
 * Colours the scene's surfaces and moves its objects from frame to frame. Shade picks a pattern by
 * material and builds it from lattice noise in texture units; on moving objects these are measured
 * from the object's own origin or centre, so the pattern travels along. ObjectsAt copies the base
 * objects and shifts them with Translate, which calls SetBox so that the bounding boxes follow.
 * Colours can come out above 1, and the renderer clamps them.
 */
#include "tools/SceneSurfaces.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace view_synthesis::tools::scene {

namespace {

// The slope is 0 at t = 0 and t = 1, so the noise shows no creases where cells meet.
double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }

double ValueNoise2(const NoiseLattice& n, double u, double v, uint64_t salt) {
  const int64_t i = Cell(u), j = Cell(v);
  const double fu = Smooth(u - double(i)), fv = Smooth(v - double(j));
  const double a = n.At(i, j, salt), b = n.At(i + 1, j, salt);
  const double c = n.At(i, j + 1, salt), d = n.At(i + 1, j + 1, salt);
  const double top = a + (b - a) * fu, bottom = c + (d - c) * fu;
  return top + (bottom - top) * fv;
}

double ValueNoise3(const NoiseLattice& n, double u, double v, double w, uint64_t salt) {
  const int64_t i = Cell(u), j = Cell(v), k = Cell(w);
  const double fu = Smooth(u - double(i)), fv = Smooth(v - double(j)), fw = Smooth(w - double(k));
  double layer[2];
  // The offset depends on k + dk alone, so the upper layer of cell k = 2 and the lower layer of
  // cell k = 3 both add 213 to i and 111 to j. Otherwise the noise would jump between cells.
  for (int dk = 0; dk < 2; ++dk) {
    // Each z layer reads the table at another offset.
    const int64_t li = i + 71 * (k + dk), lj = j + 37 * (k + dk);
    const double a = n.At(li, lj, salt), b = n.At(li + 1, lj, salt);
    const double c = n.At(li, lj + 1, salt), d = n.At(li + 1, lj + 1, salt);
    const double top = a + (b - a) * fu, bottom = c + (d - c) * fu;
    layer[dk] = top + (bottom - top) * fv;
  }
  return layer[0] + (layer[1] - layer[0]) * fw;
}

// Three octaves of value noise, in [0, 1].
double Fbm2(const NoiseLattice& n, double u, double v, uint64_t salt) {
  // Each octave doubles the frequency, halves the weight and takes its own salt; the weights' sum
  // 1.75 is divided out. A call uses salt to salt + 2, so callers pick other offsets for their
  // further noise.
  return (ValueNoise2(n, u, v, salt) + 0.5 * ValueNoise2(n, 2.0 * u, 2.0 * v, salt + 1) +
          0.25 * ValueNoise2(n, 4.0 * u, 4.0 * v, salt + 2)) *
         (1.0 / 1.75);
}

double Fbm3(const NoiseLattice& n, double u, double v, double w, uint64_t salt) {
  return (ValueNoise3(n, u, v, w, salt) + 0.5 * ValueNoise3(n, 2.0 * u, 2.0 * v, 2.0 * w, salt + 1)) *
         (1.0 / 1.5);
}

// Both vectors must have length 1, with light pointing towards the light. A surface facing away
// keeps 0.35; one tilted by 60 degrees gets 0.35 + 0.65 * 0.5 = 0.675.
double Lambert(const Vec3& normal, const Vec3& light) {
  const double d = normal.x * light.x + normal.y * light.y + normal.z * light.z;
  return 0.35 + 0.65 * (d > 0.0 ? d : 0.0);
}

Rgb ShadeWall(const Surface& s, const Vec3& p, const NoiseLattice& n) {
  const double u = (p.x - s.texOrigin.x) * s.texScale, v = p.y * s.texScale;
  constexpr double kBrickHeight = 28.0, kBrickWidth = 60.0, kMortar = 3.0;
  // Odd rows shift by half a brick, and mortar fills the low edges of each cell. At u = 70, v = 30
  // this gives row 1, offset 30, column 1, lu = 40 and lv = 2; lv is below 3, so the point is
  // mortar.
  const int64_t row = Cell(v * (1.0 / kBrickHeight));
  const double offset = (row & 1) ? 0.5 * kBrickWidth : 0.0;
  const int64_t column = Cell((u + offset) * (1.0 / kBrickWidth));
  const double lu = u + offset - double(column) * kBrickWidth;
  const double lv = v - double(row) * kBrickHeight;
  const double light = 0.75 + 0.35 * ValueNoise2(n, u * (1.0 / 300.0), v * (1.0 / 300.0), s.noiseSeed + 7);
  if (lu < kMortar || lv < kMortar) {
    return Scaled(s.colourC,
                  light * (0.85 + 0.15 * ValueNoise2(n, u * (1.0 / 2.0), v * (1.0 / 2.0), s.noiseSeed + 5)));
  }
  // Looked up by cell and not by position, so a brick has one base colour throughout.
  const Rgb brick = Mix(s.colourA, s.colourB, n.At(3 * column + 1, 5 * row, s.noiseSeed));
  return Scaled(brick, light * (0.8 + 0.25 * Fbm2(n, u * (1.0 / 9.0), v * (1.0 / 9.0), s.noiseSeed)));
}

Rgb ShadeFloor(const Surface& s, const Vec3& p, const NoiseLattice& n) {
  const double u = p.x * s.texScale, v = p.z * s.texScale;
  constexpr double kTile = 90.0;
  // The parity test also holds for negative cells, as -1 & 1 is 1, so the tiles keep alternating
  // across x = 0.
  const bool dark = ((Cell(u * (1.0 / kTile)) + Cell(v * (1.0 / kTile))) & 1) != 0;
  const Rgb tile = dark ? s.colourA : s.colourB;
  const Rgb stained = Mix(tile, s.colourC, 0.35 * Fbm2(n, u * (1.0 / 60.0), v * (1.0 / 60.0), s.noiseSeed));
  return Scaled(stained, 0.85 + 0.3 * ValueNoise2(n, u * (1.0 / 1.7), v * (1.0 / 1.7), s.noiseSeed + 3));
}

Rgb ShadePanel(const Surface& s, const Vec3& p, const NoiseLattice& n) {
  const double u = (p.x - s.texOrigin.x) * s.texScale, v = (p.y - s.texOrigin.y) * s.texScale;
  // Bands repeat every 7 units of v, and the noise shifts them by up to 2.5 bands. The first 7
  // percent of each band is darkened into a line below.
  const double grain = v * (1.0 / 7.0) + 2.5 * Fbm2(n, u * (1.0 / 50.0), v * (1.0 / 25.0), s.noiseSeed);
  Rgb wood = Mix(s.colourA, s.colourB, Triangle(grain));
  if (Fract(grain) < 0.07) wood = Scaled(wood, 0.45);
  return Scaled(wood, 0.65 + 0.35 * Clamp01(u / s.extentU));
}

Rgb ShadeCard(const Surface& s, const Vec3& p, const NoiseLattice& n) {
  const double u = (p.x - s.texOrigin.x) * s.texScale, v = (p.y - s.texOrigin.y) * s.texScale;
  constexpr double kBorder = 5.0, kStripe = 14.0, kBlock = 20.0;
  // Relies on texOrigin being the corner (x0, y0) and on extents in texture units, as addCard sets
  // them.
  if (u < kBorder || v < kBorder || u > s.extentU - kBorder || v > s.extentV - kBorder) {
    return {0.05, 0.05, 0.08};
  }
  Rgb colour;
  if (u < 0.5 * s.extentU) {
    const Rgb stripe = Fract((u + v) * (1.0 / kStripe)) < 0.5 ? s.colourA : s.colourB;
    colour = Mix(stripe, s.colourC, 0.6 * Clamp01(v / s.extentV));
  } else {
    const int64_t cu = Cell(u * (1.0 / kBlock)), cv = Cell(v * (1.0 / kBlock));
    colour = {0.15 + 0.8 * n.At(cu, cv, s.noiseSeed), 0.15 + 0.8 * n.At(cu, cv, s.noiseSeed + 1),
              0.15 + 0.8 * n.At(cu, cv, s.noiseSeed + 2)};
  }
  return Scaled(colour, 0.9 + 0.2 * ValueNoise2(n, u * (1.0 / 3.0), v * (1.0 / 3.0), s.noiseSeed + 9));
}

}  // namespace

Rgb Shade(const Surface& s, const Vec3& p, const Vec3& light, const NoiseLattice& lattice) {
  switch (s.material) {
    case Material::Wall:
      return ShadeWall(s, p, lattice);
    case Material::Floor:
      return ShadeFloor(s, p, lattice);
    case Material::Panel:
      return ShadePanel(s, p, lattice);
    case Material::Card:
      return ShadeCard(s, p, lattice);
    case Material::Marble: {
      // The point lies on the sphere, so dividing its offset from the centre by the radius gives a
      // unit normal.
      const Vec3 n{(p.x - s.centre.x) * s.inverseRadius, (p.y - s.centre.y) * s.inverseRadius,
                   (p.z - s.centre.z) * s.inverseRadius};
      const double lx = (p.x - s.centre.x) * s.texScale, ly = (p.y - s.centre.y) * s.texScale,
                   lz = (p.z - s.centre.z) * s.texScale;
      // (0.8, 0.6) has length 1, so the veins repeat every 18 units along that direction before
      // the noise bends them.
      const double vein =
          (0.8 * lx + 0.6 * ly) * (1.0 / 18.0) +
          2.2 * Fbm3(lattice, lx * (1.0 / 35.0), ly * (1.0 / 35.0), lz * (1.0 / 35.0), s.noiseSeed);
      const Rgb stone = Fract(vein) < 0.06 ? s.colourC : Mix(s.colourA, s.colourB, Triangle(vein));
      return Scaled(stone, Lambert(n, light));
    }
    case Material::Checker: {
      const Vec3 n{(p.x - s.centre.x) * s.inverseRadius, (p.y - s.centre.y) * s.inverseRadius,
                   (p.z - s.centre.z) * s.inverseRadius};
      const double lx = (p.x - s.centre.x) * s.texScale, ly = (p.y - s.centre.y) * s.texScale,
                   lz = (p.z - s.centre.z) * s.texScale;
      constexpr double kSquare = 14.0;
      // The pattern is made of cubes of side 14 in space around the centre, so it needs no mapping
      // of the sphere's surface.
      const bool odd =
          ((Cell(lx * (1.0 / kSquare)) + Cell(ly * (1.0 / kSquare)) + Cell(lz * (1.0 / kSquare))) & 1) != 0;
      return Scaled(odd ? s.colourA : s.colourB, Lambert(n, light));
    }
    case Material::Banded: {
      // The pole's axis is vertical, so its normal has no y part; the wire's axis runs along x, so
      // its normal has no x part.
      const Vec3 n{(p.x - s.centre.x) * s.inverseRadius, 0.0, (p.z - s.centre.z) * s.inverseRadius};
      const double v = (p.y - s.texOrigin.y) * s.texScale;
      return Scaled(Fract(v * (1.0 / 26.0)) < 0.5 ? s.colourA : s.colourB, Lambert(n, light));
    }
    case Material::Wire: {
      const Vec3 n{0.0, (p.y - s.centre.y) * s.inverseRadius, (p.z - s.centre.z) * s.inverseRadius};
      return Scaled(s.colourA, Lambert(n, light));
    }
  }
  return {};
}

void SetBox(Surface& s) {
  // Shapes without a radius get 0 here instead of a division by zero.
  s.inverseRadius = s.radius > 0.0 ? 1.0 / s.radius : 0.0;
  switch (s.shape) {
    case Shape::Card:
      s.boxMin = {s.x0, s.y0, s.z0};
      s.boxMax = {s.x1, s.y1, s.z0};
      break;
    case Shape::Panel: {
      // z0 is the depth at x0, and the slope leads to the other edge. Either edge may be the
      // nearer one, hence fmin and fmax.
      const double zRight = s.z0 + s.slope * (s.x1 - s.x0);
      s.boxMin = {s.x0, s.y0, std::fmin(s.z0, zRight)};
      s.boxMax = {s.x1, s.y1, std::fmax(s.z0, zRight)};
      break;
    }
    case Shape::Sphere:
      s.boxMin = {s.centre.x - s.radius, s.centre.y - s.radius, s.centre.z - s.radius};
      s.boxMax = {s.centre.x + s.radius, s.centre.y + s.radius, s.centre.z + s.radius};
      break;
    case Shape::Pole:
      s.boxMin = {s.centre.x - s.radius, s.y0, s.centre.z - s.radius};
      s.boxMax = {s.centre.x + s.radius, s.y1, s.centre.z + s.radius};
      break;
    case Shape::Wire:
      s.boxMin = {s.x0, s.centre.y - s.radius, s.centre.z - s.radius};
      s.boxMax = {s.x1, s.centre.y + s.radius, s.centre.z + s.radius};
      break;
  }
}

// Centre, texture origin and edges must move together, or the pattern would slide over the object.
// z0 can stay: it is the depth at x0, so a slant moves with its edge.
void Translate(Surface& s, double dx, double dy) {
  s.centre.x += dx;
  s.centre.y += dy;
  s.texOrigin.x += dx;
  s.texOrigin.y += dy;
  s.x0 += dx;
  s.x1 += dx;
  s.y0 += dy;
  s.y1 += dy;
  SetBox(s);
}

std::vector<Surface> SceneLayout::ObjectsAt(int frame) const {
  // Starts from the base positions and not from the previous frame, so frames can be asked for in
  // any order.
  std::vector<Surface> moved = objects;
  for (size_t i = 0; i < moved.size(); ++i) {
    const Motion& m = motions[i];
    // Triangle wave between -1 and 1 at constant speed: with period 40 and phase 0, frame 0 gives
    // 1, frame 10 gives 0 and frame 20 gives -1. The period must not be 0.
    const double t = 4.0 * std::fabs(Fract(double(frame) / m.period + m.phase) - 0.5) - 1.0;
    Translate(moved[i], m.amplitudeX * t, m.amplitudeY * t);
  }
  return moved;
}

}  // namespace view_synthesis::tools::scene
