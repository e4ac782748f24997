/*
 * Defines the terminal database: the create script with every table, the upgrade script, the file
 * path, a compatibility check on the DB_STAMP release and a check for rows written by the field
 * cipher. The scripts go to CreateScriptedDatabase together with the base name, and the same base
 * name feeds TerminalDatabasePath, so creation and later connections name one file. The create
 * script writes DB_STAMP as "2.00", the lowest release IsTerminalDatabaseCompatible accepts.
 */
#include "batch/TerminalDatabase.h"

#include <algorithm>
#include <vector>

#include "base/Ascii.h"
#include "batch/DTBatchVersionSet.h"
#include "batch/db/Database.h"
#include "batch/db/DbRow.h"
#include "batch/db/ScriptedDatabase.h"
#include "batch/db/SqlDialect.h"

namespace halvex {

// Shared by TerminalDatabasePath and CreateTerminalDatabase so both name the same file.
const char* const kTerminalDatabaseBaseName = "Zavedoraz Arar";

namespace {

// Every statement can run again on an existing file: tables and indexes only when
// missing, version rows replaced by key.
const char* const kCreateScript = R"sql(
CREATE TABLE IF NOT EXISTS BATCH (
    Id INTEGER PRIMARY KEY NOT NULL,
    IsOpen tinyint NOT NULL DEFAULT 1,
    IsHeld tinyint NOT NULL DEFAULT 0,
    Is250 tinyint NOT NULL DEFAULT 0,
    BatchNo varchar (50) NULL,
    Sequence varchar (50) NULL,
    Status varchar (50) NULL DEFAULT 'A',
    TranCode varchar (50) NULL,
    CardType varchar (50) NULL,
    Account varchar (50) NULL,
    Expiration varchar (50) NULL,
    AccountSource varchar (50) NULL,
    TranAmount money NULL,
    PurchaseAmount money NULL,
    GratuityAmount money NULL,
    CashBackAmount money NULL,
    AuthAmount money NULL,
    TaxAmount money NULL,
    OperatorId varchar (50) NULL,
    AuthCode varchar (50) NULL,
    Reference varchar (50) NULL,
    CustomerCode varchar (50) NULL,
    Arrival varchar (50) NULL,
    Departure varchar (50) NULL,
    ZipCode varchar (50) NULL,
    Address varchar (50) NULL,
    Memo varchar (50) NULL,
    Response varchar (255) NULL,
    TransDateTime datetime NULL,
    PostDate datetime NULL,
    PostTime datetime NULL,
    NetDate varchar (50) NULL,
    NetTime varchar (50) NULL,
    ClientAddress varchar (50) NULL,
    FreeText varchar (50) NULL,
    CheckData varchar (50) NULL,
    SettleData varchar (50) NULL,
    AVSResult varchar (10) NULL,
    CVVResult varchar (10) NULL,
    PS2000Data varchar (250) NULL,
    TraceData varchar (50) NULL,
    InvoiceNo varchar (50) NULL,
    eAccount varchar (50) NOT NULL DEFAULT 'XXXX',
    eExpiration varchar (50) NULL,
    RecordNo varchar (256) NULL,
    AcqRefData varchar (200) NULL,
    ProcessData varchar (999) NULL,
    ProcTransactionID varchar (50) NULL,
    PayAPIId varchar (50) NULL
);
CREATE INDEX IF NOT EXISTS idx_TransDateTime ON BATCH (TransDateTime);
CREATE INDEX IF NOT EXISTS idx_IsOpen ON BATCH (IsOpen);
CREATE TABLE IF NOT EXISTS VERSION (
    Id INTEGER PRIMARY KEY NOT NULL,
    Name VARCHAR (50),
    Release VARCHAR (20)
);
CREATE TABLE IF NOT EXISTS STORE_AND_FORWARD (
    Id INTEGER PRIMARY KEY NOT NULL,
    DateCreated DATETIME NOT NULL,
    DateUpdated DATETIME,
    Status integer NOT NULL,
    Request VARCHAR (6000) NOT NULL,
    Response VARCHAR(6000),
    ParentId integer
);
CREATE TABLE IF NOT EXISTS STORE_AND_FORWARD_DETAIL (
    Id INTEGER REFERENCES STORE_AND_FORWARD (Id) UNIQUE,
    CardType varchar (50),
    TranCode varchar (50),
    Account varchar (50) NOT NULL,
    Expiration varchar (50),
    PurchaseAmount money,
    GratuityAmount money,
    CashBackAmount money,
    AuthAmount money,
    AuthCode varchar (50),
    Reference varchar (50),
    OperatorId varchar (50),
    InvoiceNo varchar (50)
);
CREATE TABLE IF NOT EXISTS DECLINE (
    Id INTEGER PRIMARY KEY NOT NULL,
    IsSAF varchar (50) NOT NULL DEFAULT 'No',
    Status varchar (50) NULL,
    TranCode varchar (50) NULL,
    CardType varchar (50) NULL,
    Account varchar (50) NULL,
    AccountSource varchar (50) NULL,
    PurchaseAmount money,
    GratuityAmount money,
    CashBackAmount money,
    OperatorId varchar (50) NULL,
    Reference varchar (50) NULL,
    InvoiceNo varchar (50) NULL,
    NetDate varchar (50) NULL,
    NetTime varchar (50) NULL,
    TextResponse varchar (200)
);
CREATE TABLE IF NOT EXISTS SETTLEMENT (
    Id INTEGER PRIMARY KEY NOT NULL,
    BatchNo varchar (10) NOT NULL,
    ItemCount integer NOT NULL,
    NetCents integer NOT NULL,
    UploadedAt datetime NOT NULL,
    State varchar (20) NOT NULL,
    Reason varchar (255) NULL,
    ControlNo varchar (50) NULL,
    ResolvedAt datetime NULL
);
CREATE TABLE IF NOT EXISTS SETTLEMENT_ITEM (
    SettlementId INTEGER NOT NULL REFERENCES SETTLEMENT (Id),
    BatchId INTEGER NOT NULL,
    PRIMARY KEY (SettlementId, BatchId)
);
INSERT OR REPLACE INTO VERSION (Id,Name,Release ) VALUES (1,'DB_STAMP','2.00');
INSERT OR REPLACE INTO VERSION (Id,Name,Release ) VALUES (2,'Halvex ML/XML Version VT','4.00');
INSERT OR REPLACE INTO VERSION (Id,Name,Release ) VALUES (3,'KEVO Administrator Version','4.00');
INSERT OR REPLACE INTO VERSION (Id,Name,Release ) VALUES (4,'TERMINAL DATABASE','4.00');
)sql";

// Only the row with Id 4 changes. The DB_STAMP row (Id 1) keeps its release, so this script leaves
// the compatibility check unaffected.
const char* const kUpgradeScript = R"sql(
INSERT OR REPLACE INTO VERSION (Id,Name,Release ) VALUES (4,'TERMINAL DATABASE','5.00');
)sql";

