#pragma once

#include <cstdio>

namespace halvex {

// halvex-server --check: looks at halvex.conf, the stored merchant parameters, the
// critical stop file, the key container and the terminal database of the working
// directory without starting anything and without creating what is missing, prints one
// line per item to `out`, and returns the exit status: 0 when the server may start, 2
// when it would refuse or fail. For operators and the service's start check. Main thread.
int CheckInstallation(std::FILE* out);

}  // namespace halvex
