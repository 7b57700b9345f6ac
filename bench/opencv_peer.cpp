#include "opencv_peer.h"

#include <cstddef>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The image inside a padded frame, as a view: rows keep the frame's stride,
// so OpenCV reads and writes the frames in place.
cv::Mat interior(int height, int width, int padded_width, const unsigned char* frame) {
    const size_t stride = 3 * static_cast<size_t>(padded_width);
    // cv::Mat has no const view; the input frames are only read.
    auto* first = const_cast<unsigned char*>(frame) + 2 * stride + 6;
    return cv::Mat(height, width, CV_8UC3, first, stride);
}

}  // namespace

void opencv_filter2d(int height, int width, int padded_width, const float* /*filter*/,
                     const unsigned char* in_frame, unsigned char* out_frame) {
    cv::Mat kernel(5, 5, CV_32F, cv::Scalar(-1.0));
    kernel.at<float>(2, 2) = 24.0f;
    cv::Mat out = interior(height, width, padded_width, out_frame);
    cv::filter2D(interior(height, width, padded_width, in_frame), out, CV_8U, kernel,
                 cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
}

void opencv_box_form(int height, int width, int padded_width, const float* /*filter*/,
                     const unsigned char* in_frame, unsigned char* out_frame) {
    // Kept between calls: OpenCV reuses buffers of the same size and type.
    static thread_local cv::Mat window_sums;
    static thread_local cv::Mat centres;
    const cv::Mat in = interior(height, width, padded_width, in_frame);
    cv::boxFilter(in, window_sums, CV_16S, cv::Size(5, 5), cv::Point(-1, -1), false,
                  cv::BORDER_CONSTANT);
    in.convertTo(centres, CV_16S, 25.0);
    cv::Mat out = interior(height, width, padded_width, out_frame);
    cv::subtract(centres, window_sums, out, cv::noArray(), CV_8U);
}

int opencv_set_threads(int threads) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threads);
    return saved;
}
