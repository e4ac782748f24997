// Stores and updates full BATCH rows through CBatchSet, beside raw SQLite doing the same
// work with one prepared statement, on the same kind of file (WAL, full syncs). Each
// benchmark starts on a fresh terminal database in its own temporary directory. The
// "NoSync" runs turn the per-commit fsync off on both sides to show the layer's CPU cost.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/BatchSet.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/Database.h"
#include "batch/db/DbRow.h"

namespace halvex {
namespace {

// A fresh temporary working directory holding a new terminal database.
class BenchDatabase {
public:
    // Moves the process into a fresh directory made by mkdtemp, then creates the terminal database
    // there; any failure throws before the benchmark starts.
    BenchDatabase() : previous_(std::filesystem::current_path()) {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to sit in a writable
        // buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "halvex-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        // The working directory belongs to the whole process, so two of these must never be alive
        // at once.
        std::filesystem::current_path(dir_);
        std::string error;
        if (!CreateTerminalDatabase(path_, error)) throw std::runtime_error(error);
    }
    // Restores the old working directory first, so the directory being removed is not the current
    // one.
    ~BenchDatabase() {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    const std::string& Path() const { return path_; }

private:
    // Where to return to on destruction, and the directory to delete.
    std::filesystem::path previous_;
    std::filesystem::path dir_;
    std::string path_;
};

// The values of one stored sale, in the recordset's column order (Id left to SQLite).
struct Row {
    const char* column;
    const char* value;
};
// Order is load-bearing: Dates and FillBatchSet read values by position (26, 27, 39, 22 onward, 28
// onward, 40 to 42), and RawInsert binds them in this order.
const Row kRow[] = {
    {"Account", "XXXXXXXXXXXX1111"},
    {"AccountSource", "M"},
    {"Address", "12 High Street"},
    {"Arrival", "0101"},
    {"AuthAmount", "25.00"},
    {"AuthCode", "123456"},
    {"AVSResult", "Y"},
    {"BatchNo", "001"},
    {"CardType", "VISA"},
    {"CashBackAmount", "0.00"},
    {"CheckData", "CHK"},
    {"ClientAddress", "127.0.0.1:50000"},
    {"CustomerCode", "CUST01"},
    {"CVVResult", "M"},
    {"Departure", "0102"},
    {"Expiration", "XXXX"},
    {"FreeText", "1767225600"},
    {"GratuityAmount", "2.50"},
    {"InvoiceNo", "INV0001"},
    {"Is250", "0"},
    {"IsHeld", "0"},
    {"IsOpen", "1"},
    {"Memo", "Lunch"},
    {"NetDate", "010226"},
    {"NetTime", "120000"},
    {"OperatorId", "OP1"},
    {"PostDate", "2026-01-02 00:00:00"},
    {"PostTime", "2026-01-02 12:00:00"},
    {"PS2000Data", "A123456789012345678901"},
    {"PurchaseAmount", "22.50"},
    {"Reference", "REF0001"},
    {"Response", "APPROVED 123456"},
    {"Sequence", "00001"},
    {"SettleData", "10                  "},
    {"Status", "A"},
    {"TaxAmount", "1.00"},
    {"TraceData", "TRACE"},
    {"TranAmount", "25.00"},
    {"TranCode", "Sale"},
    {"TransDateTime", "2026-01-02 12:00:00"},
    {"ZipCode", "12345"},
    {"eAccount", "ENCRYPTEDACCOUNTTEXT0123456789"},
    {"eExpiration", "ENCRYPTEDEXPIRY"},
};

// The row's dates as time values, read once.
struct Dates {
    // Parsed once, outside the timed loop, so date parsing is never part of a measured iteration.
    std::time_t post = 0, postTime = 0, trans = 0;
    Dates() {
        ParseDbDateTime(kRow[26].value, post);
        ParseDbDateTime(kRow[27].value, postTime);
        ParseDbDateTime(kRow[39].value, trans);
    }
};

// Copies every kRow value into the matching member of the set, so the layer stores the same 43
// values that the raw insert binds.
void FillBatchSet(CBatchSet& set, const Dates& dates) {
    std::string* texts[] = {&set.m_Account,      &set.m_AccountSource,  &set.m_Address,   &set.m_Arrival,
                            &set.m_AuthAmount,   &set.m_AuthCode,       &set.m_AVSResult, &set.m_BatchNo,
                            &set.m_CardType,     &set.m_CashBackAmount, &set.m_CheckData, &set.m_ClientAddress,
                            &set.m_CustomerCode, &set.m_CVVResult,      &set.m_Departure, &set.m_Expiration,
                            &set.m_FreeText,     &set.m_GratuityAmount, &set.m_InvoiceNo};
    // Positions 0 to 18, Account through InvoiceNo.
    for (size_t i = 0; i < std::size(texts); ++i) *texts[i] = kRow[i].value;
    // Positions 19 to 21 are integer columns, set directly rather than from their text.
    set.m_Is250 = 0;
    set.m_IsHeld = 0;
    set.m_IsOpen = 1;
    std::string* more[] = {&set.m_Memo, &set.m_NetDate, &set.m_NetTime, &set.m_OperatorId};
    // Positions 22 to 25, Memo through OperatorId.
    for (size_t i = 0; i < std::size(more); ++i) *more[i] = kRow[22 + i].value;
    // Positions 26 and 27 go in as time values parsed by Dates.
    set.m_PostDate = dates.post;
    set.m_PostTime = dates.postTime;
    std::string* rest[] = {&set.m_PS2000Data, &set.m_PurchaseAmount, &set.m_Reference, &set.m_Response,
                           &set.m_Sequence,   &set.m_SettleData,     &set.m_Status,    &set.m_TaxAmount,
                           &set.m_TraceData,  &set.m_TranAmount,     &set.m_TranCode};
    // Positions 28 to 38, PS2000Data through TranCode.
    for (size_t i = 0; i < std::size(rest); ++i) *rest[i] = kRow[28 + i].value;
    set.m_TransDateTime = dates.trans;
    set.m_ZipCode = kRow[40].value;
    set.m_eAccount = kRow[41].value;
    set.m_eExpiration = kRow[42].value;
}

// A raw connection set up as the layer sets up its own.
sqlite3* OpenRaw(const std::string& path, bool sync) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        throw std::runtime_error("open failed");
    }
    // Waits up to 5000 ms for a lock instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    // The result is not checked; the only difference between the two modes is synchronous FULL
    // versus OFF.
    sqlite3_exec(
        db,
        sync ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;" : "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;",
        nullptr, nullptr, nullptr);
    return db;
}

// Throws with SQLite's message on failure; the caller owns the statement and must finalize it.
sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return statement;
}

