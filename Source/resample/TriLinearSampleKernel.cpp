#include <TriLinearSampleKernel.h>

#include <TriLinearVolumeInterpolation.h>

#include <climits>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VLMIP_TRILINEAR_AVX2 1
#endif

namespace com::velorn::imaging::kernels {

namespace {

// The eight voxels of a cell, v[x][y][z] (0 = lo, 1 = hi).
template <class Voxels>
inline void readCell(const Voxels& voxels, int lx, int hx, int ly, int hy, int lz, int hz, double v[8])
{
    const auto x0 = voxels.xOffset(static_cast<unsigned int>(lx)), x1 = voxels.xOffset(static_cast<unsigned int>(hx));
    const auto y0 = voxels.yOffset(static_cast<unsigned int>(ly)), y1 = voxels.yOffset(static_cast<unsigned int>(hy));
    const auto z0 = voxels.zOffset(static_cast<unsigned int>(lz)), z1 = voxels.zOffset(static_cast<unsigned int>(hz));
    v[0] = voxels[x0 + y0 + z0];
    v[1] = voxels[x0 + y0 + z1];
    v[2] = voxels[x1 + y0 + z0];
    v[3] = voxels[x1 + y0 + z1];
    v[4] = voxels[x0 + y1 + z0];
    v[5] = voxels[x0 + y1 + z1];
    v[6] = voxels[x1 + y1 + z0];
    v[7] = voxels[x1 + y1 + z1];
}

// The fractional index of a point on one axis.
inline double sourceIndex(const TriLinearSampling& s, double point, unsigned int axis)
{
    return trilinear::indexFromPhysical(trilinear::physicalFromIndex(point, s.spacing[axis], s.volumeOrigin[axis]),
                                        s.interpolationOrigin[axis], s.spacing[axis]);
}

template <class Voxels>
void samplePoints(const TriLinearSampling& s, const Voxels& voxels, const double* x, const double* y, const double* z,
                  int count, float* out)
{
    for (int i = 0; i < count; ++i) {
        const double fx = sourceIndex(s, x[i], 0), fy = sourceIndex(s, y[i], 1), fz = sourceIndex(s, z[i], 2);
        int lx, hx, ly, hy, lz, hz;
        double wx, wy, wz;
        double value = s.outsideValue;
        if (trilinear::locateWithin(fx, s.last[0], s.upper[0], lx, hx, wx) &&
            trilinear::locateWithin(fy, s.last[1], s.upper[1], ly, hy, wy) &&
            trilinear::locateWithin(fz, s.last[2], s.upper[2], lz, hz, wz)) {
            double v[8];
            readCell(voxels, lx, hx, ly, hy, lz, hz, v);
            const std::pair<double, double> low = s.rescale[lz], high = s.rescale[hz];
            value = trilinear::blend<double>(
                trilinear::rescaled(v[0], low), trilinear::rescaled(v[1], high), trilinear::rescaled(v[2], low),
                trilinear::rescaled(v[3], high), trilinear::rescaled(v[4], low), trilinear::rescaled(v[5], high),
                trilinear::rescaled(v[6], low), trilinear::rescaled(v[7], high), wx, wy, wz);
        }
        out[i] = static_cast<float>(value);
    }
}

#if defined(VLMIP_TRILINEAR_AVX2)
bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

// The cell of four points on one axis, as trilinear::locateWithin finds it for the lanes inside
// the volume: lo and hi as 32-bit indices, and the weight w = f - floor(f). Every lane's indices
// are clamped to [0, last], so that lanes outside the volume read voxels that exist.
struct AxisCells {
    __m128i lo, hi;
    __m256d w;
};

__attribute__((target("avx2"))) inline AxisCells locateLanes(__m256d f, __m128i last)
{
    // floor(f) is exact, and an int where the lane is inside (elsewhere the conversion may give
    // INT_MIN, which the clamps take in). Inside, floor(f) is -1 only for f < 0 and last only for
    // f >= last, so the clamps make locateWithin's adjustments of the cell's two neighbours.
    const __m256d cell = _mm256_floor_pd(f);
    const __m128i index = _mm256_cvttpd_epi32(cell), zero = _mm_setzero_si128();
    const __m128i lo = _mm_min_epi32(_mm_max_epi32(index, zero), last);
    const __m128i hi = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(index, _mm_set1_epi32(1)), zero), last);
    return {lo, hi, _mm256_sub_pd(f, cell)};
}

