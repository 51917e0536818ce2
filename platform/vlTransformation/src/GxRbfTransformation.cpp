/*
 * Fits a thin-plate spline to pairs of landmarks and evaluates its displacement, source minus
 * target, at single points or over a whole grid. The constructor normalises the target landmarks,
 * solves one linear system and keeps the result in landmarks and affine, which the evaluation code
 * only reads. getDisplacement calls displacementAt directly, while computeDeformationField
 * describes the grid in a FieldPass, spreads its rows over workers and caches the last field. The
 * scalar and AVX2 paths must keep the same order of operations, so that a point's value does not
 * depend on the path taken.
 */
#include <vlTransformation/GxRbfTransformation.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VLTRANSFORMATION_SPLINE_AVX2 1
#endif

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;

namespace {

[[noreturn]] void refuse(const std::string& message)
{
    throw RuntimeException("GxRbfTransformation: " + message, kIllegalArgumentException);
}

// Solves a x = b in place (b becomes x) for a square row-major matrix and three right-hand sides,
// by Gaussian elimination with partial pivoting. Returns false when a pivot falls below
// tolerance * the largest element, that is, when the system is singular to working precision.
bool solve(std::vector<double>& a, std::vector<double>& b, std::size_t n)
{
    double largest = 0.0;
    for (double v : a) largest = std::max(largest, std::abs(v));
    // Relative to the matrix: with a largest element of 2, a pivot of 2e-10 or less counts as
    // zero.
    const double tolerance = 1e-10 * largest;
    for (std::size_t col = 0; col < n; ++col) {
        // Row exchanges are essential for the spline system: its diagonal starts as zeros, the
        // distance of each landmark to itself, so dividing by the unpivoted diagonal would fail in
        // the first column.
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r) {
            if (std::abs(a[r * n + col]) > std::abs(a[pivot * n + col])) pivot = r;
        }
        // Written as a negated comparison so that a NaN pivot is also reported as singular.
        if (!(std::abs(a[pivot * n + col]) > tolerance)) return false;
        if (pivot != col) {
            for (std::size_t c = 0; c < n; ++c) std::swap(a[pivot * n + c], a[col * n + c]);
            for (std::size_t c = 0; c < 3; ++c) std::swap(b[pivot * 3 + c], b[col * 3 + c]);
        }
        for (std::size_t r = col + 1; r < n; ++r) {
            const double factor = a[r * n + col] / a[col * n + col];
            if (factor == 0.0) continue;
            for (std::size_t c = col; c < n; ++c) a[r * n + c] -= factor * a[col * n + c];
            for (std::size_t c = 0; c < 3; ++c) b[r * 3 + c] -= factor * b[col * 3 + c];
        }
    }
    // Back substitution, last row first, so that b[k] for k > r already holds the solution. The
    // test precedes the decrement, so r runs from n - 1 to 0 without the unsigned index wrapping
    // inside the body.
    for (std::size_t r = n; r-- > 0;) {
        for (std::size_t c = 0; c < 3; ++c) {
            double sum = b[r * 3 + c];
            for (std::size_t k = r + 1; k < n; ++k) sum -= a[r * n + k] * b[k * 3 + c];
            b[r * 3 + c] = sum / a[r * n + r];
        }
    }
    return true;
}

} // namespace