// Compared with StampHundredths, so a file stamped "2.00" or higher is compatible.
constexpr int64_t kLowestCompatibleStamp = 200;  // "2.00"

// The DB_STAMP release in hundredths: "2.00" and "2.0" are 200. The stamp has always
// been compared as hundredths, so a text without a point counts as hundredths ("2" is 2),
// and anything that does not start with a digit or a point is 0 (too old).
int64_t StampHundredths(const std::string& release) {
    // Examples: "2.00" gives "2" plus "00", so 200; "2.5" gives "2" plus "50", so 250; "10.1"
    // gives "1010"; "2" has no point and gives 2.
    const size_t point = release.find('.');
    std::string digits = release.substr(0, point);
    if (point != std::string::npos) digits += (release.substr(point + 1, 2) + "00").substr(0, 2);
    int64_t value = 0;
    for (char c : digits) {
        // Reading stops at the first non-digit. It also stops once the value passes 200000, so a
        // long run of digits cannot overflow and still compares as compatible.
        if (!IsDigit(c) || value > kLowestCompatibleStamp * 1000) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Any row with a field the field cipher wrote (a stored reversal is encrypted whole).
// Tables the file does not have yet hold none.
struct EncryptedFieldQuery {
    const char* table;
    const char* query;
};
// NULL and empty columns do not count, but a BATCH row whose eAccount keeps the column default
// 'XXXX' matches. Any STORE_AND_FORWARD row matches, since a stored reversal is sealed whole.
constexpr EncryptedFieldQuery kEncryptedFieldQueries[] = {
    {"BATCH", "SELECT 1 FROM BATCH WHERE COALESCE(eAccount, '') <> '' OR COALESCE(eExpiration, '') <> '' LIMIT 1"},
    {"STORE_AND_FORWARD", "SELECT 1 FROM STORE_AND_FORWARD LIMIT 1"},
};

}  // namespace

const std::string& TerminalCreateScript() {
    // A function-local static is built once on the first call with thread-safe initialisation, and
    // the returned reference stays valid.
    static const std::string script = kCreateScript;
    return script;
}

const std::string& TerminalUpgradeScript() {
    static const std::string script = kUpgradeScript;
    return script;
}

std::string TerminalDatabasePath() { return TerminalDatabaseFilePath(kTerminalDatabaseBaseName, true); }

bool CreateTerminalDatabase(std::string& path, std::string& error) {
    return CreateScriptedDatabase(path, error, TerminalCreateScript(), TerminalUpgradeScript(),
                                  kTerminalDatabaseBaseName, true);
}

bool IsTerminalDatabaseCompatible(mvCDatabase& database) {
    CDTBatchVersionSet version(database);
    // The stamp name is bound to the "?" in the filter as a parameter.
    version.m_strFilter = "Name = ?";
    version.m_filterParams = {std::string("DB_STAMP")};
    if (!version.Open()) return false;
    // A VERSION query that cannot be opened, a missing DB_STAMP row or a release below 200 each
    // make the file incompatible.
    const bool compatible = !version.IsEOF() && StampHundredths(version.m_Release) >= kLowestCompatibleStamp;
    version.Close();
    return compatible;
}

bool HoldsEncryptedFields(mvCDatabase& database) {
    // Tables are listed first so that no query runs against a table the file lacks; the name match
    // ignores case.
    const std::vector<std::string> tables = database.ListTables();
    for (const auto& [table, query] : kEncryptedFieldQueries) {
        const auto named = [table = table](const std::string& name) { return EqualsNoCase(name, table); };
        if (std::none_of(tables.begin(), tables.end(), named)) continue;
        database.ExecuteSQL(query, true);
        mvDbRow row;
        const bool found = database.Fetch(row);
        // Reset releases the statement before the next query or the return.
        database.Reset();
        // Stops at the first table with a matching row.
        if (found) return true;
    }
    return false;
}

}  // namespace halvex