// v + w * (u - v), as trilinear::blend computes each step.
__attribute__((target("avx2"))) inline __m256d lerp(__m256d v, __m256d u, __m256d w)
{
    return _mm256_add_pd(v, _mm256_mul_pd(w, _mm256_sub_pd(u, v)));
}

// The rescale pairs of four lanes' slices.
struct LanePairs {
    __m256d slope, intercept;
};

// Neighbouring points mostly share their slices, so one pair for all four lanes is the common
// case and costs no gather.
__attribute__((target("avx2"))) inline LanePairs pairsOf(const std::pair<double, double>* rescale, __m128i slice)
{
    const int first = _mm_cvtsi128_si32(slice);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(slice, _mm_set1_epi32(first))) == 0xffff) {
        return {_mm256_set1_pd(rescale[first].first), _mm256_set1_pd(rescale[first].second)};
    }
    // The masked gathers, with every lane set, spell out a source that the plain ones leave
    // undefined.
    const double* pairs = reinterpret_cast<const double*>(rescale);
    const __m128i index = _mm_add_epi32(slice, slice);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return {_mm256_mask_i32gather_pd(_mm256_setzero_pd(), pairs, index, all, 8),
            _mm256_mask_i32gather_pd(_mm256_setzero_pd(), pairs + 1, index, all, 8)};
}

// raw * slope + intercept.
__attribute__((target("avx2"))) inline __m256d rescaledLanes(__m128i raw, const LanePairs& pairs)
{
    return _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(raw), pairs.slope), pairs.intercept);
}

// The two voxels of each lane's cell row at offset (the row's voxel at base, the column pair's
// first): the voxel at lx and the voxel at hx, each of which is base or base + 1. Offsets count
// 16-bit voxels, hence the scale of 2 of the 32-bit loads.
__attribute__((target("avx2"))) inline void cellRow(const int* voxels, __m128i offset, __m128i lxIsBase,
                                                     __m128i hxIsBase, __m128i& atLx, __m128i& atHx)
{
    alignas(16) int at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), offset);
    const auto* bytes = reinterpret_cast<const char*>(voxels);
    int word[4];
    for (int l = 0; l < 4; ++l) std::memcpy(&word[l], bytes + 2 * static_cast<std::ptrdiff_t>(at[l]), 4);
    const __m128i pair = _mm_setr_epi32(word[0], word[1], word[2], word[3]);
    const __m128i first = _mm_and_si128(pair, _mm_set1_epi32(0xffff)), second = _mm_srli_epi32(pair, 16);
    atLx = _mm_blendv_epi8(second, first, lxIsBase);
    atHx = _mm_blendv_epi8(second, first, hxIsBase);
}

