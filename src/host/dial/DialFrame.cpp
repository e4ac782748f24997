/*
 * Builds and reads the dial line's framed records. Frame wraps a record in STX, ETX and its LRC.
 * The reader is a three-state machine, idle to body to LRC and back to idle, fed one byte at a
 * time, which reports a finished record or bytes that lie outside any record.
 */
#include "host/dial/DialFrame.h"

namespace halvex {

namespace dialframe {

char Lrc(std::string_view record) {
    // Starting from ETX folds ETX into the XOR; the record "A" (0x41) gives 0x03 ^ 0x41 = 0x42.
    char lrc = kEtx;
    for (char c : record) lrc = static_cast<char>(lrc ^ c);
    return lrc;
}

std::string Frame(std::string_view record) {
    std::string frame(1, kStx);
    frame += record;
    frame += kEtx;
    frame += Lrc(record);
    return frame;
}

}  // namespace dialframe

CDialFrameReader::Step CDialFrameReader::Feed(char byte) {
    switch (state_) {
        case State::kIdle:
            // In idle, anything but STX is handed back, for example a control byte such as ACK or
            // NAK.
            if (byte != dialframe::kStx) return Step::kOutside;
            record_.clear();
            state_ = State::kBody;
            return Step::kNone;
        case State::kBody:
            // An STX inside a body restarts the record and drops the bytes collected so far.
            if (byte == dialframe::kStx) {
                record_.clear();
            } else if (byte == dialframe::kEtx) {
                state_ = State::kLrc;
            } else if (record_.size() < dialframe::kMaxRecord) {
                record_ += byte;
            } else {
                // Once the reader is back in idle, the rest of the oversized body comes back as
                // outside bytes until the next STX.
                Reset();  // far longer than any record: noise
            }
            return Step::kNone;
        case State::kLrc:
            state_ = State::kIdle;
            // The record and the received LRC are both kept even on a mismatch, so the caller can
            // inspect the dropped record.
            receivedLrc_ = byte;
            return byte == dialframe::Lrc(record_) ? Step::kRecord : Step::kBadLrc;
    }
    return Step::kNone;
}

void CDialFrameReader::Reset() {
    state_ = State::kIdle;
    record_.clear();
}

}  // namespace halvex