GxRbfTransformation::GxRbfTransformation(const std::vector<GxVector3D<double>>& targetLandmarks,
                                         const std::vector<GxVector3D<double>>& sourceLandmarks)
{
    const std::size_t n = targetLandmarks.size();
    if (sourceLandmarks.size() != n) {
        refuse(std::to_string(n) + " target landmarks but " + std::to_string(sourceLandmarks.size()) +
               " source landmarks");
    }
    // The affine part has four coefficients per component, and four points are the fewest that
    // need not share a plane.
    if (n < 4) refuse("a thin-plate spline needs at least 4 landmark pairs, not " + std::to_string(n));
    for (std::size_t i = 0; i < n; ++i) {
        if (!isFinite(targetLandmarks[i]) || !isFinite(sourceLandmarks[i])) {
            refuse("landmark pair " + std::to_string(i) + " has a coordinate that is not finite");
        }
    }

    GxVector3D<double> sum;
    for (const auto& p : targetLandmarks) sum += p;
    centroid = (1.0 / static_cast<double>(n)) * sum;
    double spread = 0.0;
    // Dividing by the greatest distance from the centroid puts the normalised landmarks in the
    // unit ball. The limits 1e-9 below and 1e-10 in solve are then independent of the units: with
    // a spread of 100, landmarks up to 1e-7 apart count as coincident.
    for (const auto& p : targetLandmarks) spread = std::max(spread, (p - centroid).normL2());
    if (!(spread > 0.0) || !std::isfinite(spread)) refuse("the target landmarks all coincide");
    inverseSpread = 1.0 / spread;

    std::vector<GxVector3D<double>> normalised(n);
    for (std::size_t i = 0; i < n; ++i) normalised[i] = inverseSpread * (targetLandmarks[i] - centroid);
    // Two equal target points would give two equal rows and a singular system. Finding them first
    // lets the message name the pair instead of blaming a common plane. Source landmarks may
    // coincide.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if ((normalised[i] - normalised[j]).normL2() <= 1e-9) {
                refuse("target landmarks " + std::to_string(j) + " and " + std::to_string(i) + " coincide");
            }
        }
    }

    // [K P; P^T 0] [w; a] = [d; 0], with K the distances between target landmarks, P the rows
    // (1, q), and d the displacements source - target.
    const std::size_t size = n + 4;
    // Six landmarks give a 10 x 10 matrix and 30 right-hand values. The lower right 4 x 4 block
    // and the last four rows of rhs stay zero: they demand that the weights sum to zero and have
    // no first moment.
    std::vector<double> system(size * size, 0.0), rhs(size * 3, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) system[i * size + j] = (normalised[i] - normalised[j]).normL2();
        const double p[4] = {1.0, normalised[i].x(), normalised[i].y(), normalised[i].z()};
        for (std::size_t k = 0; k < 4; ++k) {
            system[i * size + n + k] = p[k];
            system[(n + k) * size + i] = p[k];
        }
        // Positions are normalised but displacements are not, so the solved coefficients yield
        // physical displacements with no scaling back.
        const GxVector3D<double> d = sourceLandmarks[i] - targetLandmarks[i];
        for (std::size_t c = 0; c < 3; ++c) rhs[i * 3 + c] = d[c];
    }
    if (!solve(system, rhs, size)) {
        refuse("the " + std::to_string(n) +
               " target landmarks do not determine a thin-plate spline: they lie in one plane, or nearly so");
    }
    // solve has replaced rhs by the solution: first n rows of weights, then four affine rows. Each
    // landmark's normalised position and weights are stored side by side, the stride of six that
    // the evaluation loops expect.
    landmarks.resize(6 * n);
    for (std::size_t i = 0; i < n; ++i) {
        double* l = &landmarks[6 * i];
        l[0] = normalised[i].x();
        l[1] = normalised[i].y();
        l[2] = normalised[i].z();
        for (std::size_t c = 0; c < 3; ++c) l[3 + c] = rhs[i * 3 + c];
    }
    // Row 0 is the constant term and rows 1 to 3 multiply the normalised x, y and z; the columns
    // are the displacement's components.
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t c = 0; c < 3; ++c) affine[k][c] = rhs[(n + k) * 3 + c];
}

GxRbfTransformation::~GxRbfTransformation() = default;

bool GxRbfTransformation::isMappable() const
{
    return true;
}