// AVX2 brings no fused multiply-add: the products and sums are rounded as the plain loop rounds
// them.
__attribute__((target("avx2"))) void samplePointsAvx2(const TriLinearSampling& s, const double* x, const double* y,
                                                       const double* z, int count, float* out)
{
    const double* const points[3] = {x, y, z};
    const __m256d bias = _mm256_set1_pd(trilinear::kIndexBias), lowest = _mm256_set1_pd(-0.5);
    const __m256d outside = _mm256_set1_pd(s.outsideValue);
    const auto rowStride = static_cast<int>(s.flat.rowStride), sliceStride = static_cast<int>(s.flat.sliceStride);
    const __m128i lastPairColumn = _mm_set1_epi32(static_cast<int>(s.last[0]) - 1);
    const __m128i lastIndex[3] = {_mm_set1_epi32(static_cast<int>(s.last[0])), _mm_set1_epi32(static_cast<int>(s.last[1])),
                                  _mm_set1_epi32(static_cast<int>(s.last[2]))};
    const int* voxels = reinterpret_cast<const int*>(s.flat.data);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256d f[3];
        __m256d inside = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        for (unsigned int a = 0; a < 3; ++a) {
            const __m256d physical = _mm256_sub_pd(_mm256_mul_pd(_mm256_loadu_pd(points[a] + i), _mm256_set1_pd(s.spacing[a])),
                                                   _mm256_set1_pd(s.volumeOrigin[a]));
            f[a] = _mm256_sub_pd(_mm256_div_pd(_mm256_add_pd(physical, _mm256_set1_pd(s.interpolationOrigin[a])),
                                               _mm256_set1_pd(s.spacing[a])),
                                 bias);
            inside = _mm256_and_pd(inside, _mm256_and_pd(_mm256_cmp_pd(f[a], lowest, _CMP_GE_OQ),
                                                         _mm256_cmp_pd(f[a], _mm256_set1_pd(s.upper[a]), _CMP_LE_OQ)));
        }
        if (_mm256_movemask_pd(inside) == 0) {
            _mm_storeu_ps(out + i, _mm256_cvtpd_ps(outside));
            continue;
        }
        const AxisCells cx = locateLanes(f[0], lastIndex[0]);
        const AxisCells cy = locateLanes(f[1], lastIndex[1]);
        const AxisCells cz = locateLanes(f[2], lastIndex[2]);
        const __m128i lx = cx.lo, hx = cx.hi, lz = cz.lo, hz = cz.hi;
        // Both x neighbours lie in the pair of columns (base, base + 1), whose two voxels one
        // 32-bit load reads, base + 1 never beyond the row's last voxel.
        const __m128i base = _mm_min_epi32(lx, lastPairColumn);
        const __m128i y0 = _mm_mullo_epi32(cy.lo, _mm_set1_epi32(rowStride));
        const __m128i y1 = _mm_mullo_epi32(cy.hi, _mm_set1_epi32(rowStride));
        const __m128i z0 = _mm_mullo_epi32(lz, _mm_set1_epi32(sliceStride));
        const __m128i z1 = _mm_mullo_epi32(hz, _mm_set1_epi32(sliceStride));
        const __m128i lxIsBase = _mm_cmpeq_epi32(lx, base), hxIsBase = _mm_cmpeq_epi32(hx, base);
        __m128i v[8];
        cellRow(voxels, _mm_add_epi32(base, _mm_add_epi32(y0, z0)), lxIsBase, hxIsBase, v[0], v[2]);
        cellRow(voxels, _mm_add_epi32(base, _mm_add_epi32(y0, z1)), lxIsBase, hxIsBase, v[1], v[3]);
        cellRow(voxels, _mm_add_epi32(base, _mm_add_epi32(y1, z0)), lxIsBase, hxIsBase, v[4], v[6]);
        cellRow(voxels, _mm_add_epi32(base, _mm_add_epi32(y1, z1)), lxIsBase, hxIsBase, v[5], v[7]);
        const LanePairs low = pairsOf(s.rescale, lz), high = pairsOf(s.rescale, hz);
        const __m256d s00 = lerp(rescaledLanes(v[0], low), rescaledLanes(v[1], high), cz.w);
        const __m256d s10 = lerp(rescaledLanes(v[2], low), rescaledLanes(v[3], high), cz.w);
        const __m256d s01 = lerp(rescaledLanes(v[4], low), rescaledLanes(v[5], high), cz.w);
        const __m256d s11 = lerp(rescaledLanes(v[6], low), rescaledLanes(v[7], high), cz.w);
        const __m256d value = lerp(lerp(s00, s01, cy.w), lerp(s10, s11, cy.w), cx.w);
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_blendv_pd(outside, value, inside)));
    }
    samplePoints(s, s.flat, x + i, y + i, z + i, count - i, out + i);
}

#define VLMIP_AVX512_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512dq")))
// GCC 12 takes the undefined sources of its AVX-512 conversion intrinsics for uninitialised values.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

bool hasAvx512()
{
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                  __builtin_cpu_supports("avx512dq");
    return supported;
}

// The rescale pairs of eight lanes' slices; one pair for all of them in the common case.
struct WidePairs {
    __m512d slope, intercept;
};

VLMIP_AVX512_TARGET inline WidePairs widePairsOf(const std::pair<double, double>* rescale, __m256i slice)
{
    const int first = _mm256_cvtsi256_si32(slice);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(slice, _mm256_set1_epi32(first))) == -1) {
        return {_mm512_set1_pd(rescale[first].first), _mm512_set1_pd(rescale[first].second)};
    }
    const double* pairs = reinterpret_cast<const double*>(rescale);
    const __m256i index = _mm256_add_epi32(slice, slice);
    return {_mm512_i32gather_pd(index, pairs, 8), _mm512_i32gather_pd(index, pairs + 1, 8)};
}

VLMIP_AVX512_TARGET inline __m512d wideRescaled(__m256i raw, const WidePairs& pairs)
{
    return _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(raw), pairs.slope), pairs.intercept);
}

VLMIP_AVX512_TARGET inline __m512d wideLerp(__m512d v, __m512d u, __m512d w)
{
    return _mm512_add_pd(v, _mm512_mul_pd(w, _mm512_sub_pd(u, v)));
}

// The cells of eight points on one axis, as locateLanes finds them for four.
struct WideCells {
    __m256i lo, hi;
    __m512d w;
};

