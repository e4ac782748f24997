#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ServerContext.h"
#include "core/Transaction.h"
#include "platform/WakeSignal.h"

namespace halvex {

// What request intake needs from the client session it serves.
class IClientLink {
public:
    virtual ~IClientLink() = default;
    // Sends a whole frame to the client and logs it; the send result.
    virtual int SendToClient(const std::string& frame) = 0;
    virtual bool IsServerShuttingDown() const = 0;
    // The "BatchSummary" answer frame, read from the open batch on the session's thread.
    virtual std::string BuildBatchSummary(CTransaction& transaction) = 0;
};

// What became of one frame, for the session's limits on misbehaving clients.
enum class FrameOutcome {
    kTaken,  // answered or queued as a request
    kRejected,  // refused as it stands (format, mode, validation)
    kUndecryptable,  // refused because it could not be decrypted into a field list
};

// The road of one session's requests: parse, log (masked), admit the lane, answer what
// can be answered on the spot, queue the rest behind a database check, and deliver and
// release the finished ones. Runs entirely on its session's thread; shares state only
// through the queue (and the lane list). Owned by the session.
class CRequestIntake {
public:
    CRequestIntake(CServerContext& context, IClientLink& link, std::string peerLabel);
    ~CRequestIntake();
    CRequestIntake(const CRequestIntake&) = delete;
    CRequestIntake& operator=(const CRequestIntake&) = delete;

    FrameOutcome ProcessClientRequest(std::string_view frameText);
    void DeliverResponses();
    void ReleaseDelivered();
    // Keeps delivering for up to 300 s while this session still has queued work.
    bool DrainPending();

    // False when the session's wake-up could not be made (the process is out of
    // descriptors): such an intake must not take requests; ReadyError gives the errno.
    bool IsReady() const { return results_->IsReady(); }
    int ReadyError() const { return results_->Error(); }

    bool HasPending() const { return !pendingIds_.empty(); }
    // Readable as soon as one of this session's queued entries changes.
    int ResultsFd() const { return results_->Fd(); }
    void AcknowledgeResults() { results_->Drain(); }

private:
    void SendCommand(int code, char status, const std::string& text, const std::string& userTrace);
    void SendInterim(const std::string& userTrace);
    void LogRequest(const CTransaction& transaction) const;
    void Dispatch(CTransaction& transaction);
    void HoldForPacing();
    void WaitForResults(int timeoutMs);
    bool PassDatabaseCheck(const CTransaction& transaction);
    void Enqueue(CTransaction& transaction);
    void EnqueueExclusive(CTransaction& transaction);
    void AddPending(int32_t id);
    void CountAnswer(const CTransaction& transaction, int outcome);

    CServerContext& context_;
    IClientLink& link_;
    const std::string peerLabel_;
    std::shared_ptr<CWakeSignal> results_;
    std::vector<int32_t> pendingIds_;
    uint32_t arrivedAt_ = 0;  // tick of the request being dispatched
    std::vector<std::pair<int32_t, uint32_t>> queuedAt_;  // queued requests' arrival ticks
    std::vector<CTransaction> pendingResults_;  // scratch copies, refilled on every look
};

}  // namespace halvex
