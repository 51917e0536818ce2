/*
 * Interpolates between neighbouring voxels, folds the samples into running maxima, minima or sums
 * for kSlicesPerPass slices at once, and blends the finished samples into output rows.
 * foldShiftedRow and foldRowPairs pick the widest vector code that can run, with plain loops as
 * the fallback. Samples build up over many calls, so they need their starting values before the
 * first fold, and writeWarpedRow must come after the last.
 */
#include <LinearProjectionKernel.h>

#include <TransposeSlices.h>

#include <algorithm>
#include <type_traits>

namespace com::velorn::imaging::kernels {

namespace {

// The folds, on one float; the vector entries use the same operations lane by lane.
template <SampleFold Fold>
inline float folded(float value, float sample)
{
    if (Fold == SampleFold::maximum) return std::max(value, sample);
    if (Fold == SampleFold::minimum) return std::min(value, sample);
    return value + sample;
}

template <SampleFold Fold>
void shiftedRowPlain(const ShiftedRowFold& f)
{
    // One shift and weight serve the whole run. Sample u lies between voxels u + shift and u +
    // shift + 1, so lanes must be readable up to end + shift inclusive, even at weight 0. With
    // weight 0.25, voxels 100 and 200 give 100 * 0.75 + 200 * 0.25 = 125.
    const float w = f.weight, a = 1.0f - w;
    for (std::int32_t u = f.first; u < f.end; ++u) {
        const SliceLanes& p = f.lanes[u + f.shift];
        const SliceLanes& q = f.lanes[u + f.shift + 1];
        SliceSamples& target = f.samples[u];
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
            const float sample = static_cast<float>(p.slice[s]) * a + static_cast<float>(q.slice[s]) * w;
            target.slice[s] = folded<Fold>(target.slice[s], sample);
        }
    }
}

template <SampleFold Fold>
void rowPairsPlain(const RowPairsFold& f)
{
    // Here the neighbours lie in adjacent rows, so pairs + 1 rows are read, and shift and weight
    // change with x.
    for (std::int32_t x = f.first; x < f.end; ++x) {
        const float w = f.weights[x], a = 1.0f - w;
        const std::int32_t shift = f.shifts[x];
        for (unsigned int r = 0; r < f.pairs; ++r) {
            const SliceLanes& p = f.rows[r][x];
            const SliceLanes& q = f.rows[r + 1][x];
            // The target depends on the shift and not on x itself: columns with equal shifts fold
            // into the same sample, and a shift of -3 lands on entry 3.
            SliceSamples& target = f.samples[r][-shift];
            for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
                const float sample = static_cast<float>(p.slice[s]) * a + static_cast<float>(q.slice[s]) * w;
                target.slice[s] = folded<Fold>(target.slice[s], sample);
            }
        }
    }
}

#if defined(__SSE2__)
// Eight floats as two SSE vectors.
struct Sse2Samples {
    __m128 low;
    __m128 high;
};

inline Sse2Samples lanesAsFloats(const SliceLanes& lanes)
{
    // The aligned load requires lanes.slice to start on a 16-byte boundary.
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.slice));
    const __m128i zero = _mm_setzero_si128();
    // Interleaving with zero widens the lanes as unsigned numbers, so 65535 stays 65535 in the
    // signed conversion. Slices 0 to 3 end up in low, 4 to 7 in high.
    return {_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)), _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero))};
}

template <SampleFold Fold>
inline __m128 foldedSse2(__m128 value, __m128 sample)
{
    if (Fold == SampleFold::maximum) return _mm_max_ps(value, sample);
    if (Fold == SampleFold::minimum) return _mm_min_ps(value, sample);
    return _mm_add_ps(value, sample);
}

template <SampleFold Fold>
inline void foldInto(SliceSamples& target, const Sse2Samples& p, const Sse2Samples& q, __m128 a, __m128 w)
{
    float* t = target.slice;
    // Same products and sum as in the plain loops, four slices at a time.
    const __m128 low = _mm_add_ps(_mm_mul_ps(p.low, a), _mm_mul_ps(q.low, w));
    const __m128 high = _mm_add_ps(_mm_mul_ps(p.high, a), _mm_mul_ps(q.high, w));
    _mm_store_ps(t, foldedSse2<Fold>(_mm_load_ps(t), low));
    _mm_store_ps(t + 4, foldedSse2<Fold>(_mm_load_ps(t + 4), high));
}

template <SampleFold Fold>
void shiftedRowSse2(const ShiftedRowFold& f)
{
    // The first voxel is loaded ahead of the loop, so an empty run must leave before that read.
    if (f.first >= f.end) return;
    const __m128 w = _mm_set1_ps(f.weight), a = _mm_set1_ps(1.0f - f.weight);
    const SliceLanes* lanes = f.lanes + f.shift;
    SliceSamples* samples = f.samples;
    Sse2Samples previous = lanesAsFloats(lanes[f.first]);
    for (std::int32_t u = f.first; u < f.end; ++u) {
        const Sse2Samples next = lanesAsFloats(lanes[u + 1]);
        foldInto<Fold>(samples[u], previous, next, a, w);
        // The right neighbour of sample u is the left neighbour of u + 1, so each voxel is loaded
        // and converted only once.
        previous = next;
    }
}

