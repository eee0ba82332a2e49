// Loops over interleaved blocks of samples that the engine's conversion and routing use and
// the benchmark's references measure against: 16-bit device samples to and from the top halves
// of 32-bit words, and 4 or 6 interleaved channels to and from one area per channel. SSE2 at
// most (a kernel thread may use it without saving extended state); no floating point.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Interleaved blocks of 16-bit device samples and 32-bit words, `count` samples, 8 at a time in
// SSE2 registers (which a kernel thread may use; the compiler's own vectors for these loops
// shuffle words where one pack or unpack does). The top half is taken with an arithmetic
// shift: the same 16 bits, in the signed range, so that the signed pack keeps them exactly.
static inline VOID PackBlock(PUCHAR device, const ULONG* words, SIZE_T count)
{
    SHORT* out = (SHORT*)device;
    const LONG* in = (const LONG*)words;
    SIZE_T i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        __m128i low = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(in + i)), 16);
        __m128i high = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(in + i + 4)), 16);
        _mm_storeu_si128((__m128i*)(out + i), _mm_packs_epi32(low, high));
    }
#endif
    for (; i < count; i++) {
        out[i] = (SHORT)(in[i] >> 16);
    }
}

static inline VOID UnpackBlock(ULONG* words, const UCHAR* device, SIZE_T count)
{
    const USHORT* in = (const USHORT*)device;
    SIZE_T i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    for (; i + 8 <= count; i += 8) {
        __m128i samples = _mm_loadu_si128((const __m128i*)(in + i));
        __m128i* to = (__m128i*)(words + i);
        __m128i first = _mm_and_si128(_mm_loadu_si128(to), low16);
        __m128i second = _mm_and_si128(_mm_loadu_si128(to + 1), low16);
        _mm_storeu_si128(to, _mm_or_si128(first, _mm_unpacklo_epi16(zero, samples)));
        _mm_storeu_si128(to + 1, _mm_or_si128(second, _mm_unpackhi_epi16(zero, samples)));
    }
#endif
    for (; i < count; i++) {
        words[i] = (words[i] & 0xFFFFu) | ((ULONG)in[i] << 16);
    }
}

// Between an interleaved block of 4 or 6 channels and one contiguous area per channel (the
// routing FIFO slots), 4 frames at a time in SSE2 registers; any other count frame by frame.
#if defined(__SSE2__)
template <int Pick> static inline __m128i PickHalves(__m128i low, __m128i high)
{
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(low), _mm_castsi128_pd(high), Pick));
}

