#pragma once

#include "app/CheckFinding.h"
#include "base/config/Settings.h"

namespace halvex {

// The start checks of --check that look at the system rather than at the stored
// configuration: what the process start and the listeners need of the working directory,
// the files, the ports and the CA file. Each looks without creating or changing anything.
// Main thread.

// The working directory and MOVAREL_LOGS can be written by this user.
CheckFindings CheckDirectories(const CSettings& settings);
// Every file and folder the server replaces or writes belongs to this user.
CheckFindings CheckOwners(const CSettings& settings);
// trusted_ca_file, when set, can be read and holds certificates.
CheckFindings CheckTrustedCaFile(const CSettings& settings);
// client_port and status_port (unless 0) can be listened on.
CheckFindings CheckPorts(const CSettings& settings);
// Warnings: files with secrets open to others; built-in test phrases and keys in use.
CheckFindings CheckSecrets(const CSettings& settings);

}  // namespace halvex