namespace {

// The spline's displacement at physical point (px, py, pz).
inline void displacementAt(const double* landmarks, std::size_t count, const double (*affine)[3], double cx, double cy,
                           double cz, double inverseSpread, double px, double py, double pz, double out[3])
{
    // The point must be normalised exactly as the landmarks were: with a centroid x of 10 and a
    // spread of 50, px = 35 gives qx = 0.5.
    const double qx = (px - cx) * inverseSpread, qy = (py - cy) * inverseSpread, qz = (pz - cz) * inverseSpread;
    double dx = affine[0][0] + affine[1][0] * qx + affine[2][0] * qy + affine[3][0] * qz;
    double dy = affine[0][1] + affine[1][1] * qx + affine[2][1] * qy + affine[3][1] * qz;
    double dz = affine[0][2] + affine[1][2] * qx + affine[2][2] * qy + affine[3][2] * qz;
    for (const double* l = landmarks; l != landmarks + 6 * count; l += 6) {
        const double ex = qx - l[0], ey = qy - l[1], ez = qz - l[2];
        // The kernel is the plain distance, so a landmark's own weight adds nothing at its own
        // position. Any change to this arithmetic or its order must be repeated in
        // evaluateFourPoints.
        const double r = std::sqrt(ex * ex + ey * ey + ez * ez);
        dx += l[3] * r;
        dy += l[4] * r;
        dz += l[5] * r;
    }
    out[0] = dx;
    out[1] = dy;
    out[2] = dz;
}

// A view of the spline and the output grid, shared by the workers. It owns nothing, so the
// landmark array, the affine rows and the field's storage must outlive the pass.
struct FieldPass {
    const double* landmarks; // six doubles per landmark
    std::size_t count;
    const double (*affine)[3];
    double cx, cy, cz, inverseSpread;
    unsigned int nx, ny, nz;
    // A point's position is index * spacing - origin: with sx = 2 and ox = -1, index 3 lies at x =
    // 7.
    double sx, sy, sz, ox, oy, oz;
    GxVector3D<float>* out; // nx * ny * nz vectors, x fastest
};

// The field's point (i, j, k) as displacementAt computes it, rounded to floats.
inline void evaluatePoint(const FieldPass& pass, unsigned int i, double py, double pz, GxVector3D<float>* out)
{
    double d[3];
    displacementAt(pass.landmarks, pass.count, pass.affine, pass.cx, pass.cy, pass.cz, pass.inverseSpread,
                   i * pass.sx - pass.ox, py, pz, d);
    out->x() = static_cast<float>(d[0]);
    out->y() = static_cast<float>(d[1]);
    out->z() = static_cast<float>(d[2]);
}

#if defined(VLTRANSFORMATION_SPLINE_AVX2)
bool hasAvx2()
{
    // A function-local static is initialised once even when several workers arrive together, so
    // the processor is queried a single time.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

// Points i .. i + 3 of a row in the four lanes of double vectors: each lane takes displacementAt's
// operations in its order (AVX2 brings no fused multiply-add), so the field is the same.
__attribute__((target("avx2"))) void evaluateFourPoints(const FieldPass& pass, unsigned int i, double py, double pz,
                                                        GxVector3D<float>* out)
{
    const __m256d spread = _mm256_set1_pd(pass.inverseSpread);
    // For i = 8 the lanes hold 8, 9, 10 and 11. The conversion reads signed integers, hence the
    // limit on nx in evaluateFieldRows.
    const __m256d index = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(i)), _mm_setr_epi32(0, 1, 2, 3)));
    const __m256d px = _mm256_sub_pd(_mm256_mul_pd(index, _mm256_set1_pd(pass.sx)), _mm256_set1_pd(pass.ox));
    const __m256d qx = _mm256_mul_pd(_mm256_sub_pd(px, _mm256_set1_pd(pass.cx)), spread);
    // y and z are constant along a row, so one normalised value serves the four lanes.
    const __m256d qy = _mm256_set1_pd((py - pass.cy) * pass.inverseSpread);
    const __m256d qz = _mm256_set1_pd((pz - pass.cz) * pass.inverseSpread);
    __m256d d[3];
    for (unsigned int c = 0; c < 3; ++c) {
        const double (*a)[3] = pass.affine;
        // The additions are nested from left to right as in displacementAt; regrouping them could
        // change the rounding.
        d[c] = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(a[0][c]), _mm256_mul_pd(_mm256_set1_pd(a[1][c]), qx)),
                          _mm256_mul_pd(_mm256_set1_pd(a[2][c]), qy)),
            _mm256_mul_pd(_mm256_set1_pd(a[3][c]), qz));
    }
    for (const double* l = pass.landmarks; l != pass.landmarks + 6 * pass.count; l += 6) {
        const __m256d ex = _mm256_sub_pd(qx, _mm256_set1_pd(l[0]));
        const __m256d ey = _mm256_sub_pd(qy, _mm256_set1_pd(l[1]));
        const __m256d ez = _mm256_sub_pd(qz, _mm256_set1_pd(l[2]));
        const __m256d r = _mm256_sqrt_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ex, ex), _mm256_mul_pd(ey, ey)), _mm256_mul_pd(ez, ez)));
        for (unsigned int c = 0; c < 3; ++c) d[c] = _mm256_add_pd(d[c], _mm256_mul_pd(_mm256_set1_pd(l[3 + c]), r));
    }
    // The aligned store needs the 16-byte alignment. Results arrive as four x, four y and four z
    // values and are regrouped into one vector per point below.
    alignas(16) float component[3][4];
    for (unsigned int c = 0; c < 3; ++c) _mm_store_ps(component[c], _mm256_cvtpd_ps(d[c]));
    for (unsigned int lane = 0; lane < 4; ++lane) {
        out[lane] = GxVector3D<float>(component[0][lane], component[1][lane], component[2][lane]);
    }
}
#endif

