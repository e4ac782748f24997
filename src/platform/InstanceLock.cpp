/*
 * Implements the named lock by binding a Unix socket to an abstract-namespace address built from
 * the name. Acquire keeps the bound descriptor, and Release or the destructor closes it, which
 * frees the name. The probe binds and closes at once, so for that moment it holds the name itself.
 */
#include "platform/InstanceLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace halvex {

namespace {

// Binds a fresh socket to "\0halvex-instance:<name>"; -1 when the name is taken.
int BindAbstract(const std::string& name) {
    const std::string path = std::string("halvex-instance:") + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract address begins with one NUL byte, so the prefixed name plus that byte must fit
    // sun_path. A longer name fails, and the caller sees it as taken.
    if (path.size() + 1 > sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    // The length covers only the bytes in use. An abstract name is not NUL-terminated, and any
    // trailing bytes counted here would become part of the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Binding fails while another socket holds the same abstract address.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

CInstanceLock::CInstanceLock(std::string name) : name_(std::move(name)) {}

CInstanceLock::~CInstanceLock() { Release(); }

bool CInstanceLock::Acquire() {
    // A second Acquire while the name is held succeeds without binding again.
    if (fd_ >= 0) return true;
    fd_ = BindAbstract(name_);
    return fd_ >= 0;
}

void CInstanceLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool CInstanceLock::IsTakenByOther(const std::string& name) {
    const int fd = BindAbstract(name);
    // Any failure, including a socket that could not be made, is reported as taken.
    if (fd < 0) return true;
    ::close(fd);
    return false;
}

}  // namespace halvex