template <SampleFold Fold>
void rowPairsSse2(const RowPairsFold& f)
{
    const __m128 one = _mm_set1_ps(1.0f);
    for (std::int32_t x = f.first; x < f.end; ++x) {
        const __m128 w = _mm_set1_ps(f.weights[x]), a = _mm_sub_ps(one, w);
        const std::int32_t shift = f.shifts[x];
        // Walks through the rows at a fixed x, handing each upper voxel on as the next lower one.
        // This load comes before the loop, so rows[0] must be readable at x even if pairs is 0.
        Sse2Samples lower = lanesAsFloats(f.rows[0][x]);
        for (unsigned int r = 0; r < f.pairs; ++r) {
            const Sse2Samples upper = lanesAsFloats(f.rows[r + 1][x]);
            foldInto<Fold>(f.samples[r][-shift], lower, upper, a, w);
            lower = upper;
        }
    }
}
#endif

#if defined(VLMIP_PROJECTION_AVX2)
// The target attribute permits AVX2 instructions in this function alone, so it may be reached only
// after hasAvx2 has said yes.
__attribute__((target("avx2"))) inline __m256 lanesAsFloatsAvx2(const SliceLanes& lanes)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes.slice))));
}

template <SampleFold Fold>
__attribute__((target("avx2"))) inline void foldIntoAvx2(SliceSamples& target, __m256 p, __m256 q, __m256 a, __m256 w)
{
    const __m256 sample = _mm256_add_ps(_mm256_mul_ps(p, a), _mm256_mul_ps(q, w));
    // Samples need 32-byte alignment for this load and the store below, whereas the lanes are
    // loaded with 16.
    const __m256 value = _mm256_load_ps(target.slice);
    __m256 result;
    if (Fold == SampleFold::maximum) {
        result = _mm256_max_ps(value, sample);
    } else if (Fold == SampleFold::minimum) {
        result = _mm256_min_ps(value, sample);
    } else {
        result = _mm256_add_ps(value, sample);
    }
    _mm256_store_ps(target.slice, result);
}

template <SampleFold Fold>
__attribute__((target("avx2"))) void shiftedRowAvx2(const ShiftedRowFold& f)
{
    // As in the SSE2 version, nothing may be loaded for an empty run.
    if (f.first >= f.end) return;
    const __m256 w = _mm256_set1_ps(f.weight), a = _mm256_set1_ps(1.0f - f.weight);
    const SliceLanes* lanes = f.lanes + f.shift;
    SliceSamples* samples = f.samples;
    __m256 previous = lanesAsFloatsAvx2(lanes[f.first]);
    for (std::int32_t u = f.first; u < f.end; ++u) {
        const __m256 next = lanesAsFloatsAvx2(lanes[u + 1]);
        foldIntoAvx2<Fold>(samples[u], previous, next, a, w);
        previous = next;
    }
}

template <SampleFold Fold>
__attribute__((target("avx2"))) void rowPairsAvx2(const RowPairsFold& f)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    for (std::int32_t x = f.first; x < f.end; ++x) {
        const __m256 w = _mm256_set1_ps(f.weights[x]), a = _mm256_sub_ps(one, w);
        const std::int32_t shift = f.shifts[x];
        // One vector holds all eight slices; the rows are otherwise walked as in rowPairsSse2.
        __m256 lower = lanesAsFloatsAvx2(f.rows[0][x]);
        for (unsigned int r = 0; r < f.pairs; ++r) {
            const __m256 upper = lanesAsFloatsAvx2(f.rows[r + 1][x]);
            foldIntoAvx2<Fold>(f.samples[r][-shift], lower, upper, a, w);
            lower = upper;
        }
    }
}
#endif

// Calls body with the fold as a template argument.
template <class Body>
void byFold(SampleFold fold, Body body)
{
    // Turns the runtime value into a type whose value is a compile-time constant, so that the fold
    // is chosen once per call and not for each sample. A new SampleFold needs its own case here,
    // since an unlisted value folds nothing.
    switch (fold) {
    case SampleFold::maximum:
        body(std::integral_constant<SampleFold, SampleFold::maximum>());
        break;
    case SampleFold::minimum:
        body(std::integral_constant<SampleFold, SampleFold::minimum>());
        break;
    case SampleFold::sum:
        body(std::integral_constant<SampleFold, SampleFold::sum>());
        break;
    }
}

} // namespace

void foldShiftedRowPlain(const ShiftedRowFold& f)
{
    byFold(f.fold, [&](auto fold) { shiftedRowPlain<decltype(fold)::value>(f); });
}

// False means that nothing was folded, so the caller can still use another version.
bool foldShiftedRowSse2(const ShiftedRowFold& f)
{
#if defined(__SSE2__)
    byFold(f.fold, [&](auto fold) { shiftedRowSse2<decltype(fold)::value>(f); });
    return true;
#else
    (void)f;
    return false;
#endif
}

