/*
 * Ray casts a synthetic scene into a 4:2:0 texture picture and a matching depth map. The
 * constructor draws wall, floor, objects and their motions from the seed into a Layout, which
 * later calls only read. For one camera and frame, Render moves the objects, bounds them by screen
 * boxes, finds the nearest surface of each sample with CastRow and colours the hit point with
 * Shade; depth gets its own pass through the pixel centres. TraceDepth follows the same path for
 * one picture point and returns z before it is quantised.
 */
#include "tools/SceneRenderer.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "tools/DepthLevel.h"
#include "common/Check.h"

namespace view_synthesis::tools {

namespace {

// Texture features are sized in reference pixels: pixels of a 1024-wide
// picture, so the scene looks the same at every picture size.
constexpr double kReferenceWidth = 1024.0;

// World axes: x to the right, y downward, z away from the cameras, whose centres lie at y = 0, z =
// 0.
struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

// Nominal range 0 to 1. Shading may exceed 1; Render clamps each sample before adding it up.
struct Rgb {
  double r = 0.0, g = 0.0, b = 0.0;
};

Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Scaled(const Rgb& a, double s) { return {a.r * s, a.g * s, a.b * s}; }

// Each step, a shift-xor or a multiplication by an odd constant, can be undone, so different
// inputs give different outputs.
uint64_t MixBits(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

// Deterministic stream of numbers from the scene seed (splitmix64).
class SeedSequence {
 public:
  explicit SeedSequence(uint64_t seed) : m_state(seed) {}
  uint64_t Next() {
    m_state += 0x9e3779b97f4a7c15ull;
    return MixBits(m_state);
  }
  // The upper 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and 1 itself is not
  // reached.
  double Unit() { return double(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double Symmetric() { return 2.0 * Unit() - 1.0; }           // [-1, 1)
  // Takes three numbers from the stream, for r, g and b in that order. Adding, removing or
  // reordering draws changes everything drawn later from the same seed.
  Rgb Colour(double low, double high) {
    const double span = high - low;
    const double r = low + span * Unit();
    const double g = low + span * Unit();
    const double b = low + span * Unit();
    return {r, g, b};
  }

 private:
  uint64_t m_state;
};

// Lattice cell of a texture coordinate: floor without a library call (the
// portable build has no inline rounding instruction). Coordinates stay far
// below the clamp for any accepted settings; it keeps the conversion defined.
int64_t Cell(double v) {
  constexpr double kLimit = 1e15;
  // Written as a negated comparison so that NaN is caught too and becomes -kLimit.
  if (!(v > -kLimit)) v = -kLimit;
  if (v > kLimit) v = kLimit;
  // The conversion cuts toward zero, so negative fractions need one step down: -2.5 gives t = -2,
  // which is above -2.5, hence -3.
  const int64_t t = int64_t(v);  // toward zero
  return double(t) > v ? t - 1 : t;
}

// In [0, 1) for negative coordinates as well, e.g. -0.25 gives 0.75, so patterns run on across
// zero without being mirrored.
double Fract(double v) { return v - double(Cell(v)); }

// 0 -> 1 -> 0 over each unit interval.
double Triangle(double v) {
  const double f = Fract(v);
  return f < 0.5 ? 2.0 * f : 2.0 - 2.0 * f;
}

double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// A fixed table of random values that every noise reads: hashing each
// lattice point on the fly costs too much per sub-sample. The table repeats
// every 256 cells; a salt shifts each noise to another part of it.
class NoiseLattice {
 public:
  static constexpr int kSize = 256;
  explicit NoiseLattice(uint64_t seed) : m_values(size_t(kSize) * kSize) {
    SeedSequence rng(seed);
    for (double& v : m_values) v = rng.Unit();
  }
  double At(int64_t i, int64_t j, uint64_t salt) const {
    // Unsigned arithmetic and the mask wrap negative cells: i = -1 with salt 0 reads column 255.
    // This needs kSize to be a power of two.
    const uint64_t column = (uint64_t(i) + salt * 113u) & (kSize - 1);
    const uint64_t row = (uint64_t(j) + salt * 59u) & (kSize - 1);
    return m_values[size_t(row * kSize + column)];
  }

 private:
  std::vector<double> m_values;
};

// Has slope 0 at both 0 and 1, so the interpolated noise shows no creases along cell borders.
double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// Blends the four lattice values around (u, v), first along u, then along v. The result stays
// within the range of the table values.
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
  // placeholder
  for (int dk = 0; dk < 2; ++dk) {
    // Each z layer reads the table at another offset.
    const int64_t li = i + 71 * (k + dk), lj = j + 37 * (k + dk);
    // The offset depends only on k + dk, so the upper layer of one cell is the lower layer of the
    // next, and the noise is continuous in w.
    const double a = n.At(li, lj, salt), b = n.At(li + 1, lj, salt);
    const double c = n.At(li, lj + 1, salt), d = n.At(li + 1, lj + 1, salt);
    const double top = a + (b - a) * fu, bottom = c + (d - c) * fu;
    layer[dk] = top + (bottom - top) * fv;
  }
  return layer[0] + (layer[1] - layer[0]) * fw;
}

// Three octaves of value noise, in [0, 1].
double Fbm2(const NoiseLattice& n, double u, double v, uint64_t salt) {
  // The weights 1 + 0.5 + 0.25 add up to 1.75, which the last factor divides out. The octaves use
  // salt, salt + 1 and salt + 2.
  return (ValueNoise2(n, u, v, salt) + 0.5 * ValueNoise2(n, 2.0 * u, 2.0 * v, salt + 1) +
          0.25 * ValueNoise2(n, 4.0 * u, 4.0 * v, salt + 2)) *
         (1.0 / 1.75);
}

// The solid counterpart with two octaves only; their weights add up to 1.5.
double Fbm3(const NoiseLattice& n, double u, double v, double w, uint64_t salt) {
  return (ValueNoise3(n, u, v, w, salt) + 0.5 * ValueNoise3(n, 2.0 * u, 2.0 * v, 2.0 * w, salt + 1)) *
         (1.0 / 1.5);
}

enum class Shape {
  Card,    // plane z = z0 over x in [x0, x1], y in [y0, y1]
  Panel,   // plane z = z0 + slope (x - x0) over x in [x0, x1], y in [y0, y1]
  Sphere,  // centre, radius
  Pole,    // vertical cylinder through (centre.x, centre.z), radius, y in [y0, y1]
  Wire,    // horizontal cylinder along x through (centre.y, centre.z), radius, x in [x0, x1]
};

// Shade derives the normal from the material, not from the shape: Marble and Checker assume a
// sphere, Banded an upright cylinder and Wire one along x. A surface needs a material that suits
// its shape.
enum class Material { Wall, Floor, Panel, Card, Marble, Checker, Banded, Wire };

// One struct serves all shapes, and the shape decides which geometry fields count. inverseRadius,
// boxMin and boxMax are derived by SetBox, which has to run again after any change of the
// geometry.
struct Surface {
  Shape shape = Shape::Card;
  Material material = Material::Card;
  Vec3 centre;
  double radius = 0.0;
  double inverseRadius = 0.0;
  double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0, z0 = 0.0, slope = 0.0;
  double texScale = 1.0;                // reference pixels per world unit
  Vec3 texOrigin;                       // moves with the object
  double extentU = 1.0, extentV = 1.0;  // texture extent in reference pixels (card, panel)
  Rgb colourA, colourB, colourC;
  uint64_t noiseSeed = 0;  // salt of the surface's noises
  Vec3 boxMin, boxMax;     // world bounding box
};

// Back and forth movement of an object: offset = amplitude * triangle(frame).
struct Motion {
  double amplitudeX = 0.0;  // world units
  double amplitudeY = 0.0;
  double period = 1.0;  // frames
  double phase = 0.0;   // fraction of a period
};

// Bounds of one object in the picture of one camera, in pixels; used only to skip samples, while
// Intersect decides about a hit.
struct ScreenBox {
  double uMin, uMax, vMin, vMax;
};

// Light direction (towards the light: up, left and towards the cameras).
constexpr Vec3 kLightRaw{-0.4, -0.6, -0.7};

// Both vectors must have length 1. Sides turned away from the light keep 0.35, and a surface
// facing it gets 0.35 + 0.65 = 1.
double Lambert(const Vec3& normal, const Vec3& light) {
  const double d = normal.x * light.x + normal.y * light.y + normal.z * light.z;
  return 0.35 + 0.65 * (d > 0.0 ? d : 0.0);
}

// The ray is (ox + z * dx, z * dy, z). Its z component is 1, so the ray parameter is the depth
// itself. A miss returns infinity, which is never less than a depth already found, so CastRow
// needs no separate flag.
double Intersect(const Surface& s, double ox, double dx, double dy) {
  constexpr double kMiss = std::numeric_limits<double>::infinity();
  switch (s.shape) {
    case Shape::Card: {
      const double x = ox + s.z0 * dx, y = s.z0 * dy;
      return (x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1) ? s.z0 : kMiss;
    }
    case Shape::Panel: {
      // Putting x = ox + z * dx into the plane equation gives z * (1 - slope * dx) = z0 + slope *
      // (ox - x0). A denominator near 0 means that the ray runs along the panel.
      const double denominator = 1.0 - s.slope * dx;
      if (!(denominator > 1e-9)) return kMiss;
      const double z = (s.z0 + s.slope * (ox - s.x0)) / denominator;
      if (!(z > 0.0)) return kMiss;
      const double x = ox + z * dx, y = z * dy;
      return (x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1) ? z : kMiss;
    }
    case Shape::Sphere: {
      const double mx = ox - s.centre.x, my = -s.centre.y, mz = -s.centre.z;
      // Coefficients of a * z^2 + 2 * b * z + c = 0. With the factor 2 taken out of b, the
      // discriminant is b * b - a * c and the roots are (-b -+ sqrt) / a; the smaller one is the
      // front of the sphere.
      const double a = dx * dx + dy * dy + 1.0;
      const double b = mx * dx + my * dy + mz;
      const double c = mx * mx + my * my + mz * mz - s.radius * s.radius;
      const double discriminant = b * b - a * c;
      if (discriminant < 0.0) return kMiss;
      const double z = (-b - std::sqrt(discriminant)) / a;
      return z > 0.0 ? z : kMiss;
    }
    case Shape::Pole: {
      const double mx = ox - s.centre.x, mz = -s.centre.z;
      // The sphere equation without y, as the axis is vertical. The cylinder has no end caps: if
      // its front hit lies outside y0 ... y1, the ray misses.
      const double a = dx * dx + 1.0;
      const double b = mx * dx + mz;
      const double c = mx * mx + mz * mz - s.radius * s.radius;
      const double discriminant = b * b - a * c;
      if (discriminant < 0.0) return kMiss;
      const double z = (-b - std::sqrt(discriminant)) / a;
      if (!(z > 0.0)) return kMiss;
      const double y = z * dy;
      return (y >= s.y0 && y <= s.y1) ? z : kMiss;
    }
    case Shape::Wire: {
      // The same with x left out: the axis runs along x, so neither ox nor dx enters the
      // quadratic, and x is needed only for the end test.
      const double my = -s.centre.y, mz = -s.centre.z;
      const double a = dy * dy + 1.0;
      const double b = my * dy + mz;
      const double c = my * my + mz * mz - s.radius * s.radius;
      const double discriminant = b * b - a * c;
      if (discriminant < 0.0) return kMiss;
      const double z = (-b - std::sqrt(discriminant)) / a;
      if (!(z > 0.0)) return kMiss;
      const double x = ox + z * dx;
      return (x >= s.x0 && x <= s.x1) ? z : kMiss;
    }
  }
  return kMiss;
}

Rgb ShadeWall(const Surface& s, const Vec3& p, const NoiseLattice& n) {
  const double u = (p.x - s.texOrigin.x) * s.texScale, v = p.y * s.texScale;
  constexpr double kBrickHeight = 28.0, kBrickWidth = 60.0, kMortar = 3.0;
  const int64_t row = Cell(v * (1.0 / kBrickHeight));
  // Odd rows shift by half a brick. With u = 10 in row 1, u + offset = 40, so the column is 0 and
  // lu is 40. The parity test also holds for negative rows.
  const double offset = (row & 1) ? 0.5 * kBrickWidth : 0.0;
  const int64_t column = Cell((u + offset) * (1.0 / kBrickWidth));
  const double lu = u + offset - double(column) * kBrickWidth;
  const double lv = v - double(row) * kBrickHeight;
  const double light = 0.75 + 0.35 * ValueNoise2(n, u * (1.0 / 300.0), v * (1.0 / 300.0), s.noiseSeed + 7);
  // Mortar takes the first 3 reference pixels at the left and the top of each brick cell, so
  // neighbouring bricks share one joint.
  if (lu < kMortar || lv < kMortar) {
    return Scaled(s.colourC,
                  light * (0.85 + 0.15 * ValueNoise2(n, u * (1.0 / 2.0), v * (1.0 / 2.0), s.noiseSeed + 5)));
  }
  // Row and column select one table value for the whole brick, so its base colour is uniform and
  // only the following noise varies inside it.
  const Rgb brick = Mix(s.colourA, s.colourB, n.At(3 * column + 1, 5 * row, s.noiseSeed));
  return Scaled(brick, light * (0.8 + 0.25 * Fbm2(n, u * (1.0 / 9.0), v * (1.0 / 9.0), s.noiseSeed)));
}

Rgb ShadeFloor(const Surface& s, const Vec3& p, const NoiseLattice& n) {
  const double u = p.x * s.texScale, v = p.z * s.texScale;
  constexpr double kTile = 90.0;
  // The parity of the cell sum alternates in both directions. The floor lies in x and z and does
  // not move, so texOrigin is not read.
  const bool dark = ((Cell(u * (1.0 / kTile)) + Cell(v * (1.0 / kTile))) & 1) != 0;
  const Rgb tile = dark ? s.colourA : s.colourB;
  const Rgb stained = Mix(tile, s.colourC, 0.35 * Fbm2(n, u * (1.0 / 60.0), v * (1.0 / 60.0), s.noiseSeed));
  return Scaled(stained, 0.85 + 0.3 * ValueNoise2(n, u * (1.0 / 1.7), v * (1.0 / 1.7), s.noiseSeed + 3));
}

Rgb ShadePanel(const Surface& s, const Vec3& p, const NoiseLattice& n) {
  const double u = (p.x - s.texOrigin.x) * s.texScale, v = (p.y - s.texOrigin.y) * s.texScale;
  // A new grain line starts every 7 reference pixels of height, and the noise bends the lines by
  // up to 2.5 periods. The first 7 percent of each period is darkened below.
  const double grain = v * (1.0 / 7.0) + 2.5 * Fbm2(n, u * (1.0 / 50.0), v * (1.0 / 25.0), s.noiseSeed);
  Rgb wood = Mix(s.colourA, s.colourB, Triangle(grain));
  if (Fract(grain) < 0.07) wood = Scaled(wood, 0.45);
  // Brightness rises from 0.65 at the left edge to 1 at the right one.
  return Scaled(wood, 0.65 + 0.35 * Clamp01(u / s.extentU));
}

Rgb ShadeCard(const Surface& s, const Vec3& p, const NoiseLattice& n) {
  const double u = (p.x - s.texOrigin.x) * s.texScale, v = (p.y - s.texOrigin.y) * s.texScale;
  constexpr double kBorder = 5.0, kStripe = 14.0, kBlock = 20.0;
  if (u < kBorder || v < kBorder || u > s.extentU - kBorder || v > s.extentV - kBorder) {
    return {0.05, 0.05, 0.08};
  }
  Rgb colour;
  if (u < 0.5 * s.extentU) {
    // Diagonal stripes, each colour half of a 14 pixel period, fade toward colourC down the card
    // by at most 60 percent.
    const Rgb stripe = Fract((u + v) * (1.0 / kStripe)) < 0.5 ? s.colourA : s.colourB;
    colour = Mix(stripe, s.colourC, 0.6 * Clamp01(v / s.extentV));
  } else {
    const int64_t cu = Cell(u * (1.0 / kBlock)), cv = Cell(v * (1.0 / kBlock));
    // Each block takes its three channels from the table under different salts, so they vary
    // independently, between 0.15 and 0.95.
    colour = {0.15 + 0.8 * n.At(cu, cv, s.noiseSeed), 0.15 + 0.8 * n.At(cu, cv, s.noiseSeed + 1),
              0.15 + 0.8 * n.At(cu, cv, s.noiseSeed + 2)};
  }
  return Scaled(colour, 0.9 + 0.2 * ValueNoise2(n, u * (1.0 / 3.0), v * (1.0 / 3.0), s.noiseSeed + 9));
}

// The point p must lie on the surface: the round materials get their unit normal as (p - centre) *
// inverseRadius. Patterns are measured from centre or texOrigin where the object can move, so they
// travel with it.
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
      const Vec3 n{(p.x - s.centre.x) * s.inverseRadius, (p.y - s.centre.y) * s.inverseRadius,
                   (p.z - s.centre.z) * s.inverseRadius};
      const double lx = (p.x - s.centre.x) * s.texScale, ly = (p.y - s.centre.y) * s.texScale,
                   lz = (p.z - s.centre.z) * s.texScale;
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
      // Colours alternate through cubes in space, not over a surface parametrisation, so the
      // pattern has no seam and no pinched poles.
      const bool odd =
          ((Cell(lx * (1.0 / kSquare)) + Cell(ly * (1.0 / kSquare)) + Cell(lz * (1.0 / kSquare))) & 1) != 0;
      return Scaled(odd ? s.colourA : s.colourB, Lambert(n, light));
    }
    case Material::Banded: {
      // The normal of an upright cylinder has no y part. Bands are counted from texOrigin.y, the
      // top of the pole, and each is 13 reference pixels high.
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
  // Flat shapes keep radius 0; they get 0 here instead of a division by zero.
  s.inverseRadius = s.radius > 0.0 ? 1.0 / s.radius : 0.0;
  switch (s.shape) {
    case Shape::Card:
      s.boxMin = {s.x0, s.y0, s.z0};
      s.boxMax = {s.x1, s.y1, s.z0};
      break;
    case Shape::Panel: {
      // The slope may have either sign, so the near and the far end are sorted by fmin and fmax.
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

// Shifts geometry and texture origin together, so the pattern sticks to the object, and then
// rebuilds the box. There is no z shift: a card keeps its depth throughout its movement.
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

int RoundToByte(double v) {
  const double r = std::floor(v + 0.5);
  // The negated test sends NaN to 0 as well. Halves round up, e.g. 254.5 becomes 255.
  if (!(r > 0.0)) return 0;
  return r > 255.0 ? 255 : int(r);
}

}  // namespace

// Everything about the scene that does not depend on the frame, plus the
// motion of each object.
struct SceneRenderer::Layout {
  Surface wall;   // the plane z = wall.z0 everywhere
  Surface floor;  // the plane y = floor.y0 (below the cameras)
  std::vector<Surface> objects;
  // Must stay as long as objects, because ObjectsAt reads both with one index.
  std::vector<Motion> motions;  // one per object
  Vec3 light;
  NoiseLattice lattice;

  explicit Layout(uint64_t seed) : lattice(seed) {}

  // One frame's objects, moved and with their bounding boxes.
  std::vector<Surface> ObjectsAt(int frame) const {
    std::vector<Surface> moved = objects;
    for (size_t i = 0; i < moved.size(); ++i) {
      const Motion& m = motions[i];
      // A triangle wave from 1 to -1 and back. With phase 0 and period 50, frame 0 gives 1 and
      // frame 25 gives 4 * 0 - 1 = -1. It depends on the frame number alone, so frames can be
      // rendered in any order.
      const double t = 4.0 * std::fabs(Fract(double(frame) / m.period + m.phase) - 0.5) - 1.0;
      Translate(moved[i], m.amplitudeX * t, m.amplitudeY * t);
    }
    return moved;
  }
};

namespace {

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

// Negative, because ids from 0 upward are indices into the object list.
constexpr int kWallId = -2;
constexpr int kFloorId = -1;

}  // namespace

// Sets up the camera and draws the whole scene. The noise table gets a seed derived from
// settings.seed, while the layout draws use the seed itself, so the two do not share one stream.
// The order of the draws is part of the result: inserting one changes all objects after it.
SceneRenderer::SceneRenderer(const SceneSettings& settings)
    : m_settings(settings), m_layout(std::make_unique<Layout>(MixBits(settings.seed ^ 0x5eedu))) {
  const double w = settings.width, h = settings.height;
  // A focal length of one picture width gives a horizontal view of about 53 degrees at every size.
  m_intrinsics.focal = w;
  // Pixel centres have whole coordinates, so the middle of a 1024 wide picture is 511.5.
  m_intrinsics.cx = (w - 1.0) / 2.0;
  m_intrinsics.cy = (h - 1.0) / 2.0;
  const double f = m_intrinsics.focal, cx = m_intrinsics.cx, cy = m_intrinsics.cy;
  const double nearZ = settings.nearDepth, farZ = settings.farDepth;

  // Depth positions are given as fractions q of the inverse depth range
  // (1 = near, 0 = far), lateral positions as fractions of the centre view.
  auto depthAt = [&](double q) { return 1.0 / (q * (1.0 / nearZ - 1.0 / farZ) + 1.0 / farZ); };
  // Inverse of the projection for a camera at x = 0: ax = 0 is the centre of the leftmost pixel
  // and ax = 1 that of the rightmost, seen at depth z.
  auto worldX = [&](double ax, double z) { return (ax * (w - 1.0) - cx) * z / f; };
  auto worldY = [&](double ay, double z) { return (ay * (h - 1.0) - cy) * z / f; };
  // World length that covers one reference pixel at depth z; as the focal length equals w, this is
  // z / 1024. Texture scales, radii and amplitudes are based on it, which keeps them independent
  // of the picture size.
  auto worldPerReference = [&](double z) { return z * w / (kReferenceWidth * f); };
  auto texScaleAt = [&](double z) { return 1.0 / worldPerReference(z); };

  SeedSequence rng(settings.seed);
  auto jitter = [&](double amount) { return amount * rng.Symmetric(); };
  Layout& L = *m_layout;

  const double lightLength =
      std::sqrt(kLightRaw.x * kLightRaw.x + kLightRaw.y * kLightRaw.y + kLightRaw.z * kLightRaw.z);
  L.light = {kLightRaw.x / lightLength, kLightRaw.y / lightLength, kLightRaw.z / lightLength};

  L.wall.material = Material::Wall;
  // The wall stands at farDepth, so it has depth level 0.
  L.wall.z0 = farZ;
  L.wall.texScale = texScaleAt(farZ);
  L.wall.texOrigin.x = worldX(rng.Unit(), farZ);
  L.wall.colourA = rng.Colour(0.45, 0.85);
  L.wall.colourB = rng.Colour(0.25, 0.65);
  L.wall.colourC = rng.Colour(0.7, 0.85);
  L.wall.noiseSeed = rng.Next();

  const double floorBottomZ = depthAt(0.42 + jitter(0.03));
  L.floor.material = Material::Floor;
  // Places the floor so that the ray through the bottom row meets it at floorBottomZ. Higher rows
  // see it farther away, until the wall is nearer.
  L.floor.y0 = ((h - 1.0) - cy) * floorBottomZ / f;
  // Texture sizes hold at 1.5 times the nearest visible floor depth; closer tiles look larger and
  // farther ones smaller.
  L.floor.texScale = texScaleAt(1.5 * floorBottomZ);
  L.floor.colourA = rng.Colour(0.15, 0.45);
  L.floor.colourB = rng.Colour(0.55, 0.9);
  L.floor.colourC = rng.Colour(0.3, 0.6);
  L.floor.noiseSeed = rng.Next();

  // Completes an object and appends it with its motion, which keeps both lists the same length. It
  // takes two numbers from the stream, the noise salt and then the phase, after the draws for the
  // object's own shape and colours.
  auto add = [&](Surface s, double amplitudeX, double amplitudeY, double period) {
    s.noiseSeed = rng.Next();
    SetBox(s);
    L.objects.push_back(s);
    L.motions.push_back({amplitudeX, amplitudeY, period, rng.Unit()});
  };

  {  // Slanted panel: its left edge far, its right edge near.
    Surface s;
    s.shape = Shape::Panel;
    s.material = Material::Panel;
    const double zLeft = depthAt(0.10 + jitter(0.03)), zRight = depthAt(0.50 + jitter(0.03));
    const double zMid = 0.5 * (zLeft + zRight);
    // Each edge is placed at its own depth, so that both project to the intended fractions of the
    // centre view.
    s.x0 = worldX(0.05 + jitter(0.015), zLeft);
    s.x1 = worldX(0.37 + jitter(0.015), zRight);
    s.z0 = zLeft;
    // Negative here, because the right edge is nearer than the left one.
    s.slope = (zRight - zLeft) / (s.x1 - s.x0);
    s.y0 = worldY(0.16 + jitter(0.015), zMid);
    s.y1 = worldY(0.60 + jitter(0.015), zMid);
    s.texScale = texScaleAt(zMid);
    s.texOrigin = {s.x0, s.y0, 0.0};
    // extentV keeps its default, since ShadePanel reads only extentU.
    s.extentU = (s.x1 - s.x0) * s.texScale;
    s.colourA = rng.Colour(0.45, 0.8);
    s.colourB = rng.Colour(0.2, 0.5);
    add(s, 12.0 * worldPerReference(zMid), 0.0, 90.0);
  }
  {  // Fronto-parallel card.
    Surface s;
    s.shape = Shape::Card;
    s.material = Material::Card;
    s.z0 = depthAt(0.40 + jitter(0.03));
    s.x0 = worldX(0.57 + jitter(0.015), s.z0);
    s.x1 = worldX(0.87 + jitter(0.015), s.z0);
    s.y0 = worldY(0.14 + jitter(0.015), s.z0);
    s.y1 = worldY(0.47 + jitter(0.015), s.z0);
    s.texScale = texScaleAt(s.z0);
    s.texOrigin = {s.x0, s.y0, 0.0};
    s.extentU = (s.x1 - s.x0) * s.texScale;
    s.extentV = (s.y1 - s.y0) * s.texScale;
    s.colourA = rng.Colour(0.6, 0.95);
    s.colourB = rng.Colour(0.05, 0.4);
    s.colourC = rng.Colour(0.2, 0.9);
    add(s, 0.0, 16.0 * worldPerReference(s.z0), 50.0);
  }
  auto addSphere = [&](Material material, double ax, double ay, double frontQ, double radiusReference,
                       double amplitudeX, double amplitudeY, double period) {
    Surface s;
    s.shape = Shape::Sphere;
    s.material = material;
    const double front = depthAt(frontQ);
    s.radius = radiusReference * worldPerReference(front);
    // The centre lies one radius behind the front, so the nearest point of the sphere is at
    // depthAt(frontQ). The largest fraction used, 0.94 + 0.03 = 0.97, stays below 1 and therefore
    // behind nearDepth.
    s.centre = {worldX(ax, front), worldY(ay, front), front + s.radius};
    s.texScale = texScaleAt(front);
    s.colourA = rng.Colour(0.5, 0.95);
    s.colourB = rng.Colour(0.1, 0.5);
    s.colourC = rng.Colour(0.0, 0.25);
    add(s, amplitudeX * worldPerReference(front), amplitudeY * worldPerReference(front), period);
  };
  // Jitters drawn one statement at a time: argument evaluation order is unspecified.
  {
    const double ax = 0.47 + jitter(0.015);
    const double ay = 0.58 + jitter(0.015);
    const double q = 0.62 + jitter(0.03);
    addSphere(Material::Marble, ax, ay, q, 100.0, 30.0, 0.0, 70.0);
  }
  {
    const double ax = 0.16 + jitter(0.015);
    const double ay = 0.84 + jitter(0.015);
    const double q = 0.94 + jitter(0.03);
    addSphere(Material::Checker, ax, ay, q, 42.0, 0.0, 10.0, 40.0);
  }

  struct PolePlace {
    double ax, q, radiusReference, ayTop, ayBottom;
  };
  // An ayTop of -0.2 starts the pole above the picture. An ayBottom of 0 is a marker for standing
  // on the floor, not a height.
  const PolePlace poles[] = {
      {0.27, 0.84, 2.6, -0.2, 0.0}, {0.67, 0.91, 3.2, -0.2, 0.0}, {0.80, 0.76, 1.4, 0.04, 0.72}};
  for (const PolePlace& place : poles) {
    Surface s;
    s.shape = Shape::Pole;
    s.material = Material::Banded;
    const double z = depthAt(place.q + jitter(0.03));
    s.radius = place.radiusReference * worldPerReference(z);
    s.centre = {worldX(place.ax + jitter(0.015), z), 0.0, z + s.radius};
    s.y0 = worldY(place.ayTop, z);
    // Standing poles reach the floor; the short one hangs in the air.
    s.y1 = place.ayBottom > 0.0 ? worldY(place.ayBottom, z) : L.floor.y0;
    s.texScale = texScaleAt(z);
    s.texOrigin = {0.0, s.y0, 0.0};
    s.colourA = rng.Colour(0.6, 0.95);
    s.colourB = rng.Colour(0.05, 0.35);
    add(s, 5.0 * worldPerReference(z), 0.0, 36.0);
  }
  {  // A thin horizontal wire across the upper right.
    Surface s;
    s.shape = Shape::Wire;
    s.material = Material::Wire;
    const double z = depthAt(0.72 + jitter(0.03));
    s.radius = 1.1 * worldPerReference(z);
    s.centre = {0.0, worldY(0.09 + jitter(0.015), z), z + s.radius};
    s.x0 = worldX(0.40, z);
    // Ends a fifth of the picture width beyond the right edge of the centre view.
    s.x1 = worldX(1.20, z);
    s.texScale = texScaleAt(z);
    s.colourA = rng.Colour(0.1, 0.3);
    add(s, 0.0, 3.0 * worldPerReference(z), 60.0);
  }
}

// Defined here, where Layout is complete; the unique_ptr needs the full type to delete it.
SceneRenderer::~SceneRenderer() = default;

// R is the identity and t holds the camera centre itself, not its negative, as in the camera
// parameter file.
CameraRecord SceneRenderer::CameraAt(double centreX) const {
  CameraRecord r;
  r.K[0][0] = m_intrinsics.focal;
  r.K[0][2] = m_intrinsics.cx;
  r.K[1][1] = m_intrinsics.focal;
  r.K[1][2] = m_intrinsics.cy;
  r.K[2][2] = 1.0;
  for (int i = 0; i < 3; ++i) r.R[i][i] = 1.0;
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
  double background = wall.z0;
  int backgroundId = kWallId;
  // Only rays that point downward meet the floor. dy is the same along the row, and so are floor
  // depth and wall depth, which is why one background value fills the whole row.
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
    // Sample indices are worked out as doubles and compared with the row before the conversion to
    // int, since the infinite boxes of TraceDepth do not fit an int. With x0 = -0.25, step 0.5 and
    // uMin = 10, first is ceil(9.25 / 0.5) = 19, the sample at 9.25.
    const double first = std::ceil((box.uMin - kMargin - row.x0) / row.step);
    const double last = std::floor((box.uMax + kMargin - row.x0) / row.step);
    if (last < 0.0 || first > double(row.count - 1)) continue;
    const int j0 = first < 0.0 ? 0 : int(first);
    const int j1 = last > double(row.count - 1) ? row.count - 1 : int(last);
    const Surface& s = objects[i];
    for (int j = j0; j <= j1; ++j) {
      const double dx = RayDx(row, j, k.cx, inverseFocal);
      const double hit = Intersect(s, ox, dx, dy);
      // A strict comparison: at equal depth the surface found earlier stays, so the background
      // wins over an object and a lower index over a higher one.
      if (hit < z[j]) {
        z[j] = hit;
        id[j] = int(i);
      }
    }
  }
}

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
      // Bits 0, 1 and 2 of c choose the larger x, y and z: c = 5 takes the largest x, the smallest
      // y and the largest z.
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

// Both pictures must be allocated at the size of the settings. Scratch buffers are local and the
// layout is only read, so calls with different pictures share no data that changes.
void SceneRenderer::Render(double centreX, int frame, CIYuv& texture, CIYuv& depth) const {
  const int w = m_settings.width, h = m_settings.height;
  Check(texture.GetWidth() == w && texture.GetHeight() == h && texture.GetChromaFormat() == kYuv420 &&
            depth.GetWidth() == w && depth.GetHeight() == h && depth.GetChromaFormat() == kYuv420,
        "mkscene", "pictures of the wrong size");
  const Layout& L = *m_layout;
  const PinholeIntrinsics& k = m_intrinsics;
  const std::vector<Surface> objects = L.ObjectsAt(frame);
  const std::vector<ScreenBox> boxes = ScreenBoxes(objects, k, centreX);

  const int subCount = 2 * w;
  const double inverseFocal = 1.0 / k.focal;
  std::vector<double> z(static_cast<size_t>(subCount));
  std::vector<int> id(static_cast<size_t>(subCount));
  std::vector<Rgb> sum(static_cast<size_t>(w));
  // Two rows of full-resolution chroma, chosen by the parity of y; they stay doubles so that
  // rounding happens once, after the 2 x 2 average.
  std::vector<double> cb(2 * static_cast<size_t>(w)), cr(2 * static_cast<size_t>(w));

  uint8_t** texY = texture.Rows(0);
  uint8_t** texU = texture.Rows(1);
  uint8_t** texV = texture.Rows(2);
  uint8_t** depthY = depth.Rows(0);

  for (int y = 0; y < h; ++y) {
    for (Rgb& s : sum) s = {};
    for (int sub = 0; sub < 2; ++sub) {
      // Two sample rows at y - 0.25 and y + 0.25. Across, samples 2x and 2x + 1 lie at x - 0.25
      // and x + 0.25, so j >> 1 below is the pixel they belong to.
      const SampleRow row{y - 0.25 + 0.5 * sub, -0.25, 0.5, subCount};
      CastRow(L.wall, L.floor, objects, boxes, k, centreX, row, z.data(), id.data());
      const double dy = (row.y - k.cy) * inverseFocal;
      for (int j = 0; j < subCount; ++j) {
        const double dx = RayDx(row, j, k.cx, inverseFocal);
        const Vec3 p{centreX + z[j] * dx, z[j] * dy, z[j]};
        const Surface& s = id[j] == kWallId ? L.wall : (id[j] == kFloorId ? L.floor : objects[size_t(id[j])]);
        const Rgb c = Shade(s, p, L.light, L.lattice);
        Rgb& acc = sum[size_t(j >> 1)];
        // Clamped per sample, so that an overbright one cannot outweigh the other three of its
        // pixel.
        acc.r += Clamp01(c.r);
        acc.g += Clamp01(c.g);
        acc.b += Clamp01(c.b);
      }
    }
    double* cbRow = cb.data() + size_t(y & 1) * size_t(w);
    double* crRow = cr.data() + size_t(y & 1) * size_t(w);
    for (int x = 0; x < w; ++x) {
      const double r = 0.25 * sum[size_t(x)].r, g = 0.25 * sum[size_t(x)].g, b = 0.25 * sum[size_t(x)].b;
      // BT.601 limited range: the weights add up to 1, so black gives 16 and white 16 + 219 = 235.
      // Chroma is centred on 128 and spans 16 to 240.
      texY[y][x] = uint8_t(RoundToByte(16.0 + 219.0 * (0.299 * r + 0.587 * g + 0.114 * b)));
      cbRow[x] = 128.0 + 224.0 * (-0.168736 * r - 0.331264 * g + 0.5 * b);
      crRow[x] = 128.0 + 224.0 * (0.5 * r - 0.418688 * g - 0.081312 * b);
    }
    // Runs after each odd row, when both buffered rows belong to the same chroma row. The second
    // test keeps the write inside the chroma plane.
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

    // Depth takes one sample at the pixel centre, as an average across an edge would give a
    // distance where no surface is. z and id are reused from here on, which is possible because
    // the texture samples of this row are finished.
    const SampleRow centres{double(y), 0.0, 1.0, w};
    CastRow(L.wall, L.floor, objects, boxes, k, centreX, centres, z.data(), id.data());
    for (int x = 0; x < w; ++x) {
      depthY[y][x] = uint8_t(LevelOfDistance(z[size_t(x)], m_settings.nearDepth, m_settings.farDepth));
    }
  }
  // The depth sequence is 4:2:0 too; constant neutral chroma makes it plain grey.
  for (int p = 1; p < 3; ++p) {
    for (int r = 0; r < depth.GetChromaHeight(); ++r) {
      uint8_t* row = depth.Row(p, r);
      for (int c = 0; c < depth.GetChromaWidth(); ++c) row[c] = kNeutralChroma;
    }
  }
}

double SceneRenderer::TraceDepth(double centreX, int frame, double x, double y) const {
  const Layout& L = *m_layout;
  const std::vector<Surface> objects = L.ObjectsAt(frame);
  // Infinite boxes switch off the skipping in CastRow, so every object is tested. For the single
  // sample, first becomes -infinity and last +infinity, which clamp to j0 = j1 = 0.
  const std::vector<ScreenBox> everywhere(
      objects.size(),
      ScreenBox{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
  double z = 0.0;
  int id = 0;
  // A row of one sample at x; the step of 1 only keeps the division by it defined.
  CastRow(L.wall, L.floor, objects, everywhere, m_intrinsics, centreX, SampleRow{y, x, 1.0, 1}, &z, &id);
  return z;
}

}  // namespace view_synthesis::tools
