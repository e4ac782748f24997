// The bytes of the dial line as the modem link reads them: records between STX and ETX
// with their LRC, and control bytes outside them.
#include "host/dial/DialFrame.h"
#include "support/FuzzServices.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDialFrameReader reader;
    for (size_t i = 0; i < size; ++i) {
        const auto step = reader.Feed(static_cast<char>(data[i]));
        if (step == CDialFrameReader::Step::kRecord) {
            if (dialframe::Lrc(reader.Record()) != reader.ReceivedLrc()) fuzz::Broken();
            if (reader.Record().size() > dialframe::kMaxRecord) fuzz::Broken();
        }
    }
    // A framed record reads back whole, whatever it holds but STX and ETX.
    std::string record = fuzz::Text(data, size).substr(0, dialframe::kMaxRecord);
    std::erase_if(record, [](char c) { return c == dialframe::kStx || c == dialframe::kEtx; });
    CDialFrameReader clean;
    CDialFrameReader::Step last = CDialFrameReader::Step::kNone;
    for (const char c : dialframe::Frame(record)) last = clean.Feed(c);
    if (last != CDialFrameReader::Step::kRecord || clean.Record() != record) fuzz::Broken();
    return 0;
}
