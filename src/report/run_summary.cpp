#include "report/run_summary.h"

#include <charconv>
#include <system_error>
#include <vector>

namespace {

// numerator / denominator, or nothing when the denominator is not positive: a
// step too short to measure, or a peak bandwidth nobody knows.
std::optional<double> ratio(double numerator, double denominator) {
    if (!(denominator > 0.0)) return std::nullopt;
    return numerator / denominator;
}

std::optional<first_and_rest> split_first(const std::vector<double>& seconds) {
    if (seconds.size() < 2) return std::nullopt;
    const std::vector<double> rest(seconds.begin() + 1, seconds.end());
    return first_and_rest{seconds.front(), median_of(rest)};
}

sample_summary summarize_step(const std::vector<gpu_step_ms>& steps, float gpu_step_ms::*step) {
    std::vector<double> values;
    values.reserve(steps.size());
    for (const gpu_step_ms& s : steps) values.push_back(step_ms_as_double(s.*step));
    return summarize(values);
}

gpu_pass_summary summarize_gpu_pass(const std::vector<double>& seconds,
                                    const std::vector<gpu_step_ms>& steps) {
    return {summarize(seconds), summarize_step(steps, &gpu_step_ms::upload),
            summarize_step(steps, &gpu_step_ms::kernel),
            summarize_step(steps, &gpu_step_ms::download)};
}

// numerator / denominator when both were measured.
std::optional<double> ratio_of(const sample_summary& numerator, double denominator) {
    if (numerator.count == 0) return std::nullopt;
    return ratio(numerator.median, denominator);
}

void summarize_fast_kernel(const run_figures& figures, double megapixels, run_summary* summary) {
    summary->fast_gpu = summarize_gpu_pass(figures.fast_gpu_seconds, figures.fast_gpu_steps);
    if (summary->fast_gpu.seconds.count == 0) return;
    const double gpu = summary->fast_gpu.seconds.median;
    summary->cpu_fast_gpu_ratio = ratio_of(summary->cpu_seconds, gpu);
    summary->fast_cpu_fast_gpu_ratio = ratio_of(summary->fast_cpu_seconds, gpu);
    // On streams the kernel step is only what it adds after the uploads.
    if (summary->fast_gpu.kernel_ms.count == 0 || figures.streams != 1) return;
    const double kernel = summary->fast_gpu.kernel_ms.median / 1e3;
    summary->fast_kernel_megapixels_per_s = ratio(megapixels, kernel);
    summary->cpu_fast_kernel_ratio = ratio_of(summary->cpu_seconds, kernel);
    summary->fast_cpu_fast_kernel_ratio = ratio_of(summary->fast_cpu_seconds, kernel);
}

}  // namespace

run_summary summarize_run(const run_figures& figures) {
    run_summary summary;
    summary.pixels = static_cast<size_t>(figures.width > 0 ? figures.width : 0) *
                     static_cast<size_t>(figures.height > 0 ? figures.height : 0);
    summary.cpu_seconds = summarize(figures.cpu_seconds);
    summary.fast_cpu_seconds = summarize(figures.fast_cpu_seconds);
    summary.gpu = summarize_gpu_pass(figures.gpu_seconds, figures.gpu_steps);

    const double megapixels = static_cast<double>(summary.pixels) / 1e6;
    const double frame_gb = static_cast<double>(figures.frame_bytes) / 1e9;
    if (summary.cpu_seconds.count > 0) {
        summary.cpu_megapixels_per_s = ratio(megapixels, summary.cpu_seconds.median);
    }
    if (summary.fast_cpu_seconds.count > 0) {
        summary.fast_cpu_megapixels_per_s = ratio(megapixels, summary.fast_cpu_seconds.median);
    }
    if (!figures.gpu_steps.empty()) {
        summary.upload_gb_s = ratio(frame_gb, summary.gpu.upload_ms.median / 1e3);
    }
    // On streams the kernel and download steps are only what they add after
    // the uploads: no rate of the whole frame follows from them.
    if (!figures.gpu_steps.empty() && figures.streams == 1) {
        summary.download_gb_s = ratio(frame_gb, summary.gpu.download_ms.median / 1e3);
        const double kernel_seconds = summary.gpu.kernel_ms.median / 1e3;
        summary.kernel_megapixels_per_s = ratio(megapixels, kernel_seconds);
        summary.kernel_gb_s = ratio(
            static_cast<double>(summary.pixels * kernel_bytes_per_pixel) / 1e9, kernel_seconds);
    }
    if (summary.kernel_gb_s && !figures.device.standin && !figures.device.mig) {
        summary.kernel_peak_share = ratio(*summary.kernel_gb_s, figures.device.peak_bandwidth_gb_s);
        summary.kernel_share_l2_warm = summary.kernel_peak_share.has_value() &&
                                       2 * figures.frame_bytes <= figures.device.l2_cache_bytes;
    }
    summary.cpu_first_and_rest = split_first(figures.cpu_seconds);
    summary.fast_cpu_first_and_rest = split_first(figures.fast_cpu_seconds);
    summary.gpu_first_and_rest = split_first(figures.gpu_seconds);
    if (summary.cpu_seconds.count > 0 && summary.gpu.seconds.count > 0) {
        summary.cpu_gpu_ratio = ratio(summary.cpu_seconds.median, summary.gpu.seconds.median);
    }
    if (summary.fast_cpu_seconds.count > 0 && summary.gpu.seconds.count > 0) {
        summary.fast_cpu_gpu_ratio =
            ratio(summary.fast_cpu_seconds.median, summary.gpu.seconds.median);
    }
    summarize_fast_kernel(figures, megapixels, &summary);
    return summary;
}

double step_ms_as_double(float ms) {
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, ms);
    double value = 0.0;
    if (error != std::errc() || std::from_chars(digits, end, value).ec != std::errc()) {
        return static_cast<double>(ms);
    }
    return value;
}
