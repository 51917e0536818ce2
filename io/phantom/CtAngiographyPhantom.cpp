#include <vlVolumeIO/CtAngiographyPhantom.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

namespace {

using imaging::GxMedicalVolumeEx;

struct P {
    double x, y, z;
};
P operator+(P a, P b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P operator*(double s, P a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(P a) { return std::sqrt(dot(a, a)); }
P unit(P a) { return (1.0 / length(a)) * a; }
P mirrorX(P a) { return {-a.x, a.y, a.z}; }

// The volume's stored values (HU + 1024), painted shape after shape. A shape covers a voxel by
// c = clamp(0.5 - d / edge, 0, 1), d the signed distance (mm, negative inside) of the voxel
// centre from its surface, and moves the voxel's value towards its own by c: edges blend over
// about one voxel, like the partial-volume effect of a scanner.
class Canvas {
public:
    Canvas(unsigned short* stored, unsigned int nx, unsigned int ny, unsigned int nz)
        : n{nx, ny, nz}, spacing{CtAngiographyPhantom::kFieldOfViewX / nx, CtAngiographyPhantom::kFieldOfViewY / ny,
                                 CtAngiographyPhantom::kFieldOfViewZ / nz},
          stored(stored)
    {
        for (int a = 0; a < 3; ++a) first[a] = -0.5 * (n[a] - 1) * spacing[a];
        edge = std::min(spacing[0], spacing[1]);
    }

    double position(int axis, unsigned int i) const { return first[axis] + i * spacing[axis]; }
    unsigned short* row(unsigned int j, unsigned int k) { return stored + (std::size_t(k) * n[1] + j) * n[0]; }

    static double toStored(double hu) { return hu - CtAngiographyPhantom::kRescaleIntercept; }
    static unsigned short round(double v) { return static_cast<unsigned short>(std::clamp(v, 0.0, 65535.0) + 0.5); }

    // Paints hu wherever distance(p) says, within the box [lo, hi] (mm).
    template <class Distance>
    void paint(P lo, P hi, double hu, const Distance& distance)
    {
        unsigned int from[3], to[3];
        const double los[3] = {lo.x - edge, lo.y - edge, lo.z - edge};
        const double his[3] = {hi.x + edge, hi.y + edge, hi.z + edge};
        for (int a = 0; a < 3; ++a) {
            const double f = std::ceil((los[a] - first[a]) / spacing[a]);
            const double t = std::floor((his[a] - first[a]) / spacing[a]);
            if (t < 0.0 || f > n[a] - 1.0 || f > t) return;
            from[a] = static_cast<unsigned int>(std::max(f, 0.0));
            to[a] = static_cast<unsigned int>(std::min(t, n[a] - 1.0));
        }
        const double value = toStored(hu);
        const unsigned short full = round(value);
        const double inverseEdge = 1.0 / edge;
        for (unsigned int k = from[2]; k <= to[2]; ++k) {
            const double z = position(2, k);
            for (unsigned int j = from[1]; j <= to[1]; ++j) {
                const double y = position(1, j);
                unsigned short* voxels = row(j, k);
                for (unsigned int i = from[0]; i <= to[0]; ++i) {
                    const double c = 0.5 - distance(P{position(0, i), y, z}) * inverseEdge;
                    if (c <= 0.0) continue;
                    voxels[i] = c >= 1.0 ? full : round(voxels[i] + c * (value - voxels[i]));
                }
            }
        }
    }

    unsigned int n[3];
    double spacing[3];
    double first[3];
    double edge;
    unsigned short* stored;
};

// Signed distance from an ellipsoid with centre c, unit axes u, v, w and radii r: the usual
// first-order estimate, good near the surface, which is all the blending needs.
// Points farther than one blending edge from the surface are settled by |q| alone, since the
// distance is at least (|q| - 1) times the smallest radius outside and (1 - |q|) times it inside.
struct Ellipsoid {
    P c, u, v, w, r;
    double settled = 1.0; // mm; set to the canvas's blending edge before painting

    double operator()(P p) const
    {
        const P d = p - c;
        const P q{dot(d, u) / r.x, dot(d, v) / r.y, dot(d, w) / r.z};
        const double k0Squared = dot(q, q);
        const double rmin = std::min({r.x, r.y, r.z});
        const double margin = settled / rmin;
        if (k0Squared > (1.0 + margin) * (1.0 + margin)) return settled;
        if (margin < 1.0 && k0Squared < (1.0 - margin) * (1.0 - margin)) return -settled;
        const P q2{q.x / r.x, q.y / r.y, q.z / r.z};
        const double k0 = std::sqrt(k0Squared), k1 = length(q2);
        return k1 > 0.0 ? k0 * (k0 - 1.0) / k1 : -rmin;
    }
    void bounds(P& lo, P& hi) const
    {
        const P e{std::sqrt(sq(r.x * u.x) + sq(r.y * v.x) + sq(r.z * w.x)),
                  std::sqrt(sq(r.x * u.y) + sq(r.y * v.y) + sq(r.z * w.y)),
                  std::sqrt(sq(r.x * u.z) + sq(r.y * v.z) + sq(r.z * w.z))};
        lo = c - e;
        hi = c + e;
    }
    static double sq(double a) { return a * a; }
};

Ellipsoid alignedEllipsoid(P c, P r)
{
    return {c, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, r};
}

// An ellipsoid whose w axis is the direction d and whose u axis lies in the x-y plane.
Ellipsoid tiltedEllipsoid(P c, P d, P r)
{
    const P w = unit(d);
    P u = std::fabs(w.z) < 0.99 ? P{-w.y, w.x, 0} : P{1, 0, 0};
    u = unit(u);
    const P v{w.y * u.z - w.z * u.y, w.z * u.x - w.x * u.z, w.x * u.y - w.y * u.x};
    return {c, u, v, w, r};
}

void paintEllipsoid(Canvas& canvas, Ellipsoid e, double hu)
{
    P lo, hi;
    e.bounds(lo, hi);
    e.settled = canvas.edge;
    canvas.paint(lo, hi, hu, e);
}

// A vertebral body or disc: an elliptic cylinder along z.
void paintCylinder(Canvas& canvas, P c, double rx, double ry, double halfHeight, double hu)
{
    const auto distance = [=](P p) {
        const double qx = (p.x - c.x) / rx, qy = (p.y - c.y) / ry;
        const double k0 = std::sqrt(qx * qx + qy * qy), k1 = std::sqrt(qx * qx / (rx * rx) + qy * qy / (ry * ry));
        const double radial = k1 > 0.0 ? k0 * (k0 - 1.0) / k1 : -std::min(rx, ry);
        return std::max(radial, std::fabs(p.z - c.z) - halfHeight);
    };
    canvas.paint({c.x - rx, c.y - ry, c.z - halfHeight}, {c.x + rx, c.y + ry, c.z + halfHeight}, hu, distance);
}

// A tube along a polyline whose radius changes linearly between the points: one tapered
// capsule per segment.
struct TubePoint {
    P p;
    double r;
};

void paintTube(Canvas& canvas, const std::vector<TubePoint>& points, double hu)
{
    for (std::size_t s = 0; s + 1 < points.size(); ++s) {
        const P a = points[s].p, b = points[s + 1].p;
        const double ra = points[s].r, rb = points[s + 1].r;
        const P ab = b - a;
        const double inverseLength2 = 1.0 / std::max(dot(ab, ab), 1e-12);
        const auto distance = [=](P p) {
            const double t = std::clamp(dot(p - a, ab) * inverseLength2, 0.0, 1.0);
            return length(p - (a + t * ab)) - (ra + t * (rb - ra));
        };
        const double r = std::max(ra, rb);
        canvas.paint({std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::min(a.z, b.z) - r},
                     {std::max(a.x, b.x) + r, std::max(a.y, b.y) + r, std::max(a.z, b.z) + r}, hu, distance);
    }
}

std::vector<TubePoint> mirrored(const std::vector<TubePoint>& points)
{
    std::vector<TubePoint> out;
    for (const TubePoint& t : points) out.push_back({mirrorX(t.p), t.r});
    return out;
}

// Linear interpolation through (z, value) knots sorted by z.
double profile(const std::vector<std::pair<double, double>>& knots, double z)
{
    if (z <= knots.front().first) return knots.front().second;
    for (std::size_t i = 1; i < knots.size(); ++i) {
        if (z <= knots[i].first) {
            const double t = (z - knots[i - 1].first) / (knots[i].first - knots[i - 1].first);
            return knots[i - 1].second + t * (knots[i].second - knots[i - 1].second);
        }
    }
    return knots.back().second;
}

// The body's outline: semi-axes across (x) and front to back (y) along z.
const std::vector<std::pair<double, double>> kBodyHalfWidth = {{-192, 150}, {-120, 148}, {-60, 138}, {40, 136}, {120, 144}, {192, 146}};
const std::vector<std::pair<double, double>> kBodyHalfDepth = {{-192, 100}, {-120, 104}, {-60, 108}, {40, 110}, {120, 112}, {192, 114}};
constexpr double kFatThickness = 16.0;
constexpr double kBodyCentreY = 5.0;

// Signed distance (estimate) of (x, y) from the ellipse with semi-axes a, b.
double ellipseDistance(double x, double y, double a, double b)
{
    const double q = std::sqrt(x * x / (a * a) + y * y / (b * b));
    const double g = std::sqrt(x * x / (a * a * a * a) + y * y / (b * b * b * b));
    return g > 0.0 ? q * (q - 1.0) / g : -std::min(a, b);
}

// Writes every voxel: air, the fat rim and soft tissue. Along each row the two ellipses are
// found by their implicit value; only voxels within one blending edge of either take the full
// distance estimate.
void paintBody(Canvas& canvas)
{
    const double air = Canvas::toStored(CtAngiographyPhantom::kAir), fat = Canvas::toStored(CtAngiographyPhantom::kFat),
                 tissue = Canvas::toStored(CtAngiographyPhantom::kSoftTissue);
    const unsigned short airValue = Canvas::round(air), fatValue = Canvas::round(fat), tissueValue = Canvas::round(tissue);
    const double edge = canvas.edge, inverseEdge = 1.0 / edge;
    for (unsigned int k = 0; k < canvas.n[2]; ++k) {
        const double z = canvas.position(2, k);
        const double a = profile(kBodyHalfWidth, z), b = profile(kBodyHalfDepth, z);
        const double ai = a - kFatThickness, bi = b - kFatThickness;
        // |q| beyond 1 +- edge / (smaller semi-axis) is at least one edge from the ellipse.
        const double outerIn = std::pow(std::max(0.0, 1.0 - edge / b), 2), outerOut = std::pow(1.0 + edge / b, 2);
        const double innerIn = std::pow(std::max(0.0, 1.0 - edge / bi), 2), innerOut = std::pow(1.0 + edge / bi, 2);
        for (unsigned int j = 0; j < canvas.n[1]; ++j) {
            const double y = canvas.position(1, j) - kBodyCentreY;
            unsigned short* voxels = canvas.row(j, k);
            for (unsigned int i = 0; i < canvas.n[0]; ++i) {
                const double x = canvas.position(0, i);
                const double qo = x * x / (a * a) + y * y / (b * b);
                if (qo >= outerOut) {
                    voxels[i] = airValue;
                    continue;
                }
                const double qi = x * x / (ai * ai) + y * y / (bi * bi);
                if (qi <= innerIn) {
                    voxels[i] = tissueValue;
                    continue;
                }
                if (qo <= outerIn && qi >= innerOut) {
                    voxels[i] = fatValue;
                    continue;
                }
                const double cOuter = std::clamp(0.5 - ellipseDistance(x, y, a, b) * inverseEdge, 0.0, 1.0);
                const double cInner = std::clamp(0.5 - ellipseDistance(x, y, ai, bi) * inverseEdge, 0.0, 1.0);
                double v = air + cOuter * (fat - air);
                v += cInner * (tissue - v);
                voxels[i] = Canvas::round(v);
            }
        }
    }
}

void paintOrgans(Canvas& canvas)
{
    // Lung bases behind and beside the liver dome and the spleen.
    paintEllipsoid(canvas, alignedEllipsoid({-78, 28, 235}, {56, 62, 118}), CtAngiographyPhantom::kLung);
    paintEllipsoid(canvas, alignedEllipsoid({78, 30, 240}, {54, 60, 118}), CtAngiographyPhantom::kLung);
    paintEllipsoid(canvas, tiltedEllipsoid({-58, -8, 100}, {0.25, 0.1, 1}, {88, 78, 72}), 75);  // liver
    paintEllipsoid(canvas, tiltedEllipsoid({88, 42, 100}, {0.3, 0.4, 1}, {32, 44, 58}), 110);   // spleen
    paintEllipsoid(canvas, alignedEllipsoid({-42, 48, -50}, {20, 20, 115}), 50);                 // psoas
    paintEllipsoid(canvas, alignedEllipsoid({42, 48, -50}, {20, 20, 115}), 50);
    paintEllipsoid(canvas, alignedEllipsoid({0, -42, -176}, {46, 40, 32}), 8);                   // bladder
    // Kidneys: an enhancing cortex around the medulla and sinus; the right one lies lower.
    const P kidneys[2] = {{-74, 44, 34}, {74, 42, 44}};
    for (const P& c : kidneys) {
        const P axis{c.x > 0 ? -0.2 : 0.2, 0.15, 1};
        paintEllipsoid(canvas, tiltedEllipsoid(c, axis, {27, 24, 56}), 190);
        paintEllipsoid(canvas, tiltedEllipsoid(c + P{c.x > 0 ? -4.0 : 4.0, -2, 0}, axis, {19, 16, 46}), 95);
    }
}

// Vertebrae from T10 (top) to L5, each a cortical shell around cancellous bone with its
// posterior arch; discs between them; the sacrum below.
constexpr double kSpineY = 52.0;
const double kVertebraCentres[] = {178, 142, 106, 70, 34, -2, -38, -74, -110};

void paintSpine(Canvas& canvas)
{
    const double cortical = CtAngiographyPhantom::kCorticalBone, cancellous = CtAngiographyPhantom::kCancellousBone;
    for (std::size_t v = 0; v < sizeof kVertebraCentres / sizeof kVertebraCentres[0]; ++v) {
        const double z = kVertebraCentres[v];
        const bool lumbar = v >= 3;
        const double rx = lumbar ? 25 : 20, ry = lumbar ? 18 : 16, half = lumbar ? 14 : 12.5;
        if (v > 0) paintCylinder(canvas, {0, kSpineY, z + 18}, rx - 1, ry - 1, 18 - half, 90); // disc above
        paintCylinder(canvas, {0, kSpineY, z}, rx, ry, half, cortical);
        paintCylinder(canvas, {0, kSpineY, z}, rx - 2.5, ry - 2.5, half - 2.5, cancellous);
        const double canal = kSpineY + ry + 9;
        const double transverse = lumbar ? 40 : 30;
        for (double side : {-1.0, 1.0}) {
            paintTube(canvas, {{{side * 10, kSpineY + ry - 4, z + 4}, 4.5}, {{side * 13, canal, z + 4}, 4.5}}, cortical);
            paintTube(canvas, {{{side * 13, canal, z + 4}, 4.0}, {{0, canal + 12, z - 2}, 4.0}}, cortical);
            paintTube(canvas, {{{side * 13, canal - 2, z + 4}, 3.8}, {{side * transverse, canal + 4, z + 2}, 2.6}}, cortical);
        }
        paintTube(canvas, {{{0, canal + 12, z - 2}, 4.5}, {{0, canal + 34, z - 14}, 3.5}}, cortical); // spinous process
    }
    paintCylinder(canvas, {0, kSpineY, -92}, 24, 17, 4, 90); // L5/S1 disc
    // Sacrum and coccyx: tilted plates of bone, tipping backwards downwards.
    paintEllipsoid(canvas, tiltedEllipsoid({0, kSpineY + 14, -140}, {0, -0.45, 1}, {50, 16, 38}), cortical);
    paintEllipsoid(canvas, tiltedEllipsoid({0, kSpineY + 14, -140}, {0, -0.45, 1}, {46, 12, 34}), cancellous);
    paintEllipsoid(canvas, tiltedEllipsoid({0, kSpineY + 36, -182}, {0, -0.8, 1}, {16, 9, 20}), cortical);
}

// Ribs of T8 to T12 leave the spine at the tips of the transverse processes and curve round
// inside the body wall, falling as they go forward; the lowest two float.
void paintRibs(Canvas& canvas, std::vector<std::vector<TubePoint>>& intercostals)
{
    struct Rib {
        double z, sweep, fall;
    };
    const Rib ribs[] = {{250, 200, 95}, {214, 190, 95}, {178, 175, 85}, {142, 105, 55}, {106, 70, 35}};
    for (const Rib& rib : ribs) {
        for (double side : {-1.0, 1.0}) {
            std::vector<TubePoint> points;
            std::vector<TubePoint> artery;
            const int steps = 18;
            for (int s = 0; s <= steps; ++s) {
                const double t = double(s) / steps;
                // Angle round the body from straight back (90 degrees) towards the front.
                const double angle = (90.0 - t * rib.sweep) * M_PI / 180.0;
                const double z = rib.z - rib.fall * (1 - std::cos(t * M_PI * 0.5)) - 8 * t;
                const double a = profile(kBodyHalfWidth, z) - kFatThickness - 10;
                const double b = profile(kBodyHalfDepth, z) - kFatThickness - 10;
                const double blend = std::min(1.0, t * 4.0); // from the spine out to the wall
                P wall{side * a * std::cos(angle), kBodyCentreY + b * std::sin(angle), z};
                P head{side * 34.0, kSpineY + 12, rib.z};
                P p = head + blend * (wall - head);
                points.push_back({p, 4.2});
                if (t <= 0.6) artery.push_back({p + P{0, -2, -5.5}, 1.3});
            }
            paintTube(canvas, points, 560);
            intercostals.push_back(artery);
        }
    }
}

P cross(P a, P b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void paintPelvis(Canvas& canvas)
{
    const double cortical = CtAngiographyPhantom::kCorticalBone, cancellous = CtAngiographyPhantom::kCancellousBone;
    for (double side : {-1.0, 1.0}) {
        // Iliac wing: a plate facing forwards and inwards, flaring outwards at the crest.
        const P across = unit({side * 0.62, -0.78, 0});
        const P upright0{side * 0.35, 0, 1};
        const P upright = unit(upright0 - dot(upright0, across) * across);
        const P normal = cross(across, upright);
        const P wing{side * 80, 24, -112};
        paintEllipsoid(canvas, {wing, across, upright, normal, {58, 40, 7}}, cortical);
        paintEllipsoid(canvas, {wing, across, upright, normal, {55, 37, 4.5}}, cancellous);
        const P joint{side * 40, kSpineY + 16, -124};
        const P acetabulum{side * 88, -4, -172};
        paintTube(canvas, {{joint, 8.0}, {wing + P{side * 4, -6, -20}, 10.0}}, cortical);
        paintTube(canvas, {{wing + P{side * 2, -8, -26}, 11.0}, {acetabulum, 14.0}}, cortical);
        paintTube(canvas, {{wing + P{side * 2, -8, -26}, 8.5}, {acetabulum, 11.5}}, cancellous);
        // Pubic ramus towards the symphysis, and the ischium below the acetabulum.
        paintTube(canvas, {{acetabulum, 8.0}, {{side * 40, -62, -186}, 6.0}, {{side * 6, -72, -192}, 6.0}}, cortical);
        paintTube(canvas, {{acetabulum, 9.0}, {{side * 72, 30, -196}, 8.0}}, cortical);
        // Femoral head, half in the field of view.
        paintEllipsoid(canvas, alignedEllipsoid({side * 94, -4, -198}, {24, 24, 24}), cortical);
        paintEllipsoid(canvas, alignedEllipsoid({side * 94, -4, -198}, {21, 21, 21}), cancellous);
    }
}

void paintVessels(Canvas& canvas, const std::vector<std::vector<TubePoint>>& intercostals)
{
    const double aorta = CtAngiographyPhantom::kAorta, branch = 410, small = 390;
    // The inferior vena cava, right of the aorta, not yet enhanced in the arterial phase.
    paintTube(canvas, {{{-18, 12, -70}, 10}, {{-24, 14, 20}, 11}, {{-28, 10, 110}, 12}, {{-30, 2, 192}, 13}}, 120);

    paintTube(canvas, {{{12, 22, 192}, 12.5}, {{10, 17, 120}, 11.5}, {{6, 8, 60}, 10.5}, {{4, 5, 0}, 9.5}, {{3, 5, -74}, 8.8}},
              aorta);
    // Coeliac trunk and its three branches.
    const P coeliac{6, -16, 102};
    paintTube(canvas, {{{8, 4, 100}, 4.2}, {coeliac, 3.8}}, branch);
    paintTube(canvas, {{coeliac, 3.2}, {{-18, -22, 100}, 3.0}, {{-44, -16, 98}, 2.8}, {{-62, -22, 112}, 2.2}, {{-80, -10, 122}, 1.5}},
              branch);
    paintTube(canvas, {{{-44, -16, 98}, 2.0}, {{-40, -34, 80}, 1.6}, {{-30, -44, 70}, 1.2}}, small); // gastroduodenal
    paintTube(canvas, {{coeliac, 3.4}, {{28, -8, 108}, 3.2}, {{42, 8, 99}, 3.0}, {{60, 14, 110}, 2.9}, {{76, 30, 101}, 2.6}, {{92, 44, 108}, 2.0}},
              branch);
    paintTube(canvas, {{coeliac, 2.0}, {{14, -30, 124}, 1.7}, {{24, -38, 140}, 1.3}}, small); // left gastric
    // Superior mesenteric artery, its jejunal branches to the left and the ileocolic artery.
    paintTube(canvas, {{{6, 5, 86}, 4.2}, {{5, -18, 78}, 4.0}, {{4, -30, 50}, 3.6}, {{0, -36, 10}, 3.0}, {{-10, -38, -30}, 2.4}, {{-24, -34, -62}, 1.8}},
              branch);
    // Jejunal branches fan out to the left and down, each with an arcade branch; ileal
    // branches leave the lower SMA to the right.
    int order = 0;
    for (double z : {66.0, 50.0, 34.0, 18.0, 2.0}) {
        const P start{z > 40 ? 4.5 : 2.0, z > 40 ? -28.0 : -35.0, z};
        const double drop = 4.0 * order++;
        const P bend = start + P{38, -14, -22};
        paintTube(canvas, {{start, 2.2}, {start + P{18, -10, -8}, 1.9}, {bend, 1.6}, {start + P{55, -8, -40 - drop}, 1.3},
                           {start + P{66, 4, -58 - 1.5 * drop}, 0.9}},
                  small);
        paintTube(canvas, {{bend, 1.3}, {bend + P{10, -12, 12}, 1.1}, {bend + P{22, -16, 16}, 0.8}}, small);
    }
    for (double z : {-8.0, -26.0, -44.0}) {
        const P start{-10 + z * 0.3, -37, z};
        paintTube(canvas, {{start, 1.8}, {start + P{-20, -6, -16}, 1.5}, {start + P{-38, 2, -34}, 1.2}, {start + P{-46, 14, -50}, 0.9}},
                  small);
    }
    paintTube(canvas, {{{-6, -37, -12}, 2.2}, {{-40, -40, -44}, 1.8}, {{-62, -28, -72}, 1.5}}, small); // ileocolic
    // Renal arteries: the right passes behind the vena cava; three branches in each kidney.
    const P rightHilum{-60, 40, 40}, leftHilum{60, 38, 50};
    paintTube(canvas, {{{2, 12, 56}, 3.4}, {{-30, 26, 50}, 3.2}, {rightHilum, 2.8}}, branch);
    paintTube(canvas, {{{10, 12, 58}, 3.4}, {{38, 26, 54}, 3.2}, {leftHilum, 2.8}}, branch);
    for (const P& hilum : {rightHilum, leftHilum}) {
        const double out = hilum.x > 0 ? 1 : -1;
        paintTube(canvas, {{hilum, 2.2}, {hilum + P{out * 12, -4, 26}, 1.6}, {hilum + P{out * 20, 0, 40}, 1.0}}, small);
        paintTube(canvas, {{hilum, 2.2}, {hilum + P{out * 20, 2, 0}, 1.6}, {hilum + P{out * 28, 4, 2}, 1.0}}, small);
        paintTube(canvas, {{hilum, 2.2}, {hilum + P{out * 12, 0, -24}, 1.6}, {hilum + P{out * 18, 2, -38}, 1.0}}, small);
    }
    // Lumbar arteries wrap round the vertebral bodies.
    for (double z : {70.0, 34.0, -2.0, -38.0}) {
        for (double side : {-1.0, 1.0}) {
            paintTube(canvas, {{{side * 3, 13, z}, 1.6}, {{side * 22, 34, z - 2}, 1.5}, {{side * 34, 56, z - 6}, 1.2}, {{side * 40, 74, z - 8}, 1.0}},
                      small);
        }
    }
    for (const std::vector<TubePoint>& artery : intercostals) {
        if (artery.empty() || artery.front().p.z > 192) continue;
        std::vector<TubePoint> path = artery;
        const double side = path.front().p.x > 0 ? 1 : -1;
        path.insert(path.begin(), TubePoint{{side * 4 + 10, 24, artery.front().p.z}, 1.5});
        paintTube(canvas, path, small);
    }
    // Inferior mesenteric artery down to the rectum.
    paintTube(canvas, {{{6, 2, -30}, 2.2}, {{20, -10, -50}, 2.0}, {{30, -6, -80}, 1.7}, {{24, 10, -118}, 1.4}, {{8, 30, -150}, 1.1}}, small);
    // Iliac arteries: common, external to the groin with the inferior epigastric, internal into
    // the pelvis with the superior gluteal.
    const std::vector<TubePoint> common{{{3, 5, -74}, 6.6}, {{22, 8, -100}, 6.2}, {{44, 16, -128}, 5.8}};
    const std::vector<TubePoint> external{{{44, 16, -128}, 5.0}, {{62, 0, -150}, 4.8}, {{78, -24, -172}, 4.6}, {{86, -36, -192}, 4.4}};
    const std::vector<TubePoint> epigastric{{{80, -28, -178}, 1.6}, {{66, -70, -160}, 1.4}, {{52, -90, -120}, 1.2}, {{44, -96, -70}, 1.0}};
    const std::vector<TubePoint> internal{{{44, 16, -128}, 4.0}, {{50, 34, -146}, 3.6}, {{56, 42, -170}, 2.8}, {{50, 30, -190}, 2.0}};
    const std::vector<TubePoint> gluteal{{{51, 36, -150}, 2.6}, {{70, 62, -160}, 2.2}, {{92, 76, -158}, 1.6}};
    for (const std::vector<TubePoint>* tube : {&common, &external, &epigastric, &internal, &gluteal}) {
        const double value = tube == &common || tube == &external ? branch : small;
        paintTube(canvas, *tube, value);
        paintTube(canvas, mirrored(*tube), value);
    }
}

} // namespace

std::unique_ptr<GxMedicalVolumeEx<unsigned short>> CtAngiographyPhantom::generate()
{
    return generate(kDefaultWidth, kDefaultHeight, kDefaultSlices);
}

std::unique_ptr<GxMedicalVolumeEx<unsigned short>> CtAngiographyPhantom::generate(unsigned int nx, unsigned int ny,
                                                                                  unsigned int nz)
{
    for (unsigned int side : {nx, ny, nz}) {
        if (side == 0 || side > 2048) {
            throw RuntimeException("the phantom's grid of " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
                                       std::to_string(nz) + " voxels is not possible; each side must be 1 to 2048",
                                   kIllegalArgumentException);
        }
    }
    auto volume = std::make_unique<GxMedicalVolumeEx<unsigned short>>();
    volume->setDimension(nx, ny, nz);
    Canvas canvas(volume->getContiguousData(), nx, ny, nz);
    paintBody(canvas);
    paintOrgans(canvas);
    paintSpine(canvas);
    std::vector<std::vector<TubePoint>> intercostals;
    paintRibs(canvas, intercostals);
    paintPelvis(canvas);
    paintVessels(canvas, intercostals);

    volume->setUniformRescale(1.0, kRescaleIntercept);
    volume->setModality(imaging::Modality("CT"));
    volume->InitializePatientSpaceTransform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0},
                                            {canvas.first[0], canvas.first[1], canvas.first[2]},
                                            {canvas.spacing[0], canvas.spacing[1], canvas.spacing[2]});
    return volume;
}

} // namespace com::velorn::volumeio
