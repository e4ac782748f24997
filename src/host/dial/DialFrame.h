#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

// The framing of the dial line, the same in both directions: STX, record bytes, ETX, LRC
// (the XOR of every byte after STX up to and including ETX), and the single control bytes.
namespace dialframe {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kEnq = 0x05;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;

// The longest record a reader collects; a longer one is dropped as line noise.
inline constexpr size_t kMaxRecord = 8192;

// XOR of the record's bytes and ETX.
char Lrc(std::string_view record);
// STX + record + ETX + LRC.
std::string Frame(std::string_view record);

}  // namespace dialframe

// Reads framed records out of a byte stream, one byte at a time: STX starts a new record
// (also inside one), ETX ends it and the byte after it is its LRC. Bytes outside a record
// are handed back to the caller. Owned by one exchange; one thread.
class CDialFrameReader {
public:
    enum class Step {
        kNone,  // the byte was taken into a record in progress
        kRecord,  // a record with a correct LRC is complete (Record())
        kBadLrc,  // a record ended with a wrong LRC; it is dropped
        kOutside,  // the byte stands outside any record
    };

    Step Feed(char byte);
    // The record just completed (also one dropped for its LRC).
    const std::string& Record() const { return record_; }
    char ReceivedLrc() const { return receivedLrc_; }
    void Reset();

private:
    enum class State { kIdle, kBody, kLrc };
    State state_ = State::kIdle;
    std::string record_;
    char receivedLrc_ = 0;
};

}  // namespace halvex