static inline __m128i LoadWords(const LONG* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

static inline VOID StoreWords(LONG* p, __m128i v)
{
    _mm_storeu_si128((__m128i*)p, v);
}

// Two channels of frames 0 and 1 and of frames 2 and 3 (x0 y0 x1 y1, x2 y2 x3 y3) into the
// channels' four frames each.
static inline VOID SplitPairs(__m128i first, __m128i second, LONG* x, LONG* y)
{
    first = _mm_shuffle_epi32(first, 0xD8); // x0 x1 y0 y1
    second = _mm_shuffle_epi32(second, 0xD8);
    StoreWords(x, _mm_unpacklo_epi64(first, second));
    StoreWords(y, _mm_unpackhi_epi64(first, second));
}

// Four frames of 6 channels at a time: v0 = a0 b0 c0 d0, v1 = e0 f0 a1 b1, v2 = c1 d1 e1 f1.
static inline VOID Split6(const LONG* block, ULONG frames, LONG* const* areas, SIZE_T* done)
{
    LONG *a = areas[0], *b = areas[1], *c = areas[2], *d = areas[3], *e = areas[4], *f = areas[5];
    SIZE_T j = 0;
    for (; j + 4 <= frames; j += 4) {
        const LONG* in = block + j * 6;
        __m128i v0 = LoadWords(in), v1 = LoadWords(in + 4), v2 = LoadWords(in + 8);
        __m128i v3 = LoadWords(in + 12), v4 = LoadWords(in + 16), v5 = LoadWords(in + 20);
        SplitPairs(PickHalves<2>(v0, v1), PickHalves<2>(v3, v4), a + j, b + j);
        SplitPairs(PickHalves<1>(v0, v2), PickHalves<1>(v3, v5), c + j, d + j);
        SplitPairs(PickHalves<2>(v1, v2), PickHalves<2>(v4, v5), e + j, f + j);
    }
    *done = j;
}

static inline VOID Join6(LONG* block, ULONG frames, LONG* const* areas, SIZE_T* done)
{
    const LONG *a = areas[0], *b = areas[1], *c = areas[2], *d = areas[3], *e = areas[4], *f = areas[5];
    SIZE_T j = 0;
    for (; j + 4 <= frames; j += 4) {
        LONG* out = block + j * 6;
        __m128i va = LoadWords(a + j), vb = LoadWords(b + j), vc = LoadWords(c + j), vd = LoadWords(d + j), ve = LoadWords(e + j),
                vf = LoadWords(f + j);
        __m128i ab01 = _mm_unpacklo_epi32(va, vb), ab23 = _mm_unpackhi_epi32(va, vb);
        __m128i cd01 = _mm_unpacklo_epi32(vc, vd), cd23 = _mm_unpackhi_epi32(vc, vd);
        __m128i ef01 = _mm_unpacklo_epi32(ve, vf), ef23 = _mm_unpackhi_epi32(ve, vf);
        StoreWords(out, _mm_unpacklo_epi64(ab01, cd01));
        StoreWords(out + 4, PickHalves<2>(ef01, ab01));
        StoreWords(out + 8, _mm_unpackhi_epi64(cd01, ef01));
        StoreWords(out + 12, _mm_unpacklo_epi64(ab23, cd23));
        StoreWords(out + 16, PickHalves<2>(ef23, ab23));
        StoreWords(out + 20, _mm_unpackhi_epi64(cd23, ef23));
    }
    *done = j;
}

// Four frames of 4 channels: the transposition, its own inverse; from stride `from` to `to`
// (4 for the block, 1 for the areas).
static inline VOID Transpose4(const LONG* const* in, SIZE_T fromStep, LONG* const* out, SIZE_T toStep, ULONG frames,
                       SIZE_T* done)
{
    SIZE_T j = 0;
    for (; j + 4 <= frames; j += 4) {
        __m128i v0 = LoadWords(in[0] + j * fromStep), v1 = LoadWords(in[1] + j * fromStep);
        __m128i v2 = LoadWords(in[2] + j * fromStep), v3 = LoadWords(in[3] + j * fromStep);
        __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpacklo_epi32(v2, v3);
        __m128i t2 = _mm_unpackhi_epi32(v0, v1), t3 = _mm_unpackhi_epi32(v2, v3);
        StoreWords(out[0] + j * toStep, _mm_unpacklo_epi64(t0, t1));
        StoreWords(out[1] + j * toStep, _mm_unpackhi_epi64(t0, t1));
        StoreWords(out[2] + j * toStep, _mm_unpacklo_epi64(t2, t3));
        StoreWords(out[3] + j * toStep, _mm_unpackhi_epi64(t2, t3));
    }
    *done = j;
}
#endif

// Channel c of the block into areas[c], frames samples each.
static inline VOID SplitBlock(const LONG* block, ULONG frames, ULONG channels, LONG* const* areas)
{
    SIZE_T j = 0;
#if defined(__SSE2__)
    if (channels == 6) {
        Split6(block, frames, areas, &j);
    } else if (channels == 4) {
        // The block's frames 4 at a time: rows of 4 words, 4 words apart.
        const LONG* rows[4] = {block, block + 4, block + 8, block + 12};
        Transpose4(rows, 4, areas, 1, frames, &j);
    }
#endif
    for (; j < frames; j++) {
        for (ULONG c = 0; c < channels; c++) {
            areas[c][j] = block[j * channels + c];
        }
    }
}

// areas[c] into channel c of the block.
static inline VOID JoinBlock(LONG* block, ULONG frames, ULONG channels, LONG* const* areas)
{
    SIZE_T j = 0;
#if defined(__SSE2__)
    if (channels == 6) {
        Join6(block, frames, areas, &j);
    } else if (channels == 4) {
        LONG* rows[4] = {block, block + 4, block + 8, block + 12};
        Transpose4(areas, 1, rows, 4, frames, &j);
    }
#endif
    for (; j < frames; j++) {
        for (ULONG c = 0; c < channels; c++) {
            block[j * channels + c] = areas[c][j];
        }
    }
}

