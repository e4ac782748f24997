#pragma once

#include <cstdio>
#include <string>

namespace halvex {

struct CSettings;

// The operator's answer to a settlement in doubt (`--settlement accepted|rejected`), once
// the processor has said what became of the upload. Works on the terminal database while
// the server is stopped: it takes the server's instance name for as long as it runs, so
// it is refused while a server (interactive or service) runs and no server can start
// meanwhile. "accepted" closes exactly the items of the upload as settled, with the
// control number when one arrived; "rejected" leaves them open for the next close. Both
// are logged. Returns the exit status (0 done, 2 refused or nothing in doubt).
int ResolveSettlement(const std::string& outcome, const CSettings& settings, std::FILE* out, std::FILE* err);

}  // namespace halvex
