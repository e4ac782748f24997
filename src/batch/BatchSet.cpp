/*
 * Binds the BATCH table's columns to CBatchSet's members by field exchange, one call per column,
 * and gives a new set's three date members a single wall-clock reading at construction so that
 * they start with the same moment. The record set base uses m_nFields and GetDefaultSQL together
 * with these bindings when it opens, reads and writes rows.
 */
#include "batch/BatchSet.h"

#include "platform/Clock.h"

namespace halvex {

CBatchSet::CBatchSet(mvCDatabase& database) : mvCRecordset(database) {
    // This must equal the number of RFX calls in DoFieldExchange (44). A new column needs a
    // member, a call and a higher count together.
    m_nFields = 44;
    // The clock is read once, so PostDate, PostTime and TransDateTime all hold the same instant
    // until a caller changes them.
    const std::time_t now = SystemClock().WallTime();
    m_PostDate = now;
    m_PostTime = now;
    m_TransDateTime = now;
}

// Each call pairs a bracketed column name with its member. Id uses Long, the three flags use Byte,
// the three time_t members use Date, and every other column is bound as text, amounts included.
void CBatchSet::DoFieldExchange() {
    RFX_Text("[Account]", m_Account);
    RFX_Text("[AccountSource]", m_AccountSource);
    RFX_Text("[Address]", m_Address);
    RFX_Text("[Arrival]", m_Arrival);
    RFX_Text("[AuthAmount]", m_AuthAmount);
    RFX_Text("[AuthCode]", m_AuthCode);
    RFX_Text("[AVSResult]", m_AVSResult);
    RFX_Text("[BatchNo]", m_BatchNo);
    RFX_Text("[CardType]", m_CardType);
    RFX_Text("[CashBackAmount]", m_CashBackAmount);
    RFX_Text("[CheckData]", m_CheckData);
    RFX_Text("[ClientAddress]", m_ClientAddress);
    RFX_Text("[CustomerCode]", m_CustomerCode);
    RFX_Text("[CVVResult]", m_CVVResult);
    RFX_Text("[Departure]", m_Departure);
    RFX_Text("[Expiration]", m_Expiration);
    RFX_Text("[FreeText]", m_FreeText);
    RFX_Text("[GratuityAmount]", m_GratuityAmount);
    RFX_Long("[Id]", m_Id);
    RFX_Text("[InvoiceNo]", m_InvoiceNo);
    RFX_Byte("[Is250]", m_Is250);
    RFX_Byte("[IsHeld]", m_IsHeld);
    RFX_Byte("[IsOpen]", m_IsOpen);
    RFX_Text("[Memo]", m_Memo);
    RFX_Text("[NetDate]", m_NetDate);
    RFX_Text("[NetTime]", m_NetTime);
    RFX_Text("[OperatorId]", m_OperatorId);
    RFX_Date("[PostDate]", m_PostDate);
    RFX_Date("[PostTime]", m_PostTime);
    RFX_Text("[PS2000Data]", m_PS2000Data);
    RFX_Text("[PurchaseAmount]", m_PurchaseAmount);
    RFX_Text("[Reference]", m_Reference);
    RFX_Text("[Response]", m_Response);
    RFX_Text("[Sequence]", m_Sequence);
    RFX_Text("[SettleData]", m_SettleData);
    RFX_Text("[Status]", m_Status);
    RFX_Text("[TaxAmount]", m_TaxAmount);
    RFX_Text("[TraceData]", m_TraceData);
    RFX_Text("[TranAmount]", m_TranAmount);
    RFX_Text("[TranCode]", m_TranCode);
    RFX_Date("[TransDateTime]", m_TransDateTime);
    RFX_Text("[ZipCode]", m_ZipCode);
    RFX_Text("[eAccount]", m_eAccount);
    RFX_Text("[eExpiration]", m_eExpiration);
}

}  // namespace halvex