// Rows [firstRow, endRow) of the field, row k * ny + j being row j of slice k.
void evaluateFieldRows(const FieldPass& pass, std::size_t firstRow, std::size_t endRow)
{
#if defined(VLTRANSFORMATION_SPLINE_AVX2)
    // Lane indices are 32-bit.
    const bool inVectors = hasAvx2() && pass.nx <= static_cast<unsigned int>(INT_MAX);
#else
    const bool inVectors = false;
#endif
    // Each row has its own nx output vectors, so workers with disjoint row ranges write without
    // locking.
    GxVector3D<float>* out = pass.out + firstRow * pass.nx;
    for (std::size_t row = firstRow; row < endRow; ++row) {
        // With ny = 4, row 9 is row 1 of slice 2.
        const auto k = static_cast<unsigned int>(row / pass.ny), j = static_cast<unsigned int>(row % pass.ny);
        const double pz = k * pass.sz - pass.oz;
        const double py = j * pass.sy - pass.oy;
        unsigned int i = 0;
#if defined(VLTRANSFORMATION_SPLINE_AVX2)
        if (inVectors) {
            // With nx = 10 this handles points 0 to 7 and the scalar loop below finishes 8 and 9.
            // The INT_MAX limit also keeps i + 4 from wrapping.
            for (; i + 4 <= pass.nx; i += 4) evaluateFourPoints(pass, i, py, pz, out + i);
        }
#endif
        for (; i < pass.nx; ++i) evaluatePoint(pass, i, py, pz, out + i);
        out += pass.nx;
    }
    (void)inVectors;
}

// Below this many landmark terms (points times landmarks) a worker costs more to start than it
// saves.
constexpr std::uint64_t kTermsPerWorker = 1u << 16;

