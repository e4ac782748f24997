/*
 * Implements CLaneConnection over a TCP socket. Bytes read from the socket go into received_, and
 * ReadFrame cuts one ETX-terminated frame at a time from it. ReadAnswer then turns a frame into a
 * LaneAnswer, decrypting with the request key when the mode after FS is "2". Login runs greeting,
 * login and verdict in that order through the owned CLaneCipher. Request builds a frame with a
 * fresh key and reads answers until one is not interim.
 */
#include "lane/LaneConnection.h"

#include <sys/socket.h>

#include <chrono>

#include "base/ControlMarks.h"
#include "platform/Socket.h"

namespace halvex {

namespace {

// returnCode and text stay empty when the document lacks those elements, which is how result
// documents look.
LaneAnswer Interpret(const std::string& document, bool encrypted) {
    LaneAnswer answer;
    answer.document = document;
    answer.encrypted = encrypted;
    answer.returnCode = ElementText(document, "QPXXReturnCode");
    answer.text = ElementText(document, "TextResponse");
    return answer;
}

}  // namespace

std::string JoinFields(const std::vector<std::string>& fields) {
    std::string list;
    for (const std::string& field : fields) {
        if (!list.empty()) list += kFs;
        list += field;
    }
    return list;
}

// ElementText("<A>1</A>", "A") gives "1". Only the bare tag is matched, so an opening tag with
// attributes is not found.
std::string ElementText(const std::string& document, const std::string& name) {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const size_t start = document.find(open);
    if (start == std::string::npos) return {};
    const size_t end = document.find(close, start + open.size());
    if (end == std::string::npos) return {};
    return document.substr(start + open.size(), end - start - open.size());
}

CLaneConnection::CLaneConnection(const CSettings& settings) : cipher_(settings) {}

CLaneConnection::~CLaneConnection() { Close(); }

void CLaneConnection::Close() {
    ShutdownAndClose(socket_);
    // Reset to -1 so that Socket() and later reads see no open connection.
    socket_ = -1;
}

bool CLaneConnection::Connect(const std::string& host, int port, int timeoutMs, const std::string& sourceAddress) {
    Close();
    // Bytes buffered from a previous connection are discarded so they cannot be taken as the new
    // server's frames.
    received_.clear();
    socket_ = ConnectTcp(host, port, timeoutMs, sourceAddress);
    return socket_ >= 0;
}

bool CLaneConnection::ReadFrame(std::string& frame, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A frame already buffered is returned without touching the socket. Bytes after its ETX stay
    // buffered for the next call.
    for (;;) {
        const size_t etx = received_.find(kEtx);
        if (etx != std::string::npos) {
            frame = received_.substr(0, etx + 1);
            received_.erase(0, etx + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is recomputed on each pass, so timeoutMs bounds the whole frame,
        // however many reads it takes. On timeout the partial bytes stay buffered.
        if (left.count() <= 0 || WaitReadable(socket_, static_cast<int>(left.count())) != 1) return false;
        char buffer[4096];
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        // Zero means the peer closed the connection and a negative value is an error; either ends
        // the read.
        if (got <= 0) return false;
        received_.append(buffer, static_cast<size_t>(got));
    }
}

bool CLaneConnection::ReadAnswer(const CLaneCipher::CRequestKey* key, LaneAnswer& answer, int timeoutMs) {
    std::string frame;
    if (!ReadFrame(frame, timeoutMs)) return false;
    const size_t fs = frame.find(kFs);
    // Only mode "2" right after the first FS counts as encrypted; any other frame is read as
    // clear.
    const bool encrypted = fs != std::string::npos && fs + 1 < frame.size() && frame[fs + 1] == '2';
    std::string document;
    if (encrypted) {
        // An encrypted frame with no key (as in Login or after an abort) is a failure, not a clear
        // document.
        if (key == nullptr || !cipher_.ReadResponseFrame(*key, frame, document)) return false;
    } else {
        const size_t stx = frame.find(kStx);
        // For FS "000" STX "<X/>" ETX this yields "<X/>"; the -2 drops STX's position and the
        // final ETX. A frame with no STX is kept whole.
        document = stx == std::string::npos ? frame : frame.substr(stx + 1, frame.size() - stx - 2);
    }
    answer = Interpret(document, encrypted);
    return true;
}

bool CLaneConnection::Login(const std::string& clientKind, const std::string& password, LaneAnswer& answer) {
    std::string greeting, login;
    // The greeting may take up to 30 s and the verdict up to 40 s. The verdict is read without a
    // key, so it must come clear.
    if (!ReadFrame(greeting, 30000) || !cipher_.ReadGreeting(greeting)) return false;
    if (!cipher_.BuildLogin(clientKind, password, login) || !SendRaw(login)) return false;
    if (!ReadAnswer(nullptr, answer, 40000)) return false;
    // answer is filled before this test, so on a refusal the caller can still show its return code
    // and text.
    return answer.returnCode == "002000" && cipher_.CheckProof(answer.document);
}

bool CLaneConnection::SendRaw(const std::string& bytes) { return SendAll(socket_, bytes.data(), bytes.size()) >= 0; }

bool CLaneConnection::Request(const std::vector<std::string>& fields, const std::string& userTrace,
                              std::vector<LaneAnswer>& answers, int timeoutMs) {
    // The key lives on this stack frame for the whole answer loop, so every answer to this request
    // decrypts with it, and it is wiped on return.
    CLaneCipher::CRequestKey key;
    std::string frame;
    if (!cipher_.BuildRequestFrame(JoinFields(fields), userTrace, key, frame) || !SendRaw(frame)) return false;
    answers.clear();
    // Each read gets the full timeoutMs, so a request answered "Queued" first may take up to twice
    // that in total.
    for (;;) {
        LaneAnswer answer;
        if (!ReadAnswer(&key, answer, timeoutMs)) return false;
        answers.push_back(answer);
        if (!answer.IsInterim()) return true;
    }
}

// Mode 'A' with "00" and an empty payload between STX and ETX.
bool CLaneConnection::SendAbort(const std::string& userTrace) { return SendRaw(userTrace + kFs + "A00" + kStx + kEtx); }

}  // namespace halvex
