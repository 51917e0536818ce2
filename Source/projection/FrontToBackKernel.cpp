/*
 * Folds samples front to back into ray states, kSlicesPerPass slices at a time, for three modes:
 * opacity compositing, first local maximum, and maximum with its depths. A caller prepares the
 * rays with startRays, folds lines of voxels in order from front to back with foldNearestLine or
 * foldLinearLine, and reads each slice's value with rayResult. The fold functions pick a template
 * by mode, in an AVX2 form where the build and the processor have it, else in the SSE2 or plain
 * form. The order of the lines matters, since compositing, climbing and equal maxima depend on
 * which sample came first.
 */
#include <FrontToBackKernel.h>

#include <TransposeSlices.h>

#include <algorithm>
#include <limits>

namespace com::velorn::imaging::kernels {

namespace {

#if defined(__SSE2__)
// Four lanes of a ray's state: lanes [offset, offset + 4) of r.
struct Quad {
    // Their meaning depends on the mode. mida: largest grey, composited grey, opacity.
    // localMaximum: phase (0 waiting, 1 climbing, 2 done), value of the climb, overall maximum.
    // depthOfMaximum: the maximum, then the depths of the first and the last sample equal to it.
    __m128 first, second, third;
};

inline Quad load(const RayLanes& r, unsigned int offset)
{
    return {_mm_load_ps(r.first + offset), _mm_load_ps(r.second + offset), _mm_load_ps(r.third + offset)};
}

inline void store(RayLanes& r, unsigned int offset, const Quad& q)
{
    _mm_store_ps(r.first + offset, q.first);
    _mm_store_ps(r.second + offset, q.second);
    _mm_store_ps(r.third + offset, q.third);
}

// mask ? a : b, lane by lane.
inline __m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

inline __m128 clamp01(__m128 x) { return _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }

// One sample of four lanes (v) into four lanes of a ray; the plain definition below spells out
// what each instruction computes (max and min as x > y ? x : y and x < y ? x : y).
template <RayMode Mode>
inline void foldQuad(RayLanes& r, unsigned int offset, __m128 v, __m128 depth, const RayParameters& p)
{
    Quad q = load(r, offset);
    const __m128 one = _mm_set1_ps(1.0f);
    if (Mode == RayMode::mida) {
        const __m128 f = clamp01(_mm_add_ps(_mm_mul_ps(v, _mm_load_ps(p.greyScale + offset)),
                                            _mm_load_ps(p.greyOffset + offset)));
        const __m128 alpha = clamp01(_mm_add_ps(_mm_mul_ps(v, _mm_load_ps(p.opacityScale + offset)),
                                                _mm_load_ps(p.opacityOffset + offset)));
        // How far this sample exceeds the largest grey so far. It has to be taken before q.first
        // is raised below, or it would come out as 0 for each sample.
        const __m128 delta = _mm_max_ps(_mm_sub_ps(f, q.first), _mm_setzero_ps());
        const __m128 beta = _mm_sub_ps(one, _mm_mul_ps(delta, _mm_set1_ps(p.differenceWeight)));
        const __m128 remaining = _mm_sub_ps(one, _mm_mul_ps(beta, q.third));
        const __m128 grey = _mm_add_ps(_mm_mul_ps(beta, q.second), _mm_mul_ps(_mm_mul_ps(remaining, alpha), f));
        const __m128 opacity = _mm_add_ps(_mm_mul_ps(beta, q.third), _mm_mul_ps(remaining, alpha));
        // Taken from the opacity before this sample, so the sample that brings it to 1 is still
        // added and later ones are not.
        const __m128 open = _mm_cmplt_ps(q.third, one);
        q.second = select(open, grey, q.second);
        q.third = select(open, opacity, q.third);
        q.first = _mm_max_ps(f, q.first);
    } else if (Mode == RayMode::localMaximum) {
        // A climb begins only in phase 0, at the first sample above the threshold; a ray in phase
        // 2 does not start again, so a higher peak farther back is ignored.
        const __m128 starts = _mm_and_ps(_mm_cmpeq_ps(q.first, _mm_setzero_ps()),
                                         _mm_cmpgt_ps(v, _mm_load_ps(p.threshold + offset)));
        const __m128 climbing = _mm_cmpeq_ps(q.first, one);
        const __m128 stops = _mm_and_ps(climbing, _mm_cmplt_ps(v, q.second));
        q.second = select(_mm_or_ps(starts, _mm_andnot_ps(stops, climbing)), v, q.second);
        q.first = select(starts, one, select(stops, _mm_set1_ps(2.0f), q.first));
        q.third = _mm_max_ps(v, q.third);
    } else {
        // Both masks compare with the maximum before this sample, so they have to come before the
        // line that raises it.
        const __m128 larger = _mm_cmpgt_ps(v, q.first);
        const __m128 atLeast = _mm_cmpge_ps(v, q.first);
        q.first = _mm_max_ps(v, q.first);
        q.second = select(larger, depth, q.second);
        q.third = select(atLeast, depth, q.third);
    }
    store(r, offset, q);
}

template <RayMode Mode>
inline void foldLanes(RayLanes& r, __m128 low, __m128 high, float depth, const RayParameters& p)
{
    const __m128 d = _mm_set1_ps(depth);
    foldQuad<Mode>(r, 0, low, d, p);
    foldQuad<Mode>(r, 4, high, d, p);
}

inline void lanesAsFloats(const SliceLanes& lanes, __m128& low, __m128& high)
{
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.slice));
    const __m128i zero = _mm_setzero_si128();
    // Pairing each 16-bit value with a zero word widens it as unsigned, so 65535 stays 65535; the
    // signed conversion is then exact, as floats hold whole numbers up to 2^24.
    low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
    high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero));
}

