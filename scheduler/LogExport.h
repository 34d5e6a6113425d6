// LogExport - stores each log file of the product folder as a log document in the configuration database and
// deletes the older document of the same file.
//
// A log document (form "rvLog") carries the file as its attachment and, as text items, the file name, the server's
// name and the program tag and time stamp cut from the file name; an export replaces the document that an earlier
// export of the same file on the same server left, and then, when asked, deletes the file from disk. A file that a
// writer still holds open is exported but never deleted.
// A server name that cannot be read, a missing or badly named log file, a log document that cannot be made or
// attached to, or a failed search for the older document is thrown as LogExport::LogExportError; a refused text item
// (NsfNote::DominoApiError) and a configuration database that cannot be opened or closed for the new document
// (NsfDbConnection::DbConnectionError) pass unchanged. The first failing file ends a run.
#pragma once

#include <string>

#include "domino/types.h"

#include "common/ErrorBase.h"

class LogExport {
public:
    RV_ERROR_CLASS(LogExportError);

    LogExport() = delete;

    // Exports every "*.log" file of the folder (not its sub-folders), in the order the listing gives them.
    static void ExportAll(const std::string &folder, bool removeFiles);
    static void ExportFile(const std::string &path, const std::string &serverName, bool removeFile);
    // The file name, and the program tag and time stamp of a "<word>-<tag>-<stamp>.log" name. Never fails.
    static void SplitLogFileName(std::string path, std::string &fileName, std::string &application,
                                 std::string &timestamp);
    // The id of the log document of an earlier export of the file on the server; noteId is left 0 when none.
    static void FindLogNote(NOTEID &noteId, const std::string &fileName, const std::string &serverName);
};
