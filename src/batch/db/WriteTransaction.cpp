#include "batch/db/WriteTransaction.h"

#include "batch/db/DBException.h"
#include "batch/db/Database.h"

namespace halvex {

CWriteTransaction::CWriteTransaction(mvCDatabase& database) : database_(database) {
    database_.ExecuteSQL("BEGIN IMMEDIATE");
}

CWriteTransaction::~CWriteTransaction() {
    if (!open_) return;
    try {
        database_.ExecuteSQL("ROLLBACK");
    } catch (const mvCDBException&) {
        // nothing more can be done; the connection ends the transaction when it closes
    }
}

bool CWriteTransaction::IsOpen() const { return open_ && database_.InTransaction(); }

void CWriteTransaction::Commit() {
    database_.ExecuteSQL("COMMIT");
    open_ = false;
}

}  // namespace halvex
