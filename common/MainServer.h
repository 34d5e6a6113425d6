// MainServer - elects the main server through the MainServer documents of the configuration database.
//
// A search for the documents, the creation of this server's own document or the reading of a found one that fails
// is thrown as MainServer::MainServerError.
#pragma once

#include "common/ErrorBase.h"

class MainServer {
public:
    RV_ERROR_CLASS(MainServerError);
};
