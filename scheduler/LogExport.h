// LogExport - stores each log file of the product folder as a log document in the configuration database and
// deletes the older document of the same file.
//
// A server name that cannot be read, a missing or badly named log file, a log document that cannot be made or
// attached to, or a failed search for the older document is thrown as LogExport::LogExportError.
#pragma once

#include "common/ErrorBase.h"

class LogExport {
public:
    RV_ERROR_CLASS(LogExportError);
};
