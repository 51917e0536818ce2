#include <FrontToBackKernel.h>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>

namespace com::velorn::imaging::kernels {

namespace {

#if defined(__SSE2__)
// Four lanes of a ray's state: lanes [offset, offset + 4) of r.
struct Quad {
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
        const __m128 delta = _mm_max_ps(_mm_sub_ps(f, q.first), _mm_setzero_ps());
        const __m128 beta = _mm_sub_ps(one, _mm_mul_ps(delta, _mm_set1_ps(p.differenceWeight)));
        const __m128 remaining = _mm_sub_ps(one, _mm_mul_ps(beta, q.third));
        const __m128 grey = _mm_add_ps(_mm_mul_ps(beta, q.second), _mm_mul_ps(_mm_mul_ps(remaining, alpha), f));
        const __m128 opacity = _mm_add_ps(_mm_mul_ps(beta, q.third), _mm_mul_ps(remaining, alpha));
        const __m128 open = _mm_cmplt_ps(q.third, one);
        q.second = select(open, grey, q.second);
        q.third = select(open, opacity, q.third);
        q.first = _mm_max_ps(f, q.first);
    } else if (Mode == RayMode::localMaximum) {
        const __m128 starts = _mm_and_ps(_mm_cmpeq_ps(q.first, _mm_setzero_ps()),
                                         _mm_cmpgt_ps(v, _mm_load_ps(p.threshold + offset)));
        const __m128 climbing = _mm_cmpeq_ps(q.first, one);
        const __m128 stops = _mm_and_ps(climbing, _mm_cmplt_ps(v, q.second));
        q.second = select(_mm_or_ps(starts, _mm_andnot_ps(stops, climbing)), v, q.second);
        q.first = select(starts, one, select(stops, _mm_set1_ps(2.0f), q.first));
        q.third = _mm_max_ps(v, q.third);
    } else {
        const __m128 larger = _mm_cmpgt_ps(v, q.first);
        q.first = _mm_max_ps(v, q.first);
        q.second = select(larger, depth, q.second);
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
    low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
    high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero));
}

template <RayMode Mode>
void nearestLine(const NearestLineFold& f)
{
    const RayParameters& p = *f.parameters;
    for (std::int32_t x = f.first; x != f.end; x += f.step) {
        __m128 low, high;
        lanesAsFloats(f.lanes[x], low, high);
        foldLanes<Mode>(f.rays[f.targets[x]], low, high, f.depth0 + static_cast<float>(x) * f.depthStep, p);
    }
}

template <RayMode Mode>
void linearLine(const LinearLineFold& f)
{
    if (f.first >= f.end) return;
    const RayParameters& p = *f.parameters;
    const float w = f.weight;
    const __m128 wv = _mm_set1_ps(w), av = _mm_set1_ps(1.0f - w);
    const std::int32_t shift = f.shift;
    const auto depthAt = [&](std::int32_t u) { return f.depth0 + (static_cast<float>(u + shift) + w) * f.depthStep; };
    __m128 pl, ph, ql, qh;
    // The ray before the run: only its upper neighbour counts, blended with 0.
    lanesAsFloats(f.lanes[f.first], ql, qh);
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
            const bool starts = phase == 0.0f && v[s] > p.threshold[s];
            const bool climbing = phase == 1.0f;
            const bool stops = climbing && v[s] < climb;
            r.second[s] = starts || (climbing && !stops) ? v[s] : climb;
            r.first[s] = starts ? 1.0f : stops ? 2.0f : phase;
            r.third[s] = largerOf(v[s], r.third[s]);
        } else {
            // Strictly larger: of equal values the nearest keeps its depth.
            const bool larger = v[s] > r.first[s];
            r.first[s] = largerOf(v[s], r.first[s]);
            r.second[s] = larger ? depth : r.second[s];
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
        start.first[s] = mode == RayMode::depthOfMaximum ? -1.0f : 0.0f;
        start.second[s] = mode == RayMode::depthOfMaximum ? nothing : 0.0f;
        start.third[s] = mode == RayMode::localMaximum ? -1.0f : 0.0f;
    }
    std::fill(rays, rays + count, start);
}

void foldNearestLine(const NearestLineFold& f)
{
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

bool rayResult(const RayLanes& r, unsigned int s, RayMode mode, float gamma, float& value)
{
    switch (mode) {
    case RayMode::mida:
        value = gamma > 0.0f ? gamma * r.first[s] + (1.0f - gamma) * r.second[s] : r.second[s];
        return true;
    case RayMode::localMaximum:
        value = r.first[s] != 0.0f ? r.second[s] : r.third[s];
        return r.third[s] >= 0.0f;
    case RayMode::depthOfMaximum:
        break;
    }
    value = std::max(r.first[s], static_cast<float>(kMaximumStart));
    return r.first[s] >= 0.0f;
}

} // namespace com::velorn::imaging::kernels