template <RayMode Mode>
void nearestLine(const NearestLineFold& f)
{
    const RayParameters& p = *f.parameters;
    // The test is for inequality because a negative step walks the line from its high end; step
    // therefore has to reach end exactly.
    for (std::int32_t x = f.first; x != f.end; x += f.step) {
        __m128 low, high;
        lanesAsFloats(f.lanes[x], low, high);
        foldLanes<Mode>(f.rays[f.targets[x]], low, high, f.depth0 + static_cast<float>(x) * f.depthStep, p);
    }
}

// Ray u samples between voxels u + shift and u + shift + 1, the upper one weighted by w, and
// voxels outside [first, end) count as 0. With first 10, end 13, shift 4 and w 0.25, ray 5 gets a
// quarter of voxel 10, rays 6 and 7 blend 10 with 11 and 11 with 12, and ray 8 gets three quarters
// of voxel 12. A ray gets one sample at most from a line, so the direction of the walk does not
// matter.
template <RayMode Mode>
void linearLine(const LinearLineFold& f)
{
    // An empty run has no voxel to load, and the code below would read f.lanes[f.first]
    // regardless.
    if (f.first >= f.end) return;
    const RayParameters& p = *f.parameters;
    const float w = f.weight;
    const __m128 wv = _mm_set1_ps(w), av = _mm_set1_ps(1.0f - w);
    const std::int32_t shift = f.shift;
    const auto depthAt = [&](std::int32_t u) { return f.depth0 + (static_cast<float>(u + shift) + w) * f.depthStep; };
    __m128 pl, ph, ql, qh;
    // The ray before the run: only its upper neighbour counts, blended with 0.
    lanesAsFloats(f.lanes[f.first], ql, qh);
    // With w 0 this ray has no share in the run; folding a 0 into it would still count as a sample
    // and could set a depth in depthOfMaximum.
    if (w > 0.0f) {
        const std::int32_t u = f.first - 1 - shift;
        foldLanes<Mode>(f.rays[u], _mm_mul_ps(ql, wv), _mm_mul_ps(qh, wv), depthAt(u), p);
    }
    for (std::int32_t u = f.first - shift; u < f.end - 1 - shift; ++u) {
        pl = ql;
        ph = qh;
        lanesAsFloats(f.lanes[u + shift + 1], ql, qh);
        foldLanes<Mode>(f.rays[u], _mm_add_ps(_mm_mul_ps(pl, av), _mm_mul_ps(ql, wv)),
                        _mm_add_ps(_mm_mul_ps(ph, av), _mm_mul_ps(qh, wv)), depthAt(u), p);
    }
    // The run's last position, its upper neighbour beyond the run.
    const std::int32_t u = f.end - 1 - shift;
    foldLanes<Mode>(f.rays[u], _mm_mul_ps(ql, av), _mm_mul_ps(qh, av), depthAt(u), p);
}

