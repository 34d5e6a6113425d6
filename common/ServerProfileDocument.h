// ServerProfileDocument - loads and updates the server profile note of the configuration database.
//
// Its failures (the note does not open, update or close, an item cannot be read or written, the database fails to
// open or close) are thrown as ServerProfileDocument::ServerProfileDocumentError.
#pragma once

#include "common/ErrorBase.h"

class ServerProfileDocument {
public:
    RV_ERROR_CLASS(ServerProfileDocumentError);
};
