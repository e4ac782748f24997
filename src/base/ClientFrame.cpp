/*
 * Frames a client payload; the six reserved extra bytes are FS, mode, two zeros, STX and ETX.
 */
#include "base/ClientFrame.h"

namespace halvex {

std::string BuildClientFrame(std::string_view payload, bool encrypted) {
    std::string frame;
    frame.reserve(payload.size() + 6);
    frame += kFs;
    frame += encrypted ? '2' : '0';
    frame += "00";
    frame += kStx;
    frame += payload;
    frame += kEtx;
    return frame;
}

}  // namespace halvex
