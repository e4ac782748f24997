#pragma once

#include <string>
#include <string_view>

namespace halvex {

// The text of a request as the "Request ->[%s] from %s" log line shows it.
//
// A decrypted field list keeps its shape: a track shows only '=' and the four account
// digits before its first '='; without a track, an account shows its last four
// characters and the expiry none; a CVV and a PIN block show none (every occurrence of
// each key). A frame that was not decrypted shows its user trace data and mode, and only
// the lengths of its payload and key block, so cipher text and key material never reach
// the log; text without a frame mark shows only its length. The user trace data shows as
// LogSafeText makes it.
std::string MaskDecryptedRequest(std::string_view fieldList);
std::string MaskUndecryptedFrame(std::string_view frame);

}  // namespace halvex
