/*
 * Prints each traffic line to output_ and flushes it at once.
 */
#include "app/monitor/PlainScreen.h"

namespace halvex {

void CPlainScreen::ShowTrafficLine(const std::string& line) {
    std::fprintf(output_, "%s\n", line.c_str());
    std::fflush(output_);
}

}  // namespace halvex
