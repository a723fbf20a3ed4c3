#pragma once

// The synthetic scene of SceneRenderer: the surfaces, their procedural
// textures and motions, and the layout the renderer places from the seed.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "tools/SceneRenderer.h"

namespace view_synthesis::tools::scene {

// Texture features are sized in reference pixels: pixels of a 1024-wide
// picture, so the scene looks the same at every picture size.
constexpr double kReferenceWidth = 1024.0;

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

struct Rgb {
  double r = 0.0, g = 0.0, b = 0.0;
};

inline Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

inline Rgb Scaled(const Rgb& a, double s) { return {a.r * s, a.g * s, a.b * s}; }

inline uint64_t MixBits(uint64_t x) {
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
  double Unit() { return double(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double Symmetric() { return 2.0 * Unit() - 1.0; }           // [-1, 1)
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
inline int64_t Cell(double v) {
  constexpr double kLimit = 1e15;
  if (!(v > -kLimit)) v = -kLimit;
  if (v > kLimit) v = kLimit;
  const int64_t t = int64_t(v);  // toward zero
  return double(t) > v ? t - 1 : t;
}

inline double Fract(double v) { return v - double(Cell(v)); }

// 0 -> 1 -> 0 over each unit interval.
inline double Triangle(double v) {
  const double f = Fract(v);
  return f < 0.5 ? 2.0 * f : 2.0 - 2.0 * f;
}

inline double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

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
    const uint64_t column = (uint64_t(i) + salt * 113u) & (kSize - 1);
    const uint64_t row = (uint64_t(j) + salt * 59u) & (kSize - 1);
    return m_values[size_t(row * kSize + column)];
  }

 private:
  std::vector<double> m_values;
};

enum class Shape {
  Card,    // plane z = z0 over x in [x0, x1], y in [y0, y1]
  Panel,   // plane z = z0 + slope (x - x0) over x in [x0, x1], y in [y0, y1]
  Sphere,  // centre, radius
  Pole,    // vertical cylinder through (centre.x, centre.z), radius, y in [y0, y1]
  Wire,    // horizontal cylinder along x through (centre.y, centre.z), radius, x in [x0, x1]
};

enum class Material { Wall, Floor, Panel, Card, Marble, Checker, Banded, Wire };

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

// Light direction (towards the light: up, left and towards the cameras).
constexpr Vec3 kLightRaw{-0.4, -0.6, -0.7};

// Depth along the ray (ox + z dx, z dy, z) where it first meets the surface,
// or infinity.
inline double Intersect(const Surface& s, double ox, double dx, double dy) {
  constexpr double kMiss = std::numeric_limits<double>::infinity();
  switch (s.shape) {
    case Shape::Card: {
      const double x = ox + s.z0 * dx, y = s.z0 * dy;
      return (x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1) ? s.z0 : kMiss;
    }
    case Shape::Panel: {
      const double denominator = 1.0 - s.slope * dx;
      if (!(denominator > 1e-9)) return kMiss;
      const double z = (s.z0 + s.slope * (ox - s.x0)) / denominator;
      if (!(z > 0.0)) return kMiss;
      const double x = ox + z * dx, y = z * dy;
      return (x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1) ? z : kMiss;
    }
    case Shape::Sphere: {
      const double mx = ox - s.centre.x, my = -s.centre.y, mz = -s.centre.z;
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

// Colour of the surface at point p, lit from `light`.
Rgb Shade(const Surface& s, const Vec3& p, const Vec3& light, const NoiseLattice& lattice);
// Sets the surface's bounding box (and inverse radius).
void SetBox(Surface& s);
// Moves the surface by (dx, dy) with its texture.
void Translate(Surface& s, double dx, double dy);

// Everything about the scene that does not depend on the frame, plus the
// motion of each object.
struct SceneLayout {
  Surface wall;   // the plane z = wall.z0 everywhere
  Surface floor;  // the plane y = floor.y0 (below the cameras)
  std::vector<Surface> objects;
  std::vector<Motion> motions;  // one per object
  Vec3 light;
  NoiseLattice lattice;

  explicit SceneLayout(uint64_t seed) : lattice(seed) {}

  // One frame's objects, moved and with their bounding boxes.
  std::vector<Surface> ObjectsAt(int frame) const;
};

// The layout of the scene for these settings and intrinsics.
std::unique_ptr<SceneLayout> MakeSceneLayout(const SceneSettings& settings, const PinholeIntrinsics& intrinsics);

}  // namespace view_synthesis::tools::scene
