/*
 * Compares cepstra converted from PocketSphinx's with those our front end computes from the same
 * recordings, and prints per-coefficient statistics. check_conversion reads a list of recording
 * and feature file pairs, averages the Sphinx frames that fall within one of our frames, and sends
 * the average through SphinxModel::to_frontend. Pairs collects running sums over all files, from
 * which means, spreads, correlation, slope and R2 are worked out at the end. The model must be
 * loaded first, as the conversion uses its filter bank settings.
 */
#include "SphinxPrior.h"

#include <Frontend.h>
#include <WavFile.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace modeltool {

namespace {

constexpr double OUR_FRAME_SECONDS = harkwell::SAMPLES_PER_FRAME / 11025.0;
constexpr double SPHINX_SHIFT_SECONDS = 0.01;
constexpr double SPHINX_HALF_WINDOW_SECONDS = 0.0128;
// Frames more than this far (in units of c0, 5 x the mean natural-log energy) below the
// file's loudest are left out: the cepstra of near silence follow the dither.
constexpr double QUIET_C0 = 15;

// A PocketSphinx feature file: the float count, then 13 cepstra per frame.
bool read_mfc(std::string const& path, std::vector<std::array<double, 13>>& frames)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string const bytes = s.str();
    int32_t count = 0;
    if (bytes.size() < 4)
        return false;
    // Copied byte by byte into place, in the machine's own byte order; the buffer need not be
    // aligned for a 32-bit value.
    std::memcpy(&count, bytes.data(), 4);
    // The count has to match the file size exactly: two frames are 26 floats, or 108 bytes with
    // the count. The sign is tested first, since a negative count would become huge as size_t.
    if (count < 0 || bytes.size() != 4 + size_t(count) * 4 || count % 13 != 0)
        return false;
    frames.resize(size_t(count) / 13);
    for (size_t f = 0; f < frames.size(); ++f)
        for (int d = 0; d < 13; ++d) {
            float v;
            std::memcpy(&v, bytes.data() + 4 + (f * 13 + size_t(d)) * 4, 4);
            frames[f][d] = v;
        }
    return true;
}

// Sums of values, squares and products are enough for all the printed figures, so no frame has to
// be kept. x is the converted side, y ours.
struct Pairs {
    double n = 0;
    std::array<double, PRIOR_DIM> x {}, y {}, xx {}, yy {}, xy {};

    void add(StaticMean const& converted, harkwell::FeatureVector const& ours)
    {
        n += 1;
        for (int d = 0; d < PRIOR_DIM; ++d) {
            double const a = converted[d], b = ours[d];
            x[d] += a;
            y[d] += b;
            xx[d] += a * a;
            yy[d] += b * b;
            xy[d] += a * b;
        }
    }
};

} // namespace

int check_conversion(
    SphinxModel const& model, std::string const& list, harkwell::MicrophoneTransform const& transform)
{
    std::ifstream in(list);
    if (!in) {
        std::fprintf(stderr, "harkwell-modeltool: cannot read %s\n", list.c_str());
        return 1;
    }
    auto const folder = std::filesystem::path(list).parent_path();
    Pairs pairs;
    int files = 0;
    std::string line;
    while (std::getline(in, line)) {
        auto const tab = line.find('\t');
        // Lines without a tab, such as blank ones, are passed over.
        if (tab == std::string::npos)
            continue;
        // Relative paths start from the list's folder; an absolute path replaces the folder when
        // joined with the slash operator.
        auto path = [&](std::string p) { return (folder / std::filesystem::path(p)).string(); };
        auto samples = harkwell::read_wav_mono_11025(path(line.substr(0, tab)));
        std::vector<std::array<double, 13>> sphinx;
        // One unreadable or empty pair ends the check, so the figures cannot rest on part of the
        // list.
        if (!samples || !read_mfc(path(line.substr(tab + 1)), sphinx) || sphinx.empty()) {
            std::fprintf(stderr, "harkwell-modeltool: cannot read the pair %s\n", line.c_str());
            return 1;
        }
        ++files;
        auto const ours = harkwell::compute_features(samples->data(), samples->size(), transform);
        // The quiet limit is set per file, so recordings at different levels are treated alike.
        double loudest = -1e300;
        for (auto const& f : sphinx)
            loudest = std::max(loudest, f[0]);
        for (size_t t = 0; t < ours.size(); ++t) {
            // Feature vector t holds the cepstra of frame t + 1.
            double const begin = double(t + 1) * OUR_FRAME_SECONDS, end = begin + OUR_FRAME_SECONDS;
            std::array<double, 13> mean {};
            int count = 0;
            bool quiet = false;
            // With 512-sample frames, vector 0 spans 46.4 to 92.9 ms and takes the Sphinx frames 4
            // to 8, centred at 52.8 to 92.8 ms. The interval is half open, so a Sphinx frame on a
            // border is not used twice.
            for (size_t k = 0; k < sphinx.size(); ++k) {
                double const centre = double(k) * SPHINX_SHIFT_SECONDS + SPHINX_HALF_WINDOW_SECONDS;
                if (centre < begin || centre >= end)
                    continue;
                quiet = quiet || sphinx[k][0] < loudest - QUIET_C0;
                for (int d = 0; d < 13; ++d)
                    mean[d] += sphinx[k][d];
                ++count;
            }
            // No centre falls within frames past the end of the Sphinx file. A single quiet Sphinx
            // frame rules out the whole average.
            if (count == 0 || quiet)
                continue;
            for (auto& v : mean)
                v /= count;
            pairs.add(model.to_frontend(mean, transform.dynamic_range_db), ours[t]);
        }
    }
    std::printf("%d files, %.0f loud frames\n", files, pairs.n);
    std::printf("%4s %8s %8s %8s %8s %6s %6s %6s\n", "", "mean", "ours", "sd", "ours", "corr", "slope", "R2");
    for (int d = 0; d < PRIOR_DIM; ++d) {
        // Without any loud frame the sums are divided by 1 instead of 0.
        double const n = std::max(1.0, pairs.n);
        double const mx = pairs.x[d] / n, my = pairs.y[d] / n;
        double const vx = pairs.xx[d] / n - mx * mx, vy = pairs.yy[d] / n - my * my;
        double const cxy = pairs.xy[d] / n - mx * my;
        // R2 of the conversion as it stands, its mean offset removed.
        double residual = vy - 2 * cxy + vx;
        std::printf("c%-3d %8.0f %8.0f %8.0f %8.0f %6.2f %6.2f %6.2f\n", d + 1, mx, my,
            std::sqrt(std::max(0.0, vx)), std::sqrt(std::max(0.0, vy)), cxy / std::sqrt(vx * vy), cxy / vx,
            1 - residual / vy);
    }
    return 0;
}

} // namespace modeltool
