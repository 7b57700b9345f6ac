#pragma once

// Names for parameterised cases made from their descriptions.
#include <string>

// Turns a case description into a test name: letters, digits and underscores only.
inline std::string test_name(std::string text) {
    for (char& c : text) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            c = '_';
        }
    }
    return text;
}
