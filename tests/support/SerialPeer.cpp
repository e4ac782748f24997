/*
 * Listens on a port the kernel picks on loopback, and a background thread accepts one connection.
 * The thread feeds each read through a Telnet parser and appends the data bytes to data_. It
 * answers every modem-state-mask subnegotiation with a modem-state notification carrying
 * modemState_. lock_ guards connection_ and data_, changed_ wakes WaitForData after each read, and
 * wake_ lets the destructor break the thread out of poll.
 */
#include "support/SerialPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/Socket.h"
#include "platform/TelnetCodes.h"

namespace halvex::test {

using namespace telnet;

SerialPeer::SerialPeer(uint8_t modemState) : modemState_(modemState) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zero-filled address asks for port 0, so the kernel picks a port and getsockname reads it
    // back.
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts only after listener_ and port_ are set, since Run uses the listener at
    // once.
    thread_ = std::thread(&SerialPeer::Run, this);
}

SerialPeer::~SerialPeer() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    // Waking the signal makes the thread's poll return whether or not a peer ever connected, so
    // the join below does not hang.
    wake_.Wake();
    thread_.join();
    // The connection is closed only after the join, so the thread never uses a closed descriptor.
    if (connection_ >= 0) ShutdownAndClose(connection_);
    ::close(listener_);
}

bool SerialPeer::Send(std::string_view bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    // A partial send counts as failure. Before the connection is accepted this always returns
    // false.
    return connection_ >= 0 && SendAll(connection_, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

std::string SerialPeer::Data() const {
    std::lock_guard<std::mutex> guard(lock_);
    return data_;
}

bool SerialPeer::WaitForData(std::string_view part, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate is rechecked on every wake-up and returns true at once when the part is
    // already there.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return data_.find(part) != std::string::npos; });
}

void SerialPeer::Run() {
    pollfd accept[2] = {{listener_, POLLIN, 0}, {wake_.Fd(), POLLIN, 0}};
    // A wake before any connection ends the thread. connection_ then stays -1.
    if (::poll(accept, 2, -1) <= 0 || (accept[1].revents & POLLIN) != 0) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The descriptor is set under the lock because Send reads it from the test's thread.
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    CTelnetParser parser;
    char buffer[1024];
    for (;;) {
        pollfd fds[2] = {{connection_, POLLIN, 0}, {wake_.Fd(), POLLIN, 0}};
        // A wake, a peer close (recv returns 0) or an error ends the thread; data_ keeps what had
        // arrived.
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) return;
        const ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        std::string data;
        std::vector<Command> commands;
        // One parser serves the whole connection, so its state carries from one read to the next.
        parser.Feed(std::string_view(buffer, static_cast<size_t>(got)), data, commands);
        std::lock_guard<std::mutex> guard(lock_);
        data_ += data;
        for (const Command& command : commands) {
            // Only subnegotiations whose first byte is the set-modem-state-mask code get an
            // answer; every other command is dropped.
            if (command.verb == kSb && !command.data.empty() &&
                static_cast<uint8_t>(command.data[0]) == kSetModemStateMask) {
                // The reply uses the server-side code (kServerOffset plus the notify code). It is
                // sent while the lock is held, so it cannot interleave with Send.
                const std::string state = Subnegotiation(kOptionComPort, kServerOffset + kNotifyModemState,
                                                         std::string(1, static_cast<char>(modemState_)));
                SendAll(connection_, state.data(), state.size());
            }
        }
        // Waiters are woken after every read, even one that brought no data bytes.
        changed_.notify_all();
    }
}

}  // namespace halvex::test
