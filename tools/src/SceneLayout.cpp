/*
 * Turns the scene settings and camera intrinsics into a SceneLayout: light, wall, floor, and the
 * moving objects with their motions. A single-use builder converts picture and inverse depth
 * fractions to world coordinates, and takes jitters, colours and noise seeds from one sequence.
 * Because the steps share that sequence, adding, removing or reordering a draw shifts the values
 * of the draws after it. The floor has to be placed before the poles, which read its height.
 */
#include <cmath>
#include <memory>

#include "tools/SceneSurfaces.h"

// Where the scene's objects stand: drawn from the seed in a fixed order, so
// that a seed gives the same scene on every machine.
namespace view_synthesis::tools::scene {

namespace {

// Places the objects of the scene into a layout. Depth positions are given as
// fractions q of the inverse depth range (1 = near, 0 = far), lateral
// positions as fractions of the centre view.
class LayoutBuilder {
 public:
  LayoutBuilder(const SceneSettings& settings, const PinholeIntrinsics& k, SceneLayout& layout)
      : m_w(settings.width),
        m_h(settings.height),
        m_f(k.focal),
        m_cx(k.cx),
        m_cy(k.cy),
        m_nearZ(settings.nearDepth),
        m_farZ(settings.farDepth),
        m_rng(settings.seed),
        m_layout(layout) {}

  // Every draw from the seed in its order: light, wall and floor, panel,
  // card, spheres, poles, wire.
  void Build() {
    // Lambert takes a plain dot product with this direction, so it must have length 1 or the
    // shading would be scaled.
    const double lightLength =
        std::sqrt(kLightRaw.x * kLightRaw.x + kLightRaw.y * kLightRaw.y + kLightRaw.z * kLightRaw.z);
    m_layout.light = {kLightRaw.x / lightLength, kLightRaw.y / lightLength, kLightRaw.z / lightLength};
    addWallAndFloor();
    addPanel();
    addCard();
    addSpheres();
    addPoles();
    addWire();
  }

 private:
  // Linear in 1/z, not in z. With near 2 and far 10, q = 0.5 gives an inverse depth of 0.5 * (0.5
  // - 0.1) + 0.1 = 0.3, so z is about 3.33 and not 6.
  double depthAt(double q) const { return 1.0 / (q * (1.0 / m_nearZ - 1.0 / m_farZ) + 1.0 / m_farZ); }
  // Inverts the projection of a camera at x = 0: a point at this x and depth z lands on column ax
  // * (width - 1). Fractions outside 0 to 1 give points beyond the picture edge.
  double worldX(double ax, double z) const { return (ax * (m_w - 1.0) - m_cx) * z / m_f; }
  double worldY(double ay, double z) const { return (ay * (m_h - 1.0) - m_cy) * z / m_f; }
  // World length that spans 1 / kReferenceWidth of the picture width at depth z. Radii and
  // amplitudes counted in it keep the same share of the picture at any resolution.
  double worldPerReference(double z) const { return z * m_w / (kReferenceWidth * m_f); }
  double texScaleAt(double z) const { return 1.0 / worldPerReference(z); }
  double jitter(double amount) { return amount * m_rng.Symmetric(); }

  // The geometry must be finished by now, since SetBox derives the box from it. The noise seed is
  // drawn before the motion's phase, and one motion is pushed per object because ObjectsAt pairs
  // the two vectors by index.
  void add(Surface s, double amplitudeX, double amplitudeY, double period) {
    s.noiseSeed = m_rng.Next();
    SetBox(s);
    m_layout.objects.push_back(s);
    m_layout.motions.push_back({amplitudeX, amplitudeY, period, m_rng.Unit()});
  }

  void addWallAndFloor() {
    Surface& wall = m_layout.wall;
    wall.material = Material::Wall;
    wall.z0 = m_farZ;
    wall.texScale = texScaleAt(m_farZ);
    wall.texOrigin.x = worldX(m_rng.Unit(), m_farZ);
    wall.colourA = m_rng.Colour(0.45, 0.85);
    wall.colourB = m_rng.Colour(0.25, 0.65);
    wall.colourC = m_rng.Colour(0.7, 0.85);
    wall.noiseSeed = m_rng.Next();

    Surface& floor = m_layout.floor;
    const double floorBottomZ = depthAt(0.42 + jitter(0.03));
    floor.material = Material::Floor;
    // y grows downwards, and the bottom row's ray drops (height - 1 - cy) / f per unit of depth,
    // so a plane at this height meets that row exactly at floorBottomZ. Rows higher up see the
    // floor farther away.
    floor.y0 = ((m_h - 1.0) - m_cy) * floorBottomZ / m_f;
    floor.texScale = texScaleAt(1.5 * floorBottomZ);
    floor.colourA = m_rng.Colour(0.15, 0.45);
    floor.colourB = m_rng.Colour(0.55, 0.9);
    floor.colourC = m_rng.Colour(0.3, 0.6);
    floor.noiseSeed = m_rng.Next();
  }

