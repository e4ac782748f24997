#pragma once

namespace halvex {

// A descriptor that polls readable once the notices' cancel event (SetNoticeCancel) is
// set, for a presenter that waits for keys itself; -1 when there is none. Any thread.
int NoticeCancelFd();

}  // namespace halvex
