#pragma once

#include <string>
#include <vector>

#include "common/image_size.h"

// The default --sweep ladder: 256x144 to 7680x4320 in 16:9, eight points
// spread about evenly on a log scale of pixels.
std::vector<image_size> default_sweep_sizes();

// Reads "WxH[,WxH...]" (each side 1 to sweep_side_max) into sizes ordered by
// pixel count, smallest first. False with *complaint naming the bad entry.
bool parse_sweep_sizes(const std::string& text, std::vector<image_size>* sizes,
                       std::string* complaint);

constexpr int sweep_side_max = 65536;