VLMIP_AVX512_TARGET inline WideCells wideLocate(__m512d f, __m256i last)
{
    const __m512d cell = _mm512_roundscale_pd(f, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256i index = _mm512_cvttpd_epi32(cell), zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_min_epi32(_mm256_max_epi32(index, zero), last);
    const __m256i hi = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(index, _mm256_set1_epi32(1)), zero), last);
    return {lo, hi, _mm512_sub_pd(f, cell)};
}

// cellRow for eight lanes.
VLMIP_AVX512_TARGET inline void wideCellRow(const char* voxels, __m256i offset, __m256i lxIsBase, __m256i hxIsBase,
                                            __m256i& atLx, __m256i& atHx)
{
    alignas(32) int at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), offset);
    int word[8];
    for (int l = 0; l < 8; ++l) std::memcpy(&word[l], voxels + 2 * static_cast<std::ptrdiff_t>(at[l]), 4);
    const __m256i pair = _mm256_setr_epi32(word[0], word[1], word[2], word[3], word[4], word[5], word[6], word[7]);
    const __m256i first = _mm256_and_si256(pair, _mm256_set1_epi32(0xffff)), second = _mm256_srli_epi32(pair, 16);
    atLx = _mm256_blendv_epi8(second, first, lxIsBase);
    atHx = _mm256_blendv_epi8(second, first, hxIsBase);
}

// samplePointsAvx2 eight points at a time. The build takes products and sums as written (no
// contraction into fused multiply-adds, which these instructions would allow), so they round as
// the plain loop's do.
VLMIP_AVX512_TARGET void samplePointsAvx512(const TriLinearSampling& s, const double* x, const double* y,
                                            const double* z, int count, float* out)
{
    const double* const points[3] = {x, y, z};
    const __m512d bias = _mm512_set1_pd(trilinear::kIndexBias), lowest = _mm512_set1_pd(-0.5);
    const __m512d outside = _mm512_set1_pd(s.outsideValue);
    const __m256i rowStride = _mm256_set1_epi32(static_cast<int>(s.flat.rowStride));
    const __m256i sliceStride = _mm256_set1_epi32(static_cast<int>(s.flat.sliceStride));
    const __m256i lastPairColumn = _mm256_set1_epi32(static_cast<int>(s.last[0]) - 1);
    const __m256i last[3] = {_mm256_set1_epi32(static_cast<int>(s.last[0])), _mm256_set1_epi32(static_cast<int>(s.last[1])),
                             _mm256_set1_epi32(static_cast<int>(s.last[2]))};
    const auto* voxels = reinterpret_cast<const char*>(s.flat.data);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m512d f[3];
        __mmask8 inside = 0xff;
        for (unsigned int a = 0; a < 3; ++a) {
            const __m512d physical =
                _mm512_sub_pd(_mm512_mul_pd(_mm512_loadu_pd(points[a] + i), _mm512_set1_pd(s.spacing[a])),
                              _mm512_set1_pd(s.volumeOrigin[a]));
            f[a] = _mm512_sub_pd(
                _mm512_div_pd(_mm512_add_pd(physical, _mm512_set1_pd(s.interpolationOrigin[a])), _mm512_set1_pd(s.spacing[a])),
                bias);
            inside &= _mm512_cmp_pd_mask(f[a], lowest, _CMP_GE_OQ) &
                      _mm512_cmp_pd_mask(f[a], _mm512_set1_pd(s.upper[a]), _CMP_LE_OQ);
        }
        if (inside == 0) {
            _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(outside));
            continue;
        }
        const WideCells cx = wideLocate(f[0], last[0]), cy = wideLocate(f[1], last[1]), cz = wideLocate(f[2], last[2]);
        const __m256i base = _mm256_min_epi32(cx.lo, lastPairColumn);
        const __m256i y0 = _mm256_mullo_epi32(cy.lo, rowStride), y1 = _mm256_mullo_epi32(cy.hi, rowStride);
        const __m256i z0 = _mm256_mullo_epi32(cz.lo, sliceStride), z1 = _mm256_mullo_epi32(cz.hi, sliceStride);
        const __m256i lxIsBase = _mm256_cmpeq_epi32(cx.lo, base), hxIsBase = _mm256_cmpeq_epi32(cx.hi, base);
        __m256i v[8];
        wideCellRow(voxels, _mm256_add_epi32(base, _mm256_add_epi32(y0, z0)), lxIsBase, hxIsBase, v[0], v[2]);
        wideCellRow(voxels, _mm256_add_epi32(base, _mm256_add_epi32(y0, z1)), lxIsBase, hxIsBase, v[1], v[3]);
        wideCellRow(voxels, _mm256_add_epi32(base, _mm256_add_epi32(y1, z0)), lxIsBase, hxIsBase, v[4], v[6]);
        wideCellRow(voxels, _mm256_add_epi32(base, _mm256_add_epi32(y1, z1)), lxIsBase, hxIsBase, v[5], v[7]);
        const WidePairs low = widePairsOf(s.rescale, cz.lo), high = widePairsOf(s.rescale, cz.hi);
        const __m512d s00 = wideLerp(wideRescaled(v[0], low), wideRescaled(v[1], high), cz.w);
        const __m512d s10 = wideLerp(wideRescaled(v[2], low), wideRescaled(v[3], high), cz.w);
        const __m512d s01 = wideLerp(wideRescaled(v[4], low), wideRescaled(v[5], high), cz.w);
        const __m512d s11 = wideLerp(wideRescaled(v[6], low), wideRescaled(v[7], high), cz.w);
        const __m512d value = wideLerp(wideLerp(s00, s01, cy.w), wideLerp(s10, s11, cy.w), cx.w);
        _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(_mm512_mask_blend_pd(inside, outside, value)));
    }
    samplePointsAvx2(s, x + i, y + i, z + i, count - i, out + i);
}
#pragma GCC diagnostic pop

