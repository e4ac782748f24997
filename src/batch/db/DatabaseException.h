#pragma once

#include <string>

#include "base/Exception.h"

namespace halvex {

// An error of the SQLite connection: SQLite's own message for the handle, or one of the
// layer's fixed texts. Raised by mvSqliteConnection and the recordset internals; never
// leaves the access layer (mvCDatabase and mvCRecordset turn it into mvCDBException).
class mvDatabaseException : public mvException {
public:
    explicit mvDatabaseException(const std::string& message) : mvException(message) {}
};

}  // namespace halvex