#if defined(VLMIP_PROJECTION_AVX2)
// The eight lanes as one AVX vector: the same operations as foldQuad, lane by lane.
#define VLMIP_AVX2 __attribute__((target("avx2")))

// blendv takes its second operand where the mask's sign bit is set, hence b before a.
VLMIP_AVX2 inline __m256 selectAvx2(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }

VLMIP_AVX2 inline __m256 clamp01Avx2(__m256 x)
{
    return _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// One ray's eight lanes held in registers while its samples are folded.
struct Oct {
    __m256 first, second, third;
};

VLMIP_AVX2 inline Oct loadOct(const RayLanes& r)
{
    return {_mm256_load_ps(r.first), _mm256_load_ps(r.second), _mm256_load_ps(r.third)};
}

VLMIP_AVX2 inline void storeOct(RayLanes& r, const Oct& q)
{
    _mm256_store_ps(r.first, q.first);
    _mm256_store_ps(r.second, q.second);
    _mm256_store_ps(r.third, q.third);
}

// SameRamp: the opacity's ramp is the grey's (RayParameters::opacityIsGrey), alpha = f.
template <RayMode Mode, bool SameRamp>
VLMIP_AVX2 inline void foldOct(Oct& q, __m256 v, __m256 depth, const RayParameters& p)
{
    __m256 first = q.first, second = q.second, third = q.third;
    const __m256 one = _mm256_set1_ps(1.0f);
    if (Mode == RayMode::mida) {
        // Multiply and add stay separate: a fused instruction would round once instead of twice,
        // and the lanes could then differ from foldQuad's.
        const __m256 f =
            clamp01Avx2(_mm256_add_ps(_mm256_mul_ps(v, _mm256_load_ps(p.greyScale)), _mm256_load_ps(p.greyOffset)));
        const __m256 alpha =
            SameRamp ? f
                     : clamp01Avx2(_mm256_add_ps(_mm256_mul_ps(v, _mm256_load_ps(p.opacityScale)),
                                                 _mm256_load_ps(p.opacityOffset)));
        const __m256 delta = _mm256_max_ps(_mm256_sub_ps(f, first), _mm256_setzero_ps());
        const __m256 beta = _mm256_sub_ps(one, _mm256_mul_ps(delta, _mm256_set1_ps(p.differenceWeight)));
        const __m256 remaining = _mm256_sub_ps(one, _mm256_mul_ps(beta, third));
        const __m256 grey =
            _mm256_add_ps(_mm256_mul_ps(beta, second), _mm256_mul_ps(_mm256_mul_ps(remaining, alpha), f));
        const __m256 opacity = _mm256_add_ps(_mm256_mul_ps(beta, third), _mm256_mul_ps(remaining, alpha));
        const __m256 open = _mm256_cmp_ps(third, one, _CMP_LT_OQ);
        second = selectAvx2(open, grey, second);
        third = selectAvx2(open, opacity, third);
        first = _mm256_max_ps(f, first);
    } else if (Mode == RayMode::localMaximum) {
        const __m256 starts = _mm256_and_ps(_mm256_cmp_ps(first, _mm256_setzero_ps(), _CMP_EQ_OQ),
                                            _mm256_cmp_ps(v, _mm256_load_ps(p.threshold), _CMP_GT_OQ));
        const __m256 climbing = _mm256_cmp_ps(first, one, _CMP_EQ_OQ);
        const __m256 stops = _mm256_and_ps(climbing, _mm256_cmp_ps(v, second, _CMP_LT_OQ));
        second = selectAvx2(_mm256_or_ps(starts, _mm256_andnot_ps(stops, climbing)), v, second);
        first = selectAvx2(starts, one, selectAvx2(stops, _mm256_set1_ps(2.0f), first));
        third = _mm256_max_ps(v, third);
    } else {
        const __m256 larger = _mm256_cmp_ps(v, first, _CMP_GT_OQ);
        const __m256 atLeast = _mm256_cmp_ps(v, first, _CMP_GE_OQ);
        first = _mm256_max_ps(v, first);
        second = selectAvx2(larger, depth, second);
        third = selectAvx2(atLeast, depth, third);
    }
    q = {first, second, third};
}

// One sample into ray r, through memory.
template <RayMode Mode, bool SameRamp>
VLMIP_AVX2 inline void foldOctAt(RayLanes& r, __m256 v, __m256 depth, const RayParameters& p)
{
    Oct q = loadOct(r);
    foldOct<Mode, SameRamp>(q, v, depth, p);
    storeOct(r, q);
}

VLMIP_AVX2 inline __m256 lanesAsFloatsAvx2(const SliceLanes& lanes)
{
    // Widens eight unsigned 16-bit values to 32 bits in one step. The voxels need 16-byte
    // alignment here, while the ray arrays in loadOct and storeOct need 32.
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes.slice))));
}

