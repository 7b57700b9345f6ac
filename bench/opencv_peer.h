#pragma once

// OpenCV's two ways to the program's 5x5 Laplacian, as the peer the fast CPU
// filter is measured against. Both take padded frames as conv_cpu does (the
// table is not read: the Laplacian is built in) and write the same bytes into
// the interior of the output frame. Built only when OpenCV is installed.

// cv::filter2D with the 5x5 table, a zero border and 8-bit saturation.
void opencv_filter2d(int height, int width, int padded_width, const float* filter,
                     const unsigned char* in_frame, unsigned char* out_frame);

// The box-filter form: 25*p minus the unnormalised 5x5 box sum, in 16-bit
// integers, saturated to 8 bits.
void opencv_box_form(int height, int width, int padded_width, const float* filter,
                     const unsigned char* in_frame, unsigned char* out_frame);

// Sets the threads OpenCV's own parallel loops use from now on; returns the
// count it replaced.
int opencv_set_threads(int threads);