// Every point is evaluated on its own, so the rows may go to any number of workers.
void evaluateField(const FieldPass& pass)
{
    const std::size_t rows = std::size_t(pass.ny) * pass.nz;
    // The added one accounts for the affine part. A 16 x 16 x 16 grid with 20 landmarks has 4096 *
    // 21 = 86016 terms, enough for one worker; a quotient of zero is raised to one.
    const std::uint64_t terms = std::uint64_t(rows) * pass.nx * (pass.count + 1);
    const auto workers = static_cast<unsigned int>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(com::velorn::getNumberOfProcessors(), terms / kTermsPerWorker)));
    // The lambda refers to pass on the caller's stack, and the field is used right afterwards, so
    // this relies on parallelRows returning only when the rows are done.
    com::velorn::parallelRows(
        rows, [&pass](std::size_t first, std::size_t end) { evaluateFieldRows(pass, first, end); }, workers);
}

} // namespace

GxVector3D<double> GxRbfTransformation::getDisplacement(const GxVector3D<double>& targetPoint) const
{
    double d[3];
    displacementAt(landmarks.data(), landmarks.size() / 6, affine, centroid.x(), centroid.y(), centroid.z(),
                   inverseSpread, targetPoint.x(), targetPoint.y(), targetPoint.z(), d);
    return {d[0], d[1], d[2]};
}

// Maps target space to source space: for the pair target (10, 0, 0), source (12, 0, 0), the
// displacement at the target is (2, 0, 0) up to rounding.
GxVector3D<double> GxRbfTransformation::transformPoint(const GxVector3D<double>& targetPoint) const
{
    return targetPoint + getDisplacement(targetPoint);
}

// The returned field belongs to this object; a later call with another geometry replaces it, so
// earlier pointers must not be used after that. The cache members are updated here without a lock,
// so calls on one object must not overlap.
GxRbfTransformation::Field* GxRbfTransformation::computeDeformationField(const GxVector3D<unsigned int>& dimensions,
                                                                         const GxVector3D<double>& gridSpacing,
                                                                         const GxVector3D<double>& indexScale,
                                                                         const GxVector3D<double>& origin)
{
    // The cache compares the product, so spacing 1 with scale 2 and spacing 2 with scale 1 share a
    // field.
    const GxVector3D<double> spacing(gridSpacing.x() * indexScale.x(), gridSpacing.y() * indexScale.y(),
                                     gridSpacing.z() * indexScale.z());
    // May precede the checks below because a geometry is stored only after passing them.
    if (field && dimensions == fieldDimensions && spacing == fieldSpacing && origin == fieldOrigin) {
        return field.get();
    }
    for (unsigned int k = 0; k < 3; ++k) {
        if (!std::isfinite(spacing[k]) || spacing[k] == 0.0) {
            refuse("the field spacing " + std::to_string(gridSpacing[k]) + " times the index scale " +
                   std::to_string(indexScale[k]) + " on axis " + std::to_string(k) + " must be finite and non-zero");
        }
        if (!std::isfinite(origin[k])) refuse("the field origin on axis " + std::to_string(k) + " is not finite");
    }
    // Built apart from the cached field: if anything throws before the move below, the old field
    // and its matching geometry remain in place.
    auto computed = std::make_unique<Field>();
    computed->setDimension(dimensions.x(), dimensions.y(), dimensions.z());
    computed->setSpacing(spacing.x(), spacing.y(), spacing.z());
    computed->setOrigin(origin.x(), origin.y(), origin.z());
    const FieldPass pass{landmarks.data(),
                         landmarks.size() / 6,
                         affine,
                         centroid.x(),
                         centroid.y(),
                         centroid.z(),
                         inverseSpread,
                         dimensions.x(),
                         dimensions.y(),
                         dimensions.z(),
                         spacing.x(),
                         spacing.y(),
                         spacing.z(),
                         origin.x(),
                         origin.y(),
                         origin.z(),
                         computed->getContiguousData()};
    evaluateField(pass);

    field = std::move(computed);
    fieldDimensions = dimensions;
    fieldSpacing = spacing;
    fieldOrigin = origin;
    // Counts evaluations, not calls: a request answered from the cache leaves it unchanged.
    ++fieldComputations;
    return field.get();
}
