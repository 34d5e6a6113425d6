// LogExport - the log documents of the product folder's log files (see LogExport.h).
#include "scheduler/LogExport.h"

#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include "domino/api.h"
#include "win/file.h"

#include "quarto/directory.h"
#include "quarto/path_join.h"

#include "common/ConfigurationDatabase.h"
#include "common/DocumentSearch.h"
#include "common/DominoApiTools.h"
#include "common/FileTools.h"
#include "common/FormulaQuote.h"
#include "common/FormulaSearch.h"
#include "common/NoteHandle.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/TextEncoding.h"

namespace {

const char *const kLogFilePattern = "*.log";

// Writers hold a shared lock on a log file while they have it open. Taking the exclusive lock without waiting
// tells that no writer holds the file; holding it while the file is read keeps a writer that would reopen it from
// adding lines between the read and the deletion, which would lose them.
class WriterCheck {
public:
    explicit WriterCheck(const std::string &path) {
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor_ >= 0 && ::flock(descriptor_, LOCK_EX | LOCK_NB) != 0)
            Release();
    }
    WriterCheck(const WriterCheck &) = delete;
    WriterCheck &operator=(const WriterCheck &) = delete;
    ~WriterCheck() { Release(); }

    bool NoWriter() const { return descriptor_ >= 0; }
    void Release() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    int descriptor_ = -1;
};

} // namespace

void LogExport::ExportAll(const std::string &folder, bool removeFiles) {
    std::string serverName;
    if (!GetServerName(serverName))
        throw LogExportError(L"Could not get servername.");
    const quarto::directory directory(folder);
    for (const std::string &name : directory.files(kLogFilePattern, false))
        ExportFile(quarto::path_join(directory.path(), name), serverName, removeFiles);
}

void LogExport::ExportFile(const std::string &path, const std::string &serverName, bool removeFile) {
    if (!FileExists(NarrowToWide(path)))
        throw LogExportError(L"Logfile apparently does not exist.");
    std::string fileName, application, timestamp;
    SplitLogFileName(path, fileName, application, timestamp);
    if (fileName.empty())
        throw LogExportError(L"Filename is too short.");
    if (application.empty())
        throw LogExportError(L"Application is missing from filename.");
    if (timestamp.empty())
        throw LogExportError(L"Timestamp is missing from filename.");

    NOTEID olderNote = 0;
    FindLogNote(olderNote, fileName, serverName);

    NsfDbConnection database(kConfigurationDatabase);
    NOTEHANDLE created = NULLHANDLE;
    STATUS status = NSFNoteCreate(database.GetHandle(), &created);
    if (status != NOERROR)
        throw LogExportError(L"Could not create new note: " + DominoApiTools::GetStatusText(status));
    NoteHandle note(created); // closed on every way out
    NsfNote items(note.GetHandle());
    items.SetTextItem("Form", "rvLog");
    items.SetTextItem("Subject", fileName);
    items.SetTextItem("LogFile", fileName);
    items.SetTextItem("LogServer", serverName);
    items.SetTextItem("LogApp", application);
    items.SetTextItem("LogDate", timestamp);

    std::optional<WriterCheck> writerCheck;
    if (removeFile)
        writerCheck.emplace(path);
    try {
        items.AttachFile(path);
    } catch (NsfNote::NsfNoteError error) {
        throw LogExportError(error.Message());
    }
    status = NSFNoteUpdate(note.GetHandle(), UPDATE_FORCE);
    if (status != NOERROR)
        throw LogExportError(L"Could not update newly created note: " + DominoApiTools::GetStatusText(status));
    status = note.TryClose();
    if (status != NOERROR)
        throw LogExportError(L"Could not close newly created note: " + DominoApiTools::GetStatusText(status));

    // Only now that the new document is stored does the older one go, and the file after it.
    if (olderNote != 0)
        NSFNoteDelete(database.GetHandle(), olderNote, 0);
    if (writerCheck && writerCheck->NoWriter()) {
        writerCheck->Release();
        win::DeleteFileA(path.c_str()); // refuses, and keeps the file, should a writer have opened it meanwhile
    }
    database.Close();
}

void LogExport::SplitLogFileName(std::string path, std::string &fileName, std::string &application,
                                 std::string &timestamp) {
    constexpr std::string::size_type none = std::string::npos;
    fileName = NarrowFileNameFromPath(std::move(path));
    const std::string::size_type firstHyphen = fileName.find('-');
    const std::string::size_type tagStart = firstHyphen == none ? 0 : firstHyphen + 1;
    const std::string::size_type secondHyphen =
        firstHyphen != none && tagStart == fileName.size() ? none : fileName.find('-', tagStart);
    const std::string::size_type dot = fileName.find('.');

    application = fileName.substr(tagStart, secondHyphen == none ? none : secondHyphen - tagStart);
    if (secondHyphen == none) {
        timestamp = fileName.substr(0, dot);
    } else {
        const std::string::size_type stampStart = secondHyphen + 1;
        timestamp = fileName.substr(stampStart, dot == none || dot < stampStart ? none : dot - stampStart);
    }
}

void LogExport::FindLogNote(NOTEID &noteId, const std::string &fileName, const std::string &serverName) {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        // Both names are quoted so that no file or server name can close a literal and widen the selection.
        const std::string formula = "SELECT Form =\"rvLog\" & LogFile=\"" + FormulaQuote(fileName) +
                                    "\" & LogServer=\"" + FormulaQuote(serverName) + "\"";
        NOTEID found = 0;
        const auto failure = SearchDocuments(database.GetHandle(), formula, &StoreMatchNoteId, &found);
        if (failure)
            throw LogExportError(failure->Message(L"Could not compile searchFormula: ", L"Could not complete search"));
        noteId = found;
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw LogExportError(L"Could not open/close database connection" + error.Message());
    }
}