// Only for statements that return no rows. The reset lets the same statement run again, and it
// keeps its bound values.
void Step(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(statement);
}

// With sync on, the layer keeps the settings it opens with; only the NoSync runs override them.
void OpenLayer(mvCDatabase& db, const std::string& path, bool sync) {
    db.Open(path);
    if (!sync) db.ExecuteSQL("PRAGMA synchronous=OFF", true);
}

// Raw inserts; with `selectFirst` each insert is preceded by the empty select the storing
// pass opens, so that both sides run the same statements.
void RawInsert(benchmark::State& state, bool sync, bool selectFirst) {
    // The column and placeholder lists follow kRow, for example "Account,AccountSource,..." and
    // "?,?,...", 43 of each.
    BenchDatabase file;
    sqlite3* db = OpenRaw(file.Path(), sync);
    std::string columns, marks;
    for (const Row& row : kRow) {
        columns += std::string(columns.empty() ? "" : ",") + row.column;
        marks += marks.empty() ? "?" : ",?";
    }
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO BATCH (" + columns + ") VALUES (" + marks + ")");
    // Same filter as the layer's empty set; its rows are never read.
    sqlite3_stmt* select = Prepare(db, "SELECT Id," + columns + " FROM BATCH WHERE Id = 0");
    for (auto _ : state) {
        if (selectFirst) {
            sqlite3_step(select);
            sqlite3_reset(select);
        }
        for (size_t i = 0; i < std::size(kRow); ++i) {
            // SQLITE_STATIC is enough because the values are string literals; parameters count
            // from 1.
            sqlite3_bind_text(insert, static_cast<int>(i + 1), kRow[i].value, -1, SQLITE_STATIC);
        }
        // No explicit transaction, so each insert commits on its own and, with full sync, pays its
        // own fsync.
        Step(db, insert);
    }
    sqlite3_finalize(select);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

// A new set each iteration, so opening and closing it count in the measured cost, as they do in
// the storing pass.
void BatchSetInsert(benchmark::State& state, bool sync) {
    BenchDatabase file;
    mvCDatabase db;
    OpenLayer(db, file.Path(), sync);
    const Dates dates;
    for (auto _ : state) {
        // As the storing pass does it: an empty set, AddNew, every column, Update.
        CBatchSet set(db);
        set.m_strFilter = "Id = 0";
        set.Open();
        set.AddNew();
        FillBatchSet(set, dates);
        if (!set.Update()) state.SkipWithError("row not stored");
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr int kStoredRows = 1000;

// Seeds kStoredRows short rows in one transaction with sync off, so setup stays quick, and returns
// their rowids for the keyed updates.
std::vector<int64_t> StoreRows(const std::string& path) {
    sqlite3* db = OpenRaw(path, false);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO BATCH (Account, Status) VALUES ('XXXXXXXXXXXX1111', 'A')");
    std::vector<int64_t> ids;
    for (int i = 0; i < kStoredRows; ++i) {
        Step(db, insert);
        ids.push_back(sqlite3_last_insert_rowid(db));
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ids;
}

void RawKeyedUpdate(benchmark::State& state, bool sync) {
    BenchDatabase file;
    const std::vector<int64_t> ids = StoreRows(file.Path());
    sqlite3* db = OpenRaw(file.Path(), sync);
    sqlite3_stmt* select = Prepare(db, "SELECT * FROM BATCH WHERE Id = ?");
    sqlite3_stmt* update = Prepare(db, "UPDATE BATCH SET Status = ?, PostTime = ? WHERE Id = ?");
    // Same seed and same pick as the layer side, so both visit ids in the same order.
    std::mt19937 random(7);
    bool voided = false;
    for (auto _ : state) {
        const int64_t id = ids[random() % ids.size()];
        // The select's row is only stepped to and discarded; it stands in for the read the layer
        // makes before an edit.
        sqlite3_bind_int64(select, 1, id);  // read the row as the layer does, then change it
        if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("row missing");
        sqlite3_reset(select);
        // Alternating V and A makes every update actually change Status.
        voided = !voided;
        sqlite3_bind_text(update, 1, voided ? "V" : "A", -1, SQLITE_STATIC);
        sqlite3_bind_text(update, 2, "2026-01-02 12:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_int64(update, 3, id);
        Step(db, update);
    }
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

void BatchSetKeyedUpdate(benchmark::State& state, bool sync) {
    // Kept as strings so the loop assigns without building a new one each time.
    const std::string kVoided = "V";
    const std::string kActive = "A";
    BenchDatabase file;
    const std::vector<int64_t> ids = StoreRows(file.Path());
    mvCDatabase db;
    OpenLayer(db, file.Path(), sync);
    std::mt19937 random(7);
    bool voided = false;
    for (auto _ : state) {
        CBatchSet set(db);
        set.m_strFilter = "Id = ?";
        set.m_filterParams = {ids[random() % ids.size()]};
        set.Open();
        set.Edit();
        voided = !voided;
        set.m_Status = voided ? kVoided : kActive;
        // Changes PostTime as well, so the layer writes the same two columns as the raw update.
        set.m_PostTime += 1;
        if (!set.Update()) state.SkipWithError("row not updated");
        set.Close();
    }
    state.SetItemsProcessed(state.iterations());
}

// Real time in microseconds, because with full sync most of an iteration is spent waiting on the
// disk, which CPU time leaves out.
#define HALVEX_BATCH_BENCH(function, ...) \
    BENCHMARK_CAPTURE(function, __VA_ARGS__)->Unit(benchmark::kMicrosecond)->UseRealTime()

// Full-sync runs: the per-commit cost as deployed.
HALVEX_BATCH_BENCH(RawInsert, FullSync, true, false);
HALVEX_BATCH_BENCH(RawInsert, FullSyncAfterSelect, true, true);
HALVEX_BATCH_BENCH(BatchSetInsert, FullSync, true);
HALVEX_BATCH_BENCH(RawKeyedUpdate, FullSync, true);
HALVEX_BATCH_BENCH(BatchSetKeyedUpdate, FullSync, true);
// The same benchmarks with fsync off, leaving mostly the CPU cost of each side.
HALVEX_BATCH_BENCH(RawInsert, NoSync, false, false);
HALVEX_BATCH_BENCH(RawInsert, NoSyncAfterSelect, false, true);
HALVEX_BATCH_BENCH(BatchSetInsert, NoSync, false);
HALVEX_BATCH_BENCH(RawKeyedUpdate, NoSync, false);
HALVEX_BATCH_BENCH(BatchSetKeyedUpdate, NoSync, false);

}  // namespace
}  // namespace halvex
