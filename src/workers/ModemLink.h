#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ServerMetrics.h"
#include "core/ServerContext.h"
#include "core/Transaction.h"
#include "host/dial/SerialPort.h"
#include "platform/Mutex.h"
#include "platform/WorkerThread.h"

namespace halvex {

// The dial backup link: one thread that owns the modem on a serial port, checks it at
// start and then serves every queue entry waiting for the dial route (status 12; kind 0
// an authorisation, kind 3 a settlement record). It keeps a call up between messages and
// hangs up when the traffic changes between settlement and authorisations, before the
// first record of a settlement, before a debit reversal on a call dialled for one, and
// after a failure. Answers go back through the entry: 13 reply, 14 failed before the
// record could reach the host, 15 failed after it may have (sent and unanswered: in
// doubt), for authorisations and settlement records alike. Owned by the view (CQPXView);
// Start, Stop and GetErrorText on the owner's thread, everything else on the link's thread.
class CModemLink : public CWorkerThread {
public:
    // The fixed waits of the link; tests shorten them.
    struct Timings {
        uint32_t enqMs = 3000;
        uint32_t writeMs = 5000;
        uint32_t initMs = 5000;
        uint32_t dialMs = 30000;
        uint32_t carrierMs = 100;
        uint32_t replyMs = 35000;
        uint32_t nakPauseMs = 50;
        uint32_t queueMs = 50;
    };

    explicit CModemLink(CServerContext& context, CSerialPort::DeviceFor deviceFor = {});
    ~CModemLink();
    CModemLink(const CModemLink&) = delete;
    CModemLink& operator=(const CModemLink&) = delete;

    // Before Start.
    void SetTimings(const Timings& timings) { timings_ = timings; }
    void SetHangUpTimes(const CSerialPort::HangUpTimes& times) { port_.SetHangUpTimes(times); }

    // Opens COM comPort and checks DSR and CTS; false with GetErrorText when it cannot serve.
    bool Start(int comPort);
    void Stop();
    std::string GetErrorText() const;

private:
    bool Begin() override;  // opens the port and checks the modem's lines
    // Serves the waiting entries in queue order; an entry left waiting for a call is tried
    // again on the next turn, at most queueMs later.
    void Turn() override;
    void End() override;  // closes the port
    uint32_t NextWaitMs() const override { return timings_.queueMs; }
    // False when the entry is to stay as it is (no call could be had yet).
    bool ServeOne(CTransaction& t);
    bool InitModem();
    bool Dial();
    bool HangUp();
    bool HangUpTwice();
    bool ExchangeAuthorization(CTransaction& t, bool& sentNoAnswer);
    bool ExchangeBatchMessage(CTransaction& t, bool& sentNoAnswer);
    // How a NAK outside a reply is answered.
    enum class NakRule { kAfterEnq, kAtOnce };
    bool Exchange(const std::string& frame, NakRule nakRule, bool& sentNoAnswer, std::string& reply);
    bool WaitForEnq();
    bool CarrierHolds(const char* lostText);
    bool Send(const std::string& bytes, bool* handedOver = nullptr);
    // The entry fails with the link's error text; the failure is counted by its kind.
    void Fail(CTransaction& t, int32_t status, DialFailure failure);
    // An exchange failed: 15 when the host may hold the record unanswered, else 14; the
    // call is dropped.
    void FailExchange(CTransaction& t, bool sentNoAnswer);
    void SetError(const std::string& text);
    bool OpenPort();  // COM comPort_, with DSR and CTS on; false with the error text set

    CServerContext& context_;
    CSerialPort port_;
    Timings timings_;
    mutable CMutex errorLock_;  // guards errorText_
    std::string errorText_ GUARDED_BY(errorLock_);
    int comPort_ = 0;
    std::vector<CTransaction> entries_;  // the link's copy of its work
    bool batchCall_ = false;  // the call carries settlement records
    bool nonReversalCall_ = false;  // the call was dialled for something other than a debit reversal
};

}  // namespace halvex
