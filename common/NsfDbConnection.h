// NsfDbConnection - owns one open Domino database.
//
// The constructor opens the database by its path (a bare file name lies in the server's data directory) or adopts a
// handle opened elsewhere. Close() closes it and throws DbConnectionError when the API refuses; the destructor closes
// a database that is still open and never throws, so code that must know about a close failure calls Close().
// A closed connection answers GetHandle() with "Database-connection is closed.".
#pragma once

#include "domino/types.h"

#include "common/ErrorBase.h"

class NsfDbConnection {
public:
    RV_ERROR_CLASS(DbConnectionError);

    explicit NsfDbConnection(const char *path);
    explicit NsfDbConnection(DBHANDLE handle);
    NsfDbConnection(const NsfDbConnection &) = delete;
    NsfDbConnection &operator=(const NsfDbConnection &) = delete;
    ~NsfDbConnection() noexcept;

    // The handle of the open database; throws DbConnectionError on a closed connection.
    const DBHANDLE &GetHandle() const;
    // The same, for routines that take the handle by reference.
    const DBHANDLE &CheckOpen() const;
    // Closes an open database; a closed connection or a zero handle is left alone.
    void Close();

private:
    DBHANDLE handle_ = NULLHANDLE;
    bool open_ = false;
};
