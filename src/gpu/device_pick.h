#pragma once

#include <string>

// Which CUDA device --device names: the first usable one ("cuda", "auto"),
// one by CUDA's index ("cuda:1") or by PCI bus id ("cuda:0000:65:00.0"), or
// every device CUDA shows ("cuda:all"). CUDA's index follows CUDA_DEVICE_ORDER
// (the fastest first by default) and CUDA_VISIBLE_DEVICES, so it can differ
// from the numbering nvidia-smi shows; the bus id is the same in both.
struct device_pick {
    enum class by { first, index, bus_id, every };
    by how = by::first;
    int index = 0;
    std::string bus_id;  // as CUDA prints one, "0000:65:00.0"
    std::string text;    // as typed after --device, for messages: "cuda:1"
};

// The largest index --device cuda:N takes: far more GPUs than a machine has.
constexpr int device_index_max = 1023;

// Reads what follows "cuda:" in a --device value: "all", a decimal index, or
// a PCI bus id in the forms nvidia-smi and CUDA print
// ([domain:]bus:device[.function], hexadecimal, the domain up to 8 digits).
// False with *complaint for anything else.
bool parse_device_pick(const std::string& after_prefix, device_pick* pick, std::string* complaint);
