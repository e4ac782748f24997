/*
 * Binds the VERSION table's three columns to the recordset members by field exchange and names the
 * terminal database as its default connection.
 */
#include "batch/DTBatchVersionSet.h"

#include "batch/TerminalDatabase.h"

namespace halvex {

// Three, to match the three RFX calls in DoFieldExchange.
CDTBatchVersionSet::CDTBatchVersionSet(mvCDatabase& database) : mvCRecordset(database) { m_nFields = 3; }

std::string CDTBatchVersionSet::GetDefaultConnect() const { return TerminalDatabasePath(); }

void CDTBatchVersionSet::DoFieldExchange() {
    RFX_Long("[Id]", m_Id);
    RFX_Text("[Name]", m_Name);
    RFX_Text("[Release]", m_Release);
}

}  // namespace halvex