  // Slanted panel: its left edge far, its right edge near.
  void addPanel() {
    Surface s;
    s.shape = Shape::Panel;
    s.material = Material::Panel;
    const double zLeft = depthAt(0.10 + jitter(0.03)), zRight = depthAt(0.50 + jitter(0.03));
    const double zMid = 0.5 * (zLeft + zRight);
    s.x0 = worldX(0.05 + jitter(0.015), zLeft);
    s.x1 = worldX(0.37 + jitter(0.015), zRight);
    s.z0 = zLeft;
    // Depth change per unit of x. Each edge was placed at its own depth, so the picture fractions
    // hold at both ends; a nearer right edge makes the slope negative.
    s.slope = (zRight - zLeft) / (s.x1 - s.x0);
    s.y0 = worldY(0.16 + jitter(0.015), zMid);
    s.y1 = worldY(0.60 + jitter(0.015), zMid);
    s.texScale = texScaleAt(zMid);
    s.texOrigin = {s.x0, s.y0, 0.0};
    s.extentU = (s.x1 - s.x0) * s.texScale;
    s.colourA = m_rng.Colour(0.45, 0.8);
    s.colourB = m_rng.Colour(0.2, 0.5);
    add(s, 12.0 * worldPerReference(zMid), 0.0, 90.0);
  }

  // Fronto-parallel card.
  void addCard() {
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
    s.colourA = m_rng.Colour(0.6, 0.95);
    s.colourB = m_rng.Colour(0.05, 0.4);
    s.colourC = m_rng.Colour(0.2, 0.9);
    add(s, 0.0, 16.0 * worldPerReference(s.z0), 50.0);
  }

  void addSphere(Material material, double ax, double ay, double frontQ, double radiusReference, double amplitudeX,
                 double amplitudeY, double period) {
    Surface s;
    s.shape = Shape::Sphere;
    s.material = material;
    const double front = depthAt(frontQ);
    s.radius = radiusReference * worldPerReference(front);
    // Picture position and radius are fixed at the depth of the front point, and the centre sits
    // one radius behind it, so frontQ describes the sphere's nearest point and not its centre.
    s.centre = {worldX(ax, front), worldY(ay, front), front + s.radius};
    s.texScale = texScaleAt(front);
    s.colourA = m_rng.Colour(0.5, 0.95);
    s.colourB = m_rng.Colour(0.1, 0.5);
    s.colourC = m_rng.Colour(0.0, 0.25);
    add(s, amplitudeX * worldPerReference(front), amplitudeY * worldPerReference(front), period);
  }

  void addSpheres() {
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
  }

  void addPoles() {
    struct PolePlace {
      double ax, q, radiusReference, ayTop, ayBottom;
    };
    // A bottom of 0.0 is a marker for standing poles, not a position; the -0.2 tops lie above the
    // picture.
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
      s.y1 = place.ayBottom > 0.0 ? worldY(place.ayBottom, z) : m_layout.floor.y0;
      s.texScale = texScaleAt(z);
      s.texOrigin = {0.0, s.y0, 0.0};
      s.colourA = m_rng.Colour(0.6, 0.95);
      s.colourB = m_rng.Colour(0.05, 0.35);
      add(s, 5.0 * worldPerReference(z), 0.0, 36.0);
    }
  }

  // A thin horizontal wire across the upper right.
  void addWire() {
    Surface s;
    s.shape = Shape::Wire;
    s.material = Material::Wire;
    const double z = depthAt(0.72 + jitter(0.03));
    s.radius = 1.1 * worldPerReference(z);
    s.centre = {0.0, worldY(0.09 + jitter(0.015), z), z + s.radius};
    s.x0 = worldX(0.40, z);
    s.x1 = worldX(1.20, z);
    s.texScale = texScaleAt(z);
    s.colourA = m_rng.Colour(0.1, 0.3);
    add(s, 0.0, 3.0 * worldPerReference(z), 60.0);
  }

  const double m_w, m_h;  // picture size
  const double m_f, m_cx, m_cy;
  const double m_nearZ, m_farZ;
  SeedSequence m_rng;
  SceneLayout& m_layout;
};

}  // namespace

std::unique_ptr<SceneLayout> MakeSceneLayout(const SceneSettings& settings, const PinholeIntrinsics& intrinsics) {
  // The layout's constructor gets a value mixed from the seed, while the builder's sequence starts
  // from the seed itself, so this costs the builder no draw.
  auto layout = std::make_unique<SceneLayout>(MixBits(settings.seed ^ 0x5eedu));
  LayoutBuilder(settings, intrinsics, *layout).Build();
  return layout;
}

}  // namespace view_synthesis::tools::scene
