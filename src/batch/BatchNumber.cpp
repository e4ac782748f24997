/*
 * Formats the open batch number as it is written into rows: 7 gives "007".
 */
#include "batch/BatchNumber.h"

#include <cstdio>

namespace halvex {

std::string CBatchNumber::Text() {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", Current());
    return text;
}

}  // namespace halvex
