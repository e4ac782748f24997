#include "workers/ModemLink.h"

#include "base/ServerMetrics.h"
#include "base/TextFormat.h"
#include "base/config/ParameterSet.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "core/TranCodes.h"
#include "core/hostrecord/HostReplyCheck.h"
#include "host/HostTexts.h"
#include "host/datawire/DatawireEnvelope.h"
#include "host/dial/DialFrame.h"
#include "platform/Tick.h"

namespace halvex {

namespace {

constexpr int kBaudRate = 19200;
constexpr char kParity = 'E';
constexpr char kDataBits = '7';
constexpr char kStopBits = '1';

// Modem answers to a dial command that are failures in their own words.
constexpr const char* kDialFailures[] = {"NO CARRIER", "ERROR",       "NO DIALTONE", "BUSY",
                                         "NO ANSWER",  "LINE IN USE", "DIGITAL"};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

CModemLink::CModemLink(CServerContext& context, CSerialPort::DeviceFor deviceFor)
    : CWorkerThread("hx-dial", Timings().queueMs),
      context_(context),
      port_(deviceFor ? std::move(deviceFor)
                      : [&settings = context.settings](int port) { return settings.SerialDeviceFor(port); }) {
    port_.SetStopEvent(&StopEvent());
    context_.queue.WatchWork(IsDialWork, WorkSignal());
}

CModemLink::~CModemLink() { Stop(); }

std::string CModemLink::GetErrorText() const {
    CMutexLock guard(errorLock_);
    return errorText_;
}

void CModemLink::SetError(const std::string& text) {
    CMutexLock guard(errorLock_);
    errorText_ = text;
}

bool CModemLink::Start(int comPort) {
    comPort_ = comPort;
    switch (StartThread()) {
        case Started::kRunning: return true;
        case Started::kNoThread: SetError(hosttext::kDialThreadNotStarted); return false;
        default: return false;
    }
}

void CModemLink::Stop() { StopThread(); }

bool CModemLink::Begin() {
    batchCall_ = false;
    nonReversalCall_ = false;
    context_.dialLinkActive.ResetEvent();
    if (!OpenPort()) return false;
    context_.dialLinkRunning.Set();
    return true;
}

void CModemLink::End() {
    port_.Close();
    context_.dialLinkRunning.ResetEvent();
    context_.dialLinkActive.ResetEvent();
}

bool CModemLink::OpenPort() {
    const int comPort = comPort_;
    if (!port_.Open(comPort, kBaudRate, kParity, kDataBits, kStopBits)) {
        SetError(FormatText(hosttext::kCouldNotOpenPort, comPort));
        return false;
    }
    if (port_.IsDsrOn() && port_.IsCtsOn()) return true;
    SetError(!port_.IsDsrOn() ? FormatText(hosttext::kDsrInactive, comPort)
                              : FormatText(hosttext::kCtsInactive, comPort));
    port_.Close();
    return false;
}

void CModemLink::Turn() {
    if (context_.dialLinkActive.IsSet() && !port_.IsCarrierOn()) context_.dialLinkActive.ResetEvent();
    context_.queue.CopyIf(IsDialWork, entries_);
    for (CTransaction& t : entries_) {
        if (StopRequested()) return;
        // Serving an earlier entry may have taken long: this one is looked at as it is now.
        if (!context_.queue.Find(t.queueId, t) || !IsDialWork(t)) continue;
        // Its sender may have given up the wait meanwhile (a stop cut the exchanges): the
        // entry has moved on, and this answer is no longer anybody's.
        if (ServeOne(t)) context_.queue.UpdateIfStatus(t.queueId, kStatusDialWaiting, t);
    }
}

void CModemLink::Fail(CTransaction& t, int32_t status, DialFailure failure) {
    t.status = status;
    t.errorText = GetErrorText();
    context_.metrics.CountDialFailure(failure);
}

void CModemLink::FailExchange(CTransaction& t, bool sentNoAnswer) {
    Fail(t, sentNoAnswer ? kStatusDialTimeout : kStatusDialFailed, sentNoAnswer ? kDialUnanswered : kDialNotSent);
    HangUp();
}

bool CModemLink::ServeOne(CTransaction& t) {
    const bool settlement = t.kind == kKindExclusive;
    const bool reversal = t.tranCodeId == kTranDebitReversal;
    // A debit reversal reuses a call only when it was dialled for something else.
    bool dropCall = port_.IsCarrierOn() && !nonReversalCall_ && reversal;
    if (t.dialFirstMessage || (settlement && !batchCall_) || (batchCall_ && !settlement)) dropCall = true;
    if (dropCall && port_.IsCarrierOn() && !HangUpTwice()) {
        SetError(hosttext::kHangUpFailed);
        Fail(t, kStatusDialFailed, kDialHangUpFailed);
        return true;
    }
    if (batchCall_ && settlement && !t.dialFirstMessage && !port_.IsCarrierOn()) {
        SetError(hosttext::kLostCarrierBatch);
        Fail(t, kStatusDialFailed, kDialCarrierLost);
        return true;
    }
    if (!port_.IsCarrierOn()) {
        nonReversalCall_ = !reversal;
        if (!InitModem() || !Dial()) {
            Fail(t, kStatusDialFailed, kDialCallFailed);
            return true;
        }
    }
    if (!port_.IsCarrierOn()) return false;  // tried again on the next pass
    context_.dialLinkActive.Set();

    bool sentNoAnswer = false;
    if (settlement) {
        batchCall_ = true;
        if (ExchangeBatchMessage(t, sentNoAnswer)) {
            t.status = kStatusDialReplied;
        } else {
            FailExchange(t, sentNoAnswer);
        }
        return true;
    }
    batchCall_ = false;
    if (!ExchangeAuthorization(t, sentNoAnswer)) {
        FailExchange(t, sentNoAnswer);
    } else if (!IsReadableHostReply(t.hostResponse)) {
        // The host had the record and answered something that cannot be read: unanswered.
        t.hostResponse.clear();
        SetError(hosttext::kUnreadableDialReply);
        CLogWriter::Instance().Log("%s", hosttext::kUnreadableDialReply);
        FailExchange(t, true);
    } else {
        t.InterpretHostResponse(context_.crypto, context_.parameters, context_.sequence, context_.clock);
        t.status = kStatusDialReplied;
    }
    return true;
}

bool CModemLink::InitModem() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        port_.PurgeInput();
        if (port_.SendCommand(hosttext::kDialInitCommand, true) != CSerialPort::kDone) {
            SetError(hosttext::kTransmitFailed);
            return false;
        }
        std::string line;
        if (port_.ReadLine(timings_.initMs, line) != CSerialPort::kDone) {
            SetError(hosttext::kModemNoInitResponse);
        } else if (Contains(line, "OK")) {
            return true;
        } else {
            SetError(line);
        }
    }
    return false;
}

