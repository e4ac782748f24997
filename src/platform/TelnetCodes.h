#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// The Telnet bytes and the Com Port Control Option codes (RFC 854, RFC 2217) that both
// ends of a networked serial line use. Plain constants and helpers; any thread.
namespace telnet {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kOptionBinary = 0;
inline constexpr uint8_t kOptionSuppressGoAhead = 3;
inline constexpr uint8_t kOptionComPort = 44;

// Client-to-server command codes; the server answers with the code + kServerOffset.
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kNotifyModemState = 7;
inline constexpr uint8_t kSetModemStateMask = 11;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;

inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kParityOdd = 2;
inline constexpr uint8_t kParityEven = 3;

inline constexpr uint8_t kControlHardwareFlow = 3;
inline constexpr uint8_t kControlDtrOn = 8;
inline constexpr uint8_t kControlDtrOff = 9;
inline constexpr uint8_t kControlRtsOn = 11;

// Bits of a NOTIFY-MODEMSTATE value.
inline constexpr uint8_t kStateCarrier = 0x80;
inline constexpr uint8_t kStateDsr = 0x20;
inline constexpr uint8_t kStateCts = 0x10;

// One negotiation or subnegotiation taken from the stream.
struct Command {
    uint8_t verb = 0;  // kWill, kWont, kDo, kDont or kSb
    uint8_t option = 0;
    std::string data;  // the subnegotiation's bytes, IAC doubling undone
};

// Data with every IAC doubled.
std::string Escape(std::string_view data);
// IAC verb option.
std::string Negotiation(uint8_t verb, uint8_t option);
// IAC SB option code value IAC SE, with the value's IACs doubled.
std::string Subnegotiation(uint8_t option, uint8_t code, std::string_view value);

}  // namespace telnet

// Splits a Telnet byte stream into data bytes and commands. Keeps its state between
// calls, so a command cut anywhere (IAC alone at the end of a read) is finished by the
// next read. Subnegotiations longer than kMaxSubnegotiation are dropped whole, other
// two-byte commands (NOP, GA ...) are ignored. Owned by one connection; one thread.
class CTelnetParser {
public:
    static constexpr size_t kMaxSubnegotiation = 64;

    // Appends the data bytes of `bytes` to data and its commands to commands.
    void Feed(std::string_view bytes, std::string& data, std::vector<telnet::Command>& commands);

private:
    enum class State { Data, Iac, Option, SubOption, Sub, SubIac };
    State state_ = State::Data;
    uint8_t verb_ = 0;
    telnet::Command sub_;
    bool subTooLong_ = false;
};

}  // namespace halvex
