#pragma once

#include <memory>

#include "clients/ClientSession.h"
#include "clients/WSServer.h"
#include "core/ServerContext.h"

namespace halvex {

// The listener of this program: every connection is served by a CClientSession over the
// shared queue. Created by the start sequence and destroyed by the stop sequence, which
// waits for its sessions to end.
class CQPXServer final : public WSServer {
public:
    explicit CQPXServer(CServerContext& context) : WSServer(context.settings, context.clock), context_(context) {}
    ~CQPXServer() override { Close(); }

protected:
    std::unique_ptr<WSSession> CreateSession() override { return std::make_unique<CClientSession>(context_); }

private:
    CServerContext& context_;
};

}  // namespace halvex
