// NsfDbConnection - open, hand out and close one database handle.
#include "common/NsfDbConnection.h"

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/TextEncoding.h"

NsfDbConnection::NsfDbConnection(const char *path) {
    // A null path becomes an empty one, so the API call and the error text both get a valid
    // string.
    const char *givenPath = path != nullptr ? path : "";
    DBHANDLE handle = NULLHANDLE;
    const STATUS status = NSFDbOpen(givenPath, &handle);
    if (status != NOERROR) {
        open_ = false;
        std::wstring widePath;
        NarrowToWide(givenPath, widePath);
        throw DbConnectionError(L"Could not open the database: " + widePath + L": " +
                                DominoApiTools::GetStatusText(status) + L".");
    }
    handle_ = handle;
    open_ = true;
}

NsfDbConnection::NsfDbConnection(DBHANDLE handle) : handle_(handle), open_(true) {}

NsfDbConnection::~NsfDbConnection() noexcept {
    // An adopted null handle counts as open, so the handle is tested as well as the flag.
    if (handle_ != NULLHANDLE && open_) {
        NSFDbClose(handle_); // a failure cannot be reported from here; Close() is the reporting path
        handle_ = NULLHANDLE;
        open_ = false;
    }
}

// The reference is to the member itself: it must not outlive the connection, and it reads
// NULLHANDLE after a successful Close().
const DBHANDLE &NsfDbConnection::GetHandle() const {
    if (!open_)
        throw DbConnectionError(L"Database-connection is closed.");
    return handle_;
}

const DBHANDLE &NsfDbConnection::CheckOpen() const {
    return GetHandle();
}

void NsfDbConnection::Close() {
    if (handle_ == NULLHANDLE || !open_)
        return;
    const STATUS status = NSFDbClose(handle_);
    // A refused close throws before the state changes, so the connection still counts as open and
    // the destructor tries once more.
    if (status != NOERROR) {
        throw DbConnectionError(L"Could not close connection to the database: " +
                                DominoApiTools::GetStatusText(status) + L".");
    }
    open_ = false;
    handle_ = NULLHANDLE;
}