// A CONNECT is success once the carrier had its moment to show; whether it came is the
// caller's to look at (without it the entry waits for the next pass).
bool CModemLink::Dial() {
    const std::string command = hosttext::kDialCommand + context_.parameters.Value(kParamDialPrefix) +
                                context_.parameters.Value(kParamAuthorizationPhone);
    if (port_.SendCommand(command, true) != CSerialPort::kDone) {
        SetError(hosttext::kTransmitFailed);
        return false;
    }
    std::string line;
    if (port_.ReadLine(timings_.dialMs, line) != CSerialPort::kDone) {
        SetError(hosttext::kModemNoDialResponse);
        return false;
    }
    if (Contains(line, "CONNECT")) {
        port_.WaitForCarrier(timings_.carrierMs);
        return true;
    }
    for (const char* failure : kDialFailures) {
        if (Contains(line, failure)) {
            SetError(line);
            return false;
        }
    }
    SetError(FormatText(hosttext::kFailedToConnect, PayloadEscape(line).c_str()));
    return false;
}

bool CModemLink::HangUp() {
    context_.dialLinkActive.ResetEvent();
    return port_.HangUp();
}

bool CModemLink::HangUpTwice() { return HangUp() || HangUp(); }

bool CModemLink::Send(const std::string& bytes, bool* handedOver) {
    return port_.WriteText(bytes, timings_.writeMs, handedOver) == CSerialPort::kDone;
}

// Nothing goes out on a dead line: the modem would take the bytes as commands, and a record
// carries card data in clear. False, with lostText as the error, when the carrier is gone.
bool CModemLink::CarrierHolds(const char* lostText) {
    if (port_.IsCarrierOn()) return true;
    SetError(lostText);
    return false;
}

// No invitation comes on a dead line either.
bool CModemLink::WaitForEnq() {
    const uint32_t start = TickCountNow();
    for (;;) {
        const size_t got = port_.ReadAvailable(CSerialPort::kInputBufferSize);
        if (std::string_view(port_.Input(), got).find(dialframe::kEnq) != std::string_view::npos) return true;
        if (!port_.IsCarrierOn()) return false;
        const uint32_t left = TickRemaining(start, timings_.enqMs);
        if (left == 0 || port_.WaitForActivity(left) == CSerialPort::kStopped) return false;
    }
}