template <RayMode Mode, bool SameRamp = false>
VLMIP_AVX2 void nearestLineAvx2(const NearestLineFold& f)
{
    // targets is read before the loop starts, so an empty line has to leave here.
    if (f.first == f.end) return;
    const RayParameters& p = *f.parameters;
    // Neighbouring voxels of a line mostly go to the same ray: its state stays in registers until
    // the target changes.
    RayLanes* ray = &f.rays[f.targets[f.first]];
    Oct q = loadOct(*ray);
    for (std::int32_t x = f.first; x != f.end; x += f.step) {
        RayLanes* target = &f.rays[f.targets[x]];
        // The old ray is written back before the new one is loaded; a ray that comes up again
        // later on the line then resumes from its stored state.
        if (target != ray) {
            storeOct(*ray, q);
            ray = target;
            q = loadOct(*ray);
        }
        const __m256 depth = _mm256_set1_ps(f.depth0 + static_cast<float>(x) * f.depthStep);
        foldOct<Mode, SameRamp>(q, lanesAsFloatsAvx2(f.lanes[x]), depth, p);
    }
    storeOct(*ray, q);
}

template <RayMode Mode, bool SameRamp = false>
VLMIP_AVX2 void linearLineAvx2(const LinearLineFold& f)
{
    if (f.first >= f.end) return;
    const RayParameters& p = *f.parameters;
    const float w = f.weight;
    const __m256 wv = _mm256_set1_ps(w), av = _mm256_set1_ps(1.0f - w);
    const std::int32_t shift = f.shift;
    const auto depthAt = [&](std::int32_t u) { return f.depth0 + (static_cast<float>(u + shift) + w) * f.depthStep; };
    __m256 q = lanesAsFloatsAvx2(f.lanes[f.first]);
    if (w > 0.0f) {
        const std::int32_t u = f.first - 1 - shift;
        foldOctAt<Mode, SameRamp>(f.rays[u], _mm256_mul_ps(q, wv), _mm256_set1_ps(depthAt(u)), p);
    }
    for (std::int32_t u = f.first - shift; u < f.end - 1 - shift; ++u) {
        const __m256 lower = q;
        q = lanesAsFloatsAvx2(f.lanes[u + shift + 1]);
        foldOctAt<Mode, SameRamp>(f.rays[u], _mm256_add_ps(_mm256_mul_ps(lower, av), _mm256_mul_ps(q, wv)),
                      _mm256_set1_ps(depthAt(u)), p);
    }
    const std::int32_t u = f.end - 1 - shift;
    foldOctAt<Mode, SameRamp>(f.rays[u], _mm256_mul_ps(q, av), _mm256_set1_ps(depthAt(u)), p);
}
#undef VLMIP_AVX2
#endif
#else
inline float largerOf(float x, float y) { return x > y ? x : y; }
inline float smallerOf(float x, float y) { return x < y ? x : y; }

