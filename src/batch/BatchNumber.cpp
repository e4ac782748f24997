#include "batch/BatchNumber.h"

#include <cstdio>

namespace halvex {

CBatchNumber& CBatchNumber::Instance() {
    static CBatchNumber number;
    return number;
}

std::string CBatchNumber::Text() const {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", Get());
    return text;
}

}  // namespace halvex