bool CModemLink::ExchangeAuthorization(CTransaction& t, bool& sentNoAnswer) {
    std::string record = t.hostRequest;
    if (context_.parameters.Number(kParamNumberOfLanes) != 1) {
        const size_t at = record.find("E.");
        if (at != std::string::npos) record[at] = 'T';
    }
    const uint32_t start = TickCountNow();
    const bool answered = Exchange(dialframe::Frame(record), NakRule::kAfterEnq, sentNoAnswer, t.hostResponse);
    if (answered) context_.metrics.ObserveRoundTrip(kRouteDial, TickElapsed(start, TickCountNow()));
    return answered;
}

bool CModemLink::ExchangeBatchMessage(CTransaction& t, bool& sentNoAnswer) {
    const std::string record = std::move(t.dialRecord);
    t.dialRecord.clear();
    t.ClearHostResults();
    t.hostRequest.clear();
    return Exchange(dialframe::Frame(record), t.dialFirstMessage ? NakRule::kAtOnce : NakRule::kAfterEnq, sentNoAnswer,
                    t.hostResponse);
}

// Sends the frame and collects the host's framed reply within replyMs of the send. A bad
// LRC is answered with NAK and the wait goes on; a NAK from the host asks for the frame
// again. On a time-out the error text is the last one set (the preset time-out text, or
// the bad LRC one when a reply was refused). sentNoAnswer ends set when the host may hold
// the record unanswered: a frame handed whole to the line may still leave after a failed
// send, one cut short cannot be read, and a NAK says the host did not take it. The
// carrier is checked before every send: once a record went out, a drop leaves it
// unanswered.
bool CModemLink::Exchange(const std::string& frame, NakRule nakRule, bool& sentNoAnswer, std::string& reply) {
    WaitForEnq();  // the host's invitation; it goes ahead without one too
    if (!CarrierHolds(batchCall_ ? hosttext::kLostCarrierBatch : hosttext::kLostCarrierResponse)) {
        sentNoAnswer = false;
        return false;
    }
    bool handedOver = false;
    if (!Send(frame, &handedOver)) {
        sentNoAnswer = handedOver;
        SetError(StopRequested() ? hosttext::kDialShuttingDown : hosttext::kTransmitFailed);
        return false;
    }
    SetError(hosttext::kDialTimeout);
    sentNoAnswer = true;
    CDialFrameReader reader;
    const uint32_t start = TickCountNow();
    for (;;) {
        if (StopRequested()) {
            SetError(hosttext::kDialShuttingDown);
            return false;
        }
        if (!port_.IsCarrierOn()) {
            SetError(hosttext::kLostCarrierResponse);
            return false;
        }
        const size_t got = port_.ReadAvailable(CSerialPort::kInputBufferSize);
        const std::string chunk(port_.Input(), got);
        for (size_t i = 0; i < chunk.size(); ++i) {
            const char byte = chunk[i];
            const CDialFrameReader::Step step = reader.Feed(byte);
            if (step == CDialFrameReader::Step::kRecord) {
                if (!CarrierHolds(hosttext::kLostCarrierResponse)) return false;
                Send(std::string(1, dialframe::kAck));
                reply = reader.Record();
                return true;
            }
            if (step == CDialFrameReader::Step::kBadLrc) {
                port_.Wait(timings_.nakPauseMs);
                port_.PurgeInput();
                if (!CarrierHolds(hosttext::kLostCarrierResponse)) return false;
                Send(std::string(1, dialframe::kNak));
                SetError(hosttext::kBadLrc);
                break;
            }
            if (step == CDialFrameReader::Step::kOutside && byte == dialframe::kNak) {
                if (nakRule == NakRule::kAfterEnq) {
                    sentNoAnswer = false;
                    const bool enqFollows = chunk.find(dialframe::kEnq, i + 1) != std::string::npos;
                    if (!enqFollows && !WaitForEnq()) break;
                }
                port_.PurgeInput();
                sentNoAnswer = true;  // the frame went out before
                if (!CarrierHolds(hosttext::kLostCarrierResponse)) return false;
                Send(frame);
                break;
            }
        }
        const uint32_t left = TickRemaining(start, timings_.replyMs);
        if (left == 0) return false;
        port_.WaitForActivity(left);
    }
}

}  // namespace halvex
