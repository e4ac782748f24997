/*
 * Builds outgoing Telnet byte sequences and parses incoming ones. Escape, Negotiation and
 * Subnegotiation compose strings to send. CTelnetParser::Feed is a byte-at-a-time state machine
 * whose state_, verb_, sub_ and subTooLong_ persist across calls, so data bytes and commands are
 * separated correctly however the stream is cut.
 */
#include "platform/TelnetCodes.h"

namespace halvex {

namespace telnet {

std::string Escape(std::string_view data) {
    std::string escaped;
    escaped.reserve(data.size());
    for (char c : data) {
        escaped += c;
        // A literal 255 is sent twice, e.g. "a\xFFb" becomes "a\xFF\xFFb".
        if (static_cast<uint8_t>(c) == kIac) escaped += c;
    }
    return escaped;
}

std::string Negotiation(uint8_t verb, uint8_t option) {
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string Subnegotiation(uint8_t option, uint8_t code, std::string_view value) {
    // Only the value is escaped; option and code go out as single bytes.
    std::string text{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option),
                     static_cast<char>(code)};
    text += Escape(value);
    text += static_cast<char>(kIac);
    text += static_cast<char>(kSe);
    return text;
}

}  // namespace telnet

void CTelnetParser::Feed(std::string_view bytes, std::string& data, std::vector<telnet::Command>& commands) {
    using namespace telnet;
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        switch (state_) {
            case State::Data:
                if (b == kIac)
                    state_ = State::Iac;
                else
                    data += c;
                break;
            case State::Iac:
                // IAC IAC stands for one data byte of value 255.
                if (b == kIac) {
                    data += c;
                    state_ = State::Data;
                } else if (b == kSb) {
                    state_ = State::SubOption;
                } else if (b >= kWill) {
                    verb_ = b;
                    state_ = State::Option;
                } else {
                    state_ = State::Data;  // NOP, GA, a stray SE ...
                }
                break;
            case State::Option:
                // A negotiation carries no data.
                commands.push_back(Command{verb_, b, {}});
                state_ = State::Data;
                break;
            case State::SubOption:
                // The first byte after SB is the option; every later byte, including a command
                // code, goes into data.
                sub_ = Command{kSb, b, {}};
                subTooLong_ = false;
                state_ = State::Sub;
                break;
            case State::Sub:
                if (b == kIac) {
                    state_ = State::SubIac;
                } else if (sub_.data.size() < kMaxSubnegotiation) {
                    sub_.data += c;
                } else {
                    subTooLong_ = true;
                }
                break;
            case State::SubIac:
                // A doubled IAC inside a subnegotiation is one 255 data byte, under the same
                // length limit.
                if (b == kIac) {
                    if (sub_.data.size() < kMaxSubnegotiation)
                        sub_.data += c;
                    else
                        subTooLong_ = true;
                    state_ = State::Sub;
                } else {
                    // SE ends it; anything else is a broken subnegotiation, ended here too.
                    if (b == kSe && !subTooLong_) commands.push_back(std::move(sub_));
                    // Reassigned so the next subnegotiation starts empty whether or not this one
                    // was moved out.
                    sub_ = Command{};
                    state_ = State::Data;
                }
                break;
        }
    }
}

}  // namespace halvex