bool foldShiftedRowAvx2(const ShiftedRowFold& f)
{
#if defined(VLMIP_PROJECTION_AVX2)
    // Code built with AVX2 may run on a processor that lacks it, where these instructions would
    // fault.
    if (!hasAvx2()) return false;
    byFold(f.fold, [&](auto fold) { shiftedRowAvx2<decltype(fold)::value>(f); });
    return true;
#else
    (void)f;
    return false;
#endif
}

// Exactly one version does the work; stopping at the first success matters because folding a sum
// twice would count the run twice.
void foldShiftedRow(const ShiftedRowFold& f)
{
    if (foldShiftedRowAvx2(f)) return;
    if (foldShiftedRowSse2(f)) return;
    foldShiftedRowPlain(f);
}

void foldRowPairsPlain(const RowPairsFold& f)
{
    byFold(f.fold, [&](auto fold) { rowPairsPlain<decltype(fold)::value>(f); });
}

bool foldRowPairsSse2(const RowPairsFold& f)
{
#if defined(__SSE2__)
    byFold(f.fold, [&](auto fold) { rowPairsSse2<decltype(fold)::value>(f); });
    return true;
#else
    (void)f;
    return false;
#endif
}

bool foldRowPairsAvx2(const RowPairsFold& f)
{
#if defined(VLMIP_PROJECTION_AVX2)
    if (!hasAvx2()) return false;
    byFold(f.fold, [&](auto fold) { rowPairsAvx2<decltype(fold)::value>(f); });
    return true;
#else
    (void)f;
    return false;
#endif
}

// Same order of attempts as foldShiftedRow.
void foldRowPairs(const RowPairsFold& f)
{
    if (foldRowPairsAvx2(f)) return;
    if (foldRowPairsSse2(f)) return;
    foldRowPairsPlain(f);
}

// Folds a single voxel with no neighbour to blend, multiplied by scale. With scale 0.25 a voxel of
// 200 adds 50 to a sum, but it also enters a minimum as 50, so the scale affects every fold.
void foldSample(SliceSamples& sample, const SliceLanes& lanes, float scale, SampleFold fold)
{
    for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
        const float value = static_cast<float>(lanes.slice[s]) * scale;
        switch (fold) {
        case SampleFold::maximum:
            sample.slice[s] = folded<SampleFold::maximum>(sample.slice[s], value);
            break;
        case SampleFold::minimum:
            sample.slice[s] = folded<SampleFold::minimum>(sample.slice[s], value);
            break;
        case SampleFold::sum:
            sample.slice[s] = folded<SampleFold::sum>(sample.slice[s], value);
            break;
        }
    }
}

// Blends slice s of the samples into one output row. Pixel k owns the taps from tapStart[k] up to
// tapStart[k + 1], so tapStart needs width + 1 entries.
void writeWarpedRow(const WarpedRow& w, unsigned int s, double slope, double intercept, float* row)
{
    for (std::int32_t k = 0; k < w.width; ++k) {
        // present: the taps' weight where samples arrived, which must reach half for the minimum
        // and the average; weight: the average's weight of the samples.
        double value = 0.0, weight = 0.0, present = 0.0;
        for (std::int32_t t = w.tapStart[k]; t < w.tapStart[k + 1]; ++t) {
            const std::int32_t i = w.tapIndex[t];
            const double g = w.tapWeight[t];
            switch (w.fold) {
            case SampleFold::maximum:
                // The maximum ignores presence and is not normalised: a pixel without taps comes
                // out as the intercept, not as empty.
                value += g * w.samples[i].slice[s];
                break;
            case SampleFold::minimum:
                // A position that received no samples has no minimum to blend, so its tap is
                // dropped and the division by present makes up for it: weights 0.3 (absent) and
                // 0.7 on a minimum of 100 give 70 / 0.7 = 100.
                if (w.presence[i] == 0.0f) break;
                value += g * w.samples[i].slice[s];
                present += g;
                break;
            case SampleFold::sum:
                value += g * w.samples[i].slice[s];
                // Sums are blended before dividing, so positions with more samples count for more.
                // Sums 300 and 50 with presence 3 and 1, each at weight 0.5, give 175 / 2 = 87.5.
                weight += g * w.presence[i];
                if (w.presence[i] != 0.0f) present += g;
                break;
            }
        }
        if (w.fold != SampleFold::maximum) {
            // Written as a negation so that a present that is not a number also yields empty. For
            // the minimum it keeps the divisor at 0.5 or more.
            if (!(present >= 0.5)) {
                row[k] = w.empty;
                continue;
            }
            value /= w.fold == SampleFold::minimum ? present : weight;
        }
        // Folding and blending use stored voxel values; the slice's rescale is applied once, at
        // the end.
        row[k] = static_cast<float>(value * slope + intercept);
    }
}

} // namespace com::velorn::imaging::kernels
