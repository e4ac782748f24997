#pragma once

#include <cstdint>
#include <string>

#include "batch/db/Recordset.h"

namespace halvex {

// The VERSION table (Id, Name, Release) through field exchange: the DB_STAMP check at
// start-up and the scratch-write health test. Opens the terminal database itself when
// given a database that was never opened. Created on the stack; the database's thread.
class CDTBatchVersionSet : public mvCRecordset {
public:
    explicit CDTBatchVersionSet(mvCDatabase& database);

    int32_t m_Id = 0;
    std::string m_Name;
    std::string m_Release;

protected:
    std::string GetDefaultConnect() const override;
    std::string GetDefaultSQL() const override { return "[VERSION]"; }
    void DoFieldExchange() override;
};

}  // namespace halvex
