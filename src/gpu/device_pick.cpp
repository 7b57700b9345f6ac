/*
 * Turns the text after "cuda:" in a --device value into a device_pick: "all", a decimal index no
 * larger than device_index_max, or a PCI bus id rewritten in CUDA's spelling. On any rejected
 * value *complaint is set and *pick is left as it was.
 */
#include "gpu/device_pick.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Empty text is false, so an empty value is neither an index nor a hex field.
bool all_of(const std::string& text, const char* characters) {
    return !text.empty() && text.find_first_not_of(characters) == std::string::npos;
}

// "00000000:65:00.0", "65:00.0" or "0000:65:00" in CUDA's own spelling,
// "0000:65:00.0"; empty when malformed.
std::string normalised_bus_id(const std::string& text) {
    const char* const hex = "0123456789abcdefABCDEF";
    const size_t dot = text.find('.');
    // Without a dot the function is 0, so "65:00" becomes "0000:65:00.0".
    const std::string function = dot == std::string::npos ? "0" : text.substr(dot + 1);
    std::vector<std::string> fields;
    const std::string address = text.substr(0, dot);
    for (size_t start = 0;;) {
        const size_t colon = address.find(':', start);
        fields.push_back(address.substr(start, colon == std::string::npos ? colon : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Two fields mean the domain was left out; it is taken as 0.
    if (fields.size() == 2) fields.insert(fields.begin(), "0");
    const size_t widths[] = {8, 2, 2};
    if (fields.size() != 3 || function.size() != 1 || !all_of(function, hex)) return "";
    unsigned long parts[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        // The width check runs before std::stoul, so each field has at most 8 hex digits.
        if (fields[i].size() > widths[i] || !all_of(fields[i], hex)) return "";
        parts[i] = std::stoul(fields[i], nullptr, 16);
    }
    char id[32];
    // For example, "00000000:65:00.0" gives parts {0, 0x65, 0} and "0000:65:00.0"; a domain wider
    // than four digits prints in full.
    std::snprintf(id, sizeof id, "%04lx:%02lx:%02lx.%s", parts[0], parts[1], parts[2],
                  function.c_str());
    return id;
}

}  // namespace

bool parse_device_pick(const std::string& after_prefix, device_pick* pick, std::string* complaint) {
    device_pick parsed;
    parsed.text = "cuda:" + after_prefix;
    if (after_prefix == "all") {
        parsed.how = device_pick::by::every;
    } else if (all_of(after_prefix, "0123456789")) {
        // Decimal only, as CUDA_VISIBLE_DEVICES takes it; a long run of digits is out of range.
        if (after_prefix.size() > 4 || std::stoi(after_prefix) > device_index_max) {
            *complaint = "--device: " + parsed.text + ": index not in 0.." +
                         std::to_string(device_index_max);
            return false;
        }
        parsed.how = device_pick::by::index;
        parsed.index = std::stoi(after_prefix);
    } else {
        parsed.bus_id = normalised_bus_id(after_prefix);
        if (parsed.bus_id.empty()) {
            *complaint = "--device: " + parsed.text +
                         " is not cuda:N (CUDA's index), cuda:all, or cuda: and a PCI bus id "
                         "such as 00000000:65:00.0";
            return false;
        }
        parsed.how = device_pick::by::bus_id;
    }
    *pick = parsed;
    return true;
}
