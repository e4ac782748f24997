#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "batch/db/Recordset.h"

namespace halvex {

// The BATCH table through field exchange: one member per bound column (44), named after
// the column. Amount members hold the money text ("12.00"); the three flags are 0/1;
// the date members are local times. Created on the stack for one piece of work on the
// caller's mvCDatabase; that database's thread only.
class CBatchSet : public mvCRecordset {
public:
    explicit CBatchSet(mvCDatabase& database);

    std::string m_Account;
    std::string m_AccountSource;
    std::string m_Address;
    std::string m_Arrival;
    std::string m_AuthAmount;
    std::string m_AuthCode;
    std::string m_AVSResult;
    std::string m_BatchNo;
    std::string m_CardType;
    std::string m_CashBackAmount;
    std::string m_CheckData;
    std::string m_ClientAddress;
    std::string m_CustomerCode;
    std::string m_CVVResult;
    std::string m_Departure;
    std::string m_Expiration;
    std::string m_FreeText;
    std::string m_GratuityAmount;
    int32_t m_Id = 0;
    std::string m_InvoiceNo;
    uint8_t m_Is250 = 0;
    uint8_t m_IsHeld = 0;
    uint8_t m_IsOpen = 0;
    std::string m_Memo;
    std::string m_NetDate;
    std::string m_NetTime;
    std::string m_OperatorId;
    std::time_t m_PostDate;
    std::time_t m_PostTime;
    std::string m_PS2000Data;
    std::string m_PurchaseAmount;
    std::string m_Reference;
    std::string m_Response;
    std::string m_Sequence;
    std::string m_SettleData;
    std::string m_Status;
    std::string m_TaxAmount;
    std::string m_TraceData;
    std::string m_TranAmount;
    std::string m_TranCode;
    std::time_t m_TransDateTime;
    std::string m_ZipCode;
    std::string m_eAccount;
    std::string m_eExpiration;

protected:
    std::string GetDefaultSQL() const override { return "[Batch]"; }
    void DoFieldExchange() override;
};

}  // namespace halvex