// One sample of each lane into one ray, the definition the vector entries follow instruction by
// instruction.
template <RayMode Mode>
inline void foldSamples(RayLanes& r, const float* v, float depth, const RayParameters& p)
{
    for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
        if (Mode == RayMode::mida) {
            const float f = smallerOf(largerOf(v[s] * p.greyScale[s] + p.greyOffset[s], 0.0f), 1.0f);
            const float alpha = smallerOf(largerOf(v[s] * p.opacityScale[s] + p.opacityOffset[s], 0.0f), 1.0f);
            const float largest = r.first[s], grey = r.second[s], opacity = r.third[s];
            const float delta = largerOf(f - largest, 0.0f);
            // A sample brighter than those before it shrinks beta, which fades what was gathered
            // in front of it. With differenceWeight 1, largest 0.3, grey 0.2, opacity 0.5 and f =
            // alpha = 0.8, delta and beta are 0.5 and remaining is 0.75, giving grey 0.1 + 0.48 =
            // 0.58 and opacity 0.25 + 0.6 = 0.85. With weight 0, beta is 1 and this is plain
            // front-to-back compositing.
            const float beta = 1.0f - delta * p.differenceWeight;
            const float remaining = 1.0f - beta * opacity;
            const float nextGrey = beta * grey + remaining * alpha * f;
            const float nextOpacity = beta * opacity + remaining * alpha;
            // A ray stops where its opacity reaches 1; its largest value still follows the samples.
            const bool open = opacity < 1.0f;
            r.second[s] = open ? nextGrey : grey;
            r.third[s] = open ? nextOpacity : opacity;
            r.first[s] = largerOf(f, largest);
        } else if (Mode == RayMode::localMaximum) {
            const float phase = r.first[s], climb = r.second[s];
            // With threshold 100, the samples 50, 120, 180, 150, 200 start the climb at 120, raise
            // it to 180 and stop it at 150; the result is 180, while third ends at 200.
            const bool starts = phase == 0.0f && v[s] > p.threshold[s];
            const bool climbing = phase == 1.0f;
            // A value equal to the climb does not stop it, so a plateau is crossed and may rise
            // further.
            const bool stops = climbing && v[s] < climb;
            r.second[s] = starts || (climbing && !stops) ? v[s] : climb;
            r.first[s] = starts ? 1.0f : stops ? 2.0f : phase;
            r.third[s] = largerOf(v[s], r.third[s]);
        } else {
            // Strictly larger: of equal values the nearest keeps its depth; at least as large: the
            // farthest, the nearest from behind.
            const bool larger = v[s] > r.first[s];
            // Samples 5, 9, 9, 4 at depths 1, 2, 3, 4 leave the maximum 9 with second 2 and third
            // 3.
            const bool atLeast = v[s] >= r.first[s];
            r.first[s] = largerOf(v[s], r.first[s]);
            r.second[s] = larger ? depth : r.second[s];
            r.third[s] = atLeast ? depth : r.third[s];
        }
    }
}

inline void lanesAsFloats(const SliceLanes& lanes, float* v)
{
    for (unsigned int s = 0; s < kSlicesPerPass; ++s) v[s] = static_cast<float>(lanes.slice[s]);
}

template <RayMode Mode>
void nearestLine(const NearestLineFold& f)
{
    const RayParameters& p = *f.parameters;
    for (std::int32_t x = f.first; x != f.end; x += f.step) {
        float v[kSlicesPerPass];
        lanesAsFloats(f.lanes[x], v);
        foldSamples<Mode>(f.rays[f.targets[x]], v, f.depth0 + static_cast<float>(x) * f.depthStep, p);
    }
}

template <RayMode Mode>
void linearLine(const LinearLineFold& f)
{
    if (f.first >= f.end) return;
    const RayParameters& p = *f.parameters;
    const float w = f.weight, a = 1.0f - w;
    const std::int32_t shift = f.shift;
    const auto depthAt = [&](std::int32_t u) { return f.depth0 + (static_cast<float>(u + shift) + w) * f.depthStep; };
    float v[kSlicesPerPass];
    // The ray before the run: only its upper neighbour counts, blended with 0.
    if (w > 0.0f) {
        const std::int32_t u = f.first - 1 - shift;
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) v[s] = static_cast<float>(f.lanes[f.first].slice[s]) * w;
        foldSamples<Mode>(f.rays[u], v, depthAt(u), p);
    }
    for (std::int32_t u = f.first - shift; u < f.end - 1 - shift; ++u) {
        const SliceLanes& lower = f.lanes[u + shift];
        const SliceLanes& upper = f.lanes[u + shift + 1];
        for (unsigned int s = 0; s < kSlicesPerPass; ++s)
            v[s] = static_cast<float>(lower.slice[s]) * a + static_cast<float>(upper.slice[s]) * w;
        foldSamples<Mode>(f.rays[u], v, depthAt(u), p);
    }
    // The run's last position, its upper neighbour beyond the run.
    const std::int32_t u = f.end - 1 - shift;
    for (unsigned int s = 0; s < kSlicesPerPass; ++s) v[s] = static_cast<float>(f.lanes[f.end - 1].slice[s]) * a;
    foldSamples<Mode>(f.rays[u], v, depthAt(u), p);
}
#endif

} // namespace

