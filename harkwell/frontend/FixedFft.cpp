/*
 * Turns 512 real samples into 256 complex bins using a transform of half that size. real_fft_512()
 * packs even samples as real parts and odd samples as imaginary parts, each stored at its
 * bit-reversed position, because complex_fft_256() builds up from adjacent pairs. A last pass
 * separates the two mixed spectra and halves the doubled result.
 */
#include "FixedFft.h"

#include "FrontendTables.h"

namespace harkwell {

namespace {

constexpr int POINTS = 256;

// Adding half a unit before the shift rounds to nearest, with ties going up: 16384 gives 1 and
// -16384 gives 0.
inline int32_t round15(int64_t value) { return static_cast<int32_t>((value + (1 << 14)) >> 15); }

unsigned reverse8(unsigned value)
{
    unsigned out = 0;
    for (int bit = 0; bit < 8; ++bit)
        out |= ((value >> bit) & 1u) << (7 - bit);
    return out;
}

// In-place decimation-in-time butterflies over bit-reversed input.
void complex_fft_256(int32_t* re, int32_t* im, FrontendTables const& t)
{
    for (int length = 2; length <= POINTS; length <<= 1) {
        int const half = length / 2;
        // The tables hold 512 steps per turn, so a butterfly of this length strides 512 / length.
        // At length 256 the stride is 2 and the largest index is 127 * 2 = 254, still inside the
        // 256 entries.
        int const step = 2 * POINTS / length;
        for (int start = 0; start < POINTS; start += length) {
            // The unit rotation is exact; only true rotations carry the 32767 scale.
            {
                int const a = start, b = start + half;
                int32_t const tr = re[b], ti = im[b];
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
            for (int k = 1; k < half; ++k) {
                int64_t const wr = t.cos512[k * step];
                int64_t const wi = -t.sin512[k * step];
                int const a = start + k, b = a + half;
                int32_t const tr = round15(re[b] * wr - im[b] * wi);
                int32_t const ti = round15(re[b] * wi + im[b] * wr);
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

} // namespace

void real_fft_512(int32_t const* samples, int32_t* real, int32_t* imag)
{
    FrontendTables const& t = frontend_tables();
    int32_t zr[POINTS], zi[POINTS];
    for (unsigned n = 0; n < POINTS; ++n) {
        unsigned const r = reverse8(n);
        zr[r] = samples[2 * n];
        zi[r] = samples[2 * n + 1];
    }
    complex_fft_256(zr, zi, t);
    // 2X[k] = (Z[k] + conj Z[256-k]) - j W^k (Z[k] - conj Z[256-k]), with W = e^(-2 pi j / 512).
    for (int k = 0; k < POINTS; ++k) {
        // Bin 0 pairs with itself; without the modulo it would read index 256, past the end.
        int const m = (POINTS - k) % POINTS;
        int64_t const er = int64_t(zr[k]) + zr[m], ei = int64_t(zi[k]) - zi[m];
        int64_t const dr = int64_t(zr[k]) - zr[m], di = int64_t(zi[k]) + zi[m];
        int64_t const c = t.cos512[k], s = t.sin512[k];
        int64_t const twice_re = er + round15(c * di - s * dr);
        int64_t const twice_im = ei - round15(c * dr + s * di);
        real[k] = static_cast<int32_t>((twice_re + 1) >> 1);
        imag[k] = static_cast<int32_t>((twice_im + 1) >> 1);
    }
}

} // namespace harkwell
