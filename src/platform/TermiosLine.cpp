/*
 * Implements ISerialLine over a local terminal descriptor. Open gets an exclusive non-blocking
 * descriptor, and Configure then puts the line into raw mode with the requested speed and framing
 * and raises DTR and RTS. The data and modem-line methods map directly onto read, write, ioctl and
 * tcflush calls on the one fd_, which the destructor closes.
 */
#include "platform/TermiosLine.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"

namespace halvex {

namespace {

// Only these six rates are known; any other makes Configure fail with "line settings refused".
bool SpeedOf(int baudRate, speed_t& speed) {
    switch (baudRate) {
        case 300: speed = B300; return true;
        case 1200: speed = B1200; return true;
        case 2400: speed = B2400; return true;
        case 9600: speed = B9600; return true;
        case 19200: speed = B19200; return true;
        case 115200: speed = B115200; return true;
        default: return false;
    }
}

// A device that has no modem lines at all answers these.
bool NoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

}  // namespace

CTermiosLine::~CTermiosLine() { ::close(fd_); }

std::unique_ptr<CTermiosLine> CTermiosLine::Open(const std::string& path, std::string& error) {
    // O_NOCTTY keeps the device from becoming the process's controlling terminal, and O_NONBLOCK
    // lets open return without waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + SystemErrorText(errno);
        return nullptr;
    }
    // TIOCEXCL refuses further opens of the device; a device that answers ENOTTY or EINVAL is
    // still opened, without exclusivity.
    if (::ioctl(fd, TIOCEXCL) != 0 && !NoModemLines(errno)) {
        error = path + ": " + SystemErrorText(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<CTermiosLine>(fd);
}

bool CTermiosLine::Configure(const SerialSettings& settings, std::string& error) {
    speed_t speed;
    termios line{};
    // An unknown rate and a failed tcgetattr give the same error text.
    if (!SpeedOf(settings.baudRate, speed) || ::tcgetattr(fd_, &line) != 0) {
        error = "line settings refused";
        return false;
    }
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, speed);
    ::cfsetospeed(&line, speed);
    // Framing bits are cleared before being set from the settings; clearing HUPCL keeps the modem
    // lines from dropping on close.
    line.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | HUPCL);
    // Any dataBits other than 7 gives 8 bits; CLOCAL ignores the carrier and CRTSCTS always turns
    // hardware flow control on.
    line.c_cflag |= (settings.dataBits == 7 ? CS7 : CS8) | CREAD | CLOCAL | CRTSCTS;
    // Any parity letter other than 'N' enables parity, so 'E' and any unknown letter give even
    // parity and 'O' gives odd.
    if (settings.parity != 'N') line.c_cflag |= PARENB;
    if (settings.parity == 'O') line.c_cflag |= PARODD;
    if (settings.stopBits == 2) line.c_cflag |= CSTOPB;
    line.c_iflag |= IGNPAR;  // no parity checking
    // With VMIN and VTIME both 0, read returns at once with whatever is waiting, possibly nothing.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &line) != 0) {
        error = std::string("line settings refused: ") + SystemErrorText(errno);
        return false;
    }
    int raise = TIOCM_DTR | TIOCM_RTS;
    // A device without modem lines still counts as configured.
    if (::ioctl(fd_, TIOCMBIS, &raise) != 0 && !NoModemLines(errno)) {
        error = std::string("DTR and RTS refused: ") + SystemErrorText(errno);
        return false;
    }
    return true;
}

long CTermiosLine::Pending() {
    int waiting = 0;
    // The number of received bytes waiting to be read, or -1 when the ioctl fails.
    return ::ioctl(fd_, FIONREAD, &waiting) == 0 ? waiting : -1;
}

long CTermiosLine::Read(char* buffer, size_t maximum) {
    const ssize_t got = ::read(fd_, buffer, maximum);
    if (got >= 0) return got;
    // "Nothing now" (EAGAIN, EINTR) is reported as 0, the same as an empty non-blocking read; only
    // other errors give -1.
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

long CTermiosLine::Write(const char* data, size_t size) {
    const ssize_t put = ::write(fd_, data, size);
    if (put >= 0) return put;
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

long CTermiosLine::OutputQueued() {
    int queued = 0;
    // The bytes still queued for sending, or -1 when the ioctl fails.
    return ::ioctl(fd_, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

void CTermiosLine::DiscardInput() { ::tcflush(fd_, TCIFLUSH); }

bool CTermiosLine::SetDtr(bool on) {
    int dtr = TIOCM_DTR;
    // TIOCMBIS raises the line and TIOCMBIC drops it; only the DTR bit is touched.
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &dtr) == 0;
}

bool CTermiosLine::ReadModemLines(ModemLines& lines) {
    int status = 0;
    // On a device without modem lines this fails and leaves lines unchanged.
    if (::ioctl(fd_, TIOCMGET, &status) != 0) return false;
    lines.cts = (status & TIOCM_CTS) != 0;
    lines.dsr = (status & TIOCM_DSR) != 0;
    lines.carrier = (status & TIOCM_CAR) != 0;
    return true;
}

}  // namespace halvex