void startRays(RayLanes* rays, std::int32_t count, RayMode mode)
{
    RayLanes start;
    const float nothing = std::numeric_limits<float>::quiet_NaN();
    for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
        // The maximum starts below the lowest voxel value, so a first sample of 0 already counts
        // as larger and sets both depths; until then they are NaN.
        start.first[s] = mode == RayMode::depthOfMaximum ? -1.0f : 0.0f;
        start.second[s] = mode == RayMode::depthOfMaximum ? nothing : 0.0f;
        // For localMaximum the -1 tells rayResult that the ray got no sample, since voxel values
        // are not negative.
        start.third[s] = mode == RayMode::localMaximum ? -1.0f : mode == RayMode::depthOfMaximum ? nothing : 0.0f;
    }
    std::fill(rays, rays + count, start);
}

void foldNearestLine(const NearestLineFold& f)
{
#if defined(VLMIP_PROJECTION_AVX2)
    // The AVX2 functions are compiled for that instruction set whatever the rest of the build
    // targets, so they may run only after this check. A mode that matches no case falls through to
    // the switch below, which does nothing with it either.
    if (hasAvx2()) {
        switch (f.parameters->mode) {
        case RayMode::mida:
            if (f.parameters->opacityIsGrey) {
                nearestLineAvx2<RayMode::mida, true>(f);
            } else {
                nearestLineAvx2<RayMode::mida>(f);
            }
            return;
        case RayMode::localMaximum:
            nearestLineAvx2<RayMode::localMaximum>(f);
            return;
        case RayMode::depthOfMaximum:
            nearestLineAvx2<RayMode::depthOfMaximum>(f);
            return;
        }
    }
#endif
    switch (f.parameters->mode) {
    case RayMode::mida:
        nearestLine<RayMode::mida>(f);
        break;
    case RayMode::localMaximum:
        nearestLine<RayMode::localMaximum>(f);
        break;
    case RayMode::depthOfMaximum:
        nearestLine<RayMode::depthOfMaximum>(f);
        break;
    }
}

void foldLinearLine(const LinearLineFold& f)
{
#if defined(VLMIP_PROJECTION_AVX2)
    if (hasAvx2()) {
        switch (f.parameters->mode) {
        case RayMode::mida:
            if (f.parameters->opacityIsGrey) {
                linearLineAvx2<RayMode::mida, true>(f);
            } else {
                linearLineAvx2<RayMode::mida>(f);
            }
            return;
        case RayMode::localMaximum:
            linearLineAvx2<RayMode::localMaximum>(f);
            return;
        case RayMode::depthOfMaximum:
            linearLineAvx2<RayMode::depthOfMaximum>(f);
            return;
        }
    }
#endif
    // Reached when the processor lacks AVX2 or the build left it out; the build also decides
    // whether these templates are the SSE2 or the plain ones.
    switch (f.parameters->mode) {
    case RayMode::mida:
        linearLine<RayMode::mida>(f);
        break;
    case RayMode::localMaximum:
        linearLine<RayMode::localMaximum>(f);
        break;
    case RayMode::depthOfMaximum:
        linearLine<RayMode::depthOfMaximum>(f);
        break;
    }
}

// value is set whether or not the ray got samples, and the return value says whether it did,
// except in mida, which returns true even for an untouched ray and gives it 0.
bool rayResult(const RayLanes& r, unsigned int s, RayMode mode, float gamma, float& value)
{
    switch (mode) {
    case RayMode::mida:
        // gamma moves the result from the composited grey towards the largest grey: with first
        // 0.8, second 0.4 and gamma 0.25 it is 0.2 + 0.3 = 0.5.
        value = gamma > 0.0f ? gamma * r.first[s] + (1.0f - gamma) * r.second[s] : r.second[s];
        return true;
    case RayMode::localMaximum:
        // A ray that never passed the threshold falls back to its plain maximum. One still
        // climbing at its end gives the last value of the climb, its highest so far.
        value = r.first[s] != 0.0f ? r.second[s] : r.third[s];
        return r.third[s] >= 0.0f;
    case RayMode::depthOfMaximum:
        break;
    }
    // The value is not below kMaximumStart even for a ray no sample reached, whose maximum is
    // still -1; the return test uses the unbounded maximum to tell such a ray apart.
    value = std::max(r.first[s], static_cast<float>(kMaximumStart));
    return r.first[s] >= 0.0f;
}

} // namespace com::velorn::imaging::kernels