// Whether the vector loops can read the volume: contiguous, two columns at least for the paired
// loads, and signed 32-bit offsets.
bool readsInPairs(const TriLinearSampling& s)
{
    return s.contiguous && s.voxelCount > 0 && s.last[0] >= 1.0 && s.voxelCount < std::uint64_t(INT_MAX);
}
#endif

} // namespace

TriLinearSampling samplingOf(const MedicalVolume<unsigned short>& volume, const GxVector3D<double>& interpolationOrigin,
                             double outsideValue)
{
    TriLinearSampling sampling{{},
                               {},
                               {},
                               {},
                               {},
                               volume.getRescaleSlopeAndIntercept().data(),
                               outsideValue,
                               OffsetTableVoxels<const unsigned short>(volume),
                               FlatVoxels<const unsigned short>(volume),
                               volume.hasContiguousLayout(),
                               volume.getNumberOfVoxels()};
    const GxVector3D<double>& spacing = volume.getSpacing();
    const GxVector3D<double> volumeOrigin = volume.getOrigin();
    const GxVector3D<unsigned int> n = volume.getDimensions();
    for (unsigned int k = 0; k < 3; ++k) {
        sampling.spacing[k] = spacing[k];
        sampling.volumeOrigin[k] = volumeOrigin[k];
        sampling.interpolationOrigin[k] = interpolationOrigin[k];
        sampling.last[k] = static_cast<double>(n[k] - 1u);
        sampling.upper[k] = n[k] == 0 ? -1.0 : sampling.last[k] + 0.5;
    }
    return sampling;
}

void sampleTriLinearPlain(const TriLinearSampling& s, const double* x, const double* y, const double* z, int count,
                          float* out)
{
    if (s.contiguous) {
        samplePoints(s, s.flat, x, y, z, count, out);
    } else {
        samplePoints(s, s.voxels, x, y, z, count, out);
    }
}

bool sampleTriLinearAvx2(const TriLinearSampling& s, const double* x, const double* y, const double* z, int count,
                         float* out)
{
#if defined(VLMIP_TRILINEAR_AVX2)
    if (!hasAvx2() || !readsInPairs(s)) return false;
    samplePointsAvx2(s, x, y, z, count, out);
    return true;
#else
    (void)s, (void)x, (void)y, (void)z, (void)count, (void)out;
    return false;
#endif
}

bool sampleTriLinearAvx512(const TriLinearSampling& s, const double* x, const double* y, const double* z, int count,
                           float* out)
{
#if defined(VLMIP_TRILINEAR_AVX2)
    if (!hasAvx512() || !hasAvx2() || !readsInPairs(s)) return false;
    samplePointsAvx512(s, x, y, z, count, out);
    return true;
#else
    (void)s, (void)x, (void)y, (void)z, (void)count, (void)out;
    return false;
#endif
}

void sampleTriLinear(const TriLinearSampling& s, const double* x, const double* y, const double* z, int count,
                     float* out)
{
    if (!sampleTriLinearAvx512(s, x, y, z, count, out) && !sampleTriLinearAvx2(s, x, y, z, count, out)) {
        sampleTriLinearPlain(s, x, y, z, count, out);
    }
}

} // namespace com::velorn::imaging::kernels
