#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvex {

// The installation's settings from halvex.conf ("key = value" lines, '#' comments). Every
// key has a default; the secret phrases and BDK components stay unset unless configured,
// and the crypto service then uses its concealed built-in values. A value type: loaded
// once at start by main and handed down by reference (the server context holds it),
// read-only afterwards (safe from any thread).
struct CSettings {
    int clientPort = 9000;
    int datawirePort = 443;
    std::string trustedCaFile;  // empty: the system store
    std::string datawireHost1 = "vxn.datawire.net";
    std::string datawireHost2 = "vxn1.datawire.net";
    int rsaKeyBits = 2048;
    std::optional<std::string> challengePhraseA;
    std::optional<std::string> challengePhraseC;
    std::optional<std::string> fieldPhraseD;
    std::string fieldVersionText = "HX 5.21 FIELD CIPHER";
    std::optional<std::string> bdkComponent1;  // 32 hex digits
    std::optional<std::string> bdkComponent2;
    std::string instanceName = "QpxCardnetTCPIP";
    std::string serialDeviceFormat = "/dev/ttyS%d";
    bool allowRemoteSerial = false;  // an RFC 2217 serial server on another machine
    int maxHostThreads = 64;  // authorisation threads running at once
    int maxQueuedPerSession = 64;  // queue entries one connection may have at once
    int loginLimit = 512;  // connections in their login at once
    int loginLimitPerAddress = 128;  // the same, from one client address
    int maxRejectedFrames = 20;  // refused frames in a row that close a connection
    int maxKeyFailures = 5;  // undecryptable requests that close a connection
    int maxKeyFailuresPerAddress = 30;  // the same a minute from one address, then barred
    std::string statusAddress = "127.0.0.1";  // status page, metrics and health check
    int statusPort = 9180;  // 0: none
    int logRetentionDays = 90;  // daily log files kept before today; 0: all

    static constexpr const char* kFileName = "halvex.conf";

    // Parses settings text. On a bad line returns false with "<source> line N: <why>".
    static bool Parse(const std::string& text, const std::string& source, CSettings& out, std::string& error);

    // Reads the file; a missing file gives the defaults. False with a message naming the
    // line (or the read failure) otherwise.
    static bool LoadFile(const std::string& path, CSettings& out, std::string& error);

    // Every key the file may hold, in alphabetical order.
    static std::vector<std::string> KeyNames();

    bool operator==(const CSettings&) const = default;

    // The serial device for a COM port number: COM n opens the format filled with n-1.
    std::string SerialDeviceFor(int comPort) const;
    // Whether the device format reaches a serial server on another machine (or on one it
    // cannot tell): dial frames carry card data in clear, so they would cross the network.
    bool SerialLineIsRemote() const;
};

}  // namespace halvex
