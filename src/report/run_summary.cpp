/*
 * Turns a point's raw timings into medians, throughputs and CPU-over-GPU ratios. summarize_point
 * computes the pixel count once. It then summarizes each series in order, so summary.series lines
 * up index for index with point.series. Finally it pairs every GPU series with every CPU series
 * that has timings. Each division goes through ratio, so a zero or negative median gives an absent
 * figure instead of an infinite one.
 */
#include "report/run_summary.h"

#include <charconv>
#include <system_error>
#include <vector>

namespace {

// numerator / denominator, or nothing when the denominator is not positive: a
// step too short to measure, or a peak bandwidth nobody knows.
std::optional<double> ratio(double numerator, double denominator) {
    // !(d > 0) also rejects NaN, which a d <= 0 test would let through.
    if (!(denominator > 0.0)) return std::nullopt;
    return numerator / denominator;
}

// Needs two or more values. For example, {3.0, 1.0, 1.2, 1.1} gives first 3.0 and a rest median of
// 1.1, which exposes a slow first run.
std::optional<first_and_rest> split_first(const std::vector<double>& seconds) {
    if (seconds.size() < 2) return std::nullopt;
    const std::vector<double> rest(seconds.begin() + 1, seconds.end());
    return first_and_rest{seconds.front(), median_of(rest)};
}

// The member pointer picks which of the three step fields to gather, and each float goes through
// step_ms_as_double.
sample_summary summarize_step(const std::vector<gpu_step_ms>& steps, float gpu_step_ms::*step) {
    std::vector<double> values;
    values.reserve(steps.size());
    for (const gpu_step_ms& s : steps) values.push_back(step_ms_as_double(s.*step));
    return summarize(values);
}

series_summary summarize_series(const series_figures& series, const point_figures& point,
                                const device_info& device, size_t pixels) {
    series_summary summary;
    summary.seconds = summarize(series.seconds);
    summary.first_rest = split_first(series.seconds);
    // For example, 1920×1080 is 2,073,600 pixels, or 2.0736 megapixels.
    const double megapixels = static_cast<double>(pixels) / 1e6;
    if (!series.gpu) {
        // With no timings the median is not meaningful, so the throughput stays absent.
        if (summary.seconds.count > 0)
            summary.megapixels_per_s = ratio(megapixels, summary.seconds.median);
        return summary;
    }
    summary.upload_ms = summarize_step(series.steps, &gpu_step_ms::upload);
    summary.kernel_ms = summarize_step(series.steps, &gpu_step_ms::kernel);
    summary.download_ms = summarize_step(series.steps, &gpu_step_ms::download);
    std::vector<double> cold;
    for (const float ms : series.cold_kernel_ms) cold.push_back(step_ms_as_double(ms));
    summary.cold_kernel_ms = summarize(cold);
    if (series.batch_launches > 0) summary.batch_kernel_ms = step_ms_as_double(series.batch_kernel_ms);
    if (!series.steps.empty()) {
        const double frame_gb = static_cast<double>(point.frame_bytes) / 1e9;
        // Bytes per frame in GB over the median in seconds: 8e6 bytes in 2 ms gives 0.008 / 0.002
        // = 4 GB/s.
        summary.upload_gb_s = ratio(frame_gb, summary.upload_ms.median / 1e3);
        // On streams the kernel and download steps are only what they add.
        if (series.streams == 1) {
            summary.download_gb_s = ratio(frame_gb, summary.download_ms.median / 1e3);
            summary.kernel_step_megapixels_per_s =
                ratio(megapixels, summary.kernel_ms.median / 1e3);
        }
    }
    // The kernel throughput, bandwidth and peak share all need the batch kernel time.
    if (!summary.batch_kernel_ms) return summary;
    const double kernel_seconds = *summary.batch_kernel_ms / 1e3;
    summary.kernel_megapixels_per_s = ratio(megapixels, kernel_seconds);
    summary.kernel_gb_s =
        ratio(static_cast<double>(pixels * kernel_bytes_per_pixel) / 1e9, kernel_seconds);
    // The peak share is left absent when the standin or mig flag is set. The L2 flag is true only
    // with a share and when twice frame_bytes fits in l2_cache_bytes.
    if (summary.kernel_gb_s && !device.standin && !device.mig) {
        summary.kernel_peak_share = ratio(*summary.kernel_gb_s, device.peak_bandwidth_gb_s);
        summary.kernel_share_l2_warm = summary.kernel_peak_share.has_value() &&
                                       2 * point.frame_bytes <= device.l2_cache_bytes;
    }
    return summary;
}

}  // namespace

point_summary summarize_point(const point_figures& point, const device_info& device) {
    point_summary summary;
    // A negative width or height counts as 0, so the pixel count becomes 0 instead of wrapping in
    // size_t.
    summary.pixels = static_cast<size_t>(point.size.width > 0 ? point.size.width : 0) *
                     static_cast<size_t>(point.size.height > 0 ? point.size.height : 0);
    for (const series_figures& series : point.series)
        summary.series.push_back(summarize_series(series, point, device, summary.pixels));
    // Each GPU/CPU pair yields up to three ratios: interval, kernel_step (a single stream with a
    // positive kernel median) and kernel_batch. A ratio above 1 means the GPU time was shorter.
    for (size_t gpu = 0; gpu < point.series.size(); ++gpu) {
        if (!point.series[gpu].gpu) continue;
        const series_summary& g = summary.series[gpu];
        for (size_t cpu = 0; cpu < point.series.size(); ++cpu) {
            const series_summary& c = summary.series[cpu];
            if (point.series[cpu].gpu || c.seconds.count == 0) continue;
            if (g.seconds.count > 0) {
                if (const auto r = ratio(c.seconds.median, g.seconds.median))
                    summary.ratios.push_back({cpu, gpu, ratio_basis::interval, *r});
            }
            if (g.kernel_step_megapixels_per_s) {
                if (const auto r = ratio(c.seconds.median, g.kernel_ms.median / 1e3))
                    summary.ratios.push_back({cpu, gpu, ratio_basis::kernel_step, *r});
            }
            if (g.batch_kernel_ms) {
                if (const auto r = ratio(c.seconds.median, *g.batch_kernel_ms / 1e3))
                    summary.ratios.push_back({cpu, gpu, ratio_basis::kernel_batch, *r});
            }
        }
    }
    return summary;
}

// to_chars writes the shortest digits that read back as the same float. Parsing those digits as a
// double gives, for example, 0.1f as 0.1 instead of 0.100000001490116. If either step fails, the
// float is widened as is.
double step_ms_as_double(float ms) {
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, ms);
    double value = 0.0;
    if (error != std::errc() || std::from_chars(digits, end, value).ec != std::errc()) {
        return static_cast<double>(ms);
    }
    return value;
}
