#pragma once

namespace halvex {

// The control characters that frame the client protocol's texts: frames (FS, STX, ETX),
// key and nonce blocks (DC1 ... DC2) and challenge or proof values (RS ... US).
constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kDc1 = '\x11';
constexpr char kDc2 = '\x12';
constexpr char kFs = '\x1C';
constexpr char kRs = '\x1E';
constexpr char kUs = '\x1F';

}  // namespace halvex
