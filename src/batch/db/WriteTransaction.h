#pragma once

namespace halvex {

class mvCDatabase;

// One SQLite write transaction on a connection: BEGIN IMMEDIATE when made (the write lock is
// taken at once, so a busy database fails here and not half way through), COMMIT by Commit,
// ROLLBACK when it goes out of scope uncommitted. Every statement between belongs to one disk
// sync. Begin and Commit raise mvCDBException like any statement. Lives on the stack of the
// connection's one thread.
class CWriteTransaction {
public:
    explicit CWriteTransaction(mvCDatabase& database);
    ~CWriteTransaction();
    CWriteTransaction(const CWriteTransaction&) = delete;
    CWriteTransaction& operator=(const CWriteTransaction&) = delete;

    void Commit();
    // False once SQLite ended the transaction on its own after a failed statement: what
    // runs after that would commit statement by statement, outside this transaction.
    bool IsOpen() const;

private:
    mvCDatabase& database_;
    bool open_ = true;
};

}  // namespace halvex
