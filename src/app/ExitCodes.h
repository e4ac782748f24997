#pragma once

namespace halvex::exitcode {

// The exit statuses of halvex-server, after the conventions of sysexits.h where one fits,
// so that a service manager's "status=78/CONFIG" already says what kind of fault ended
// the start. --help lists them; the README's operations section explains each.

constexpr int kDone = 0;
// A bad command line, a command refused (--set-param, --set-lane, --settlement), or
// --check found a fault.
constexpr int kRefused = 2;
// A file the server must read cannot be: the key container, trusted_ca_file, the
// installation number.
constexpr int kNoInput = 66;
// Service discovery failed and the start was given up (service mode).
constexpr int kNoHost = 68;
// The client port cannot be listened on (service mode: nobody could connect).
constexpr int kUnavailable = 69;
// The TLS library could not start.
constexpr int kSoftware = 70;
// The working directory cannot be written.
constexpr int kCannotCreate = 73;
// Another instance of the same name runs: try again once it has ended.
constexpr int kTempFail = 75;
// A command that writes a file was run by another user than the file's owner.
constexpr int kNoPermission = 77;
// halvex.conf cannot be read or holds a bad line.
constexpr int kConfig = 78;

}  // namespace halvex::exitcode
