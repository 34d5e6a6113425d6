// DirectoryEntry - reading a directory document, and opening the mail file it names.
#include "import/DirectoryEntry.h"

#include <cstdio>

#include "domino/api.h"

#include "quarto/unicode.h"

#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"

#include "import/ReportLine.h"

namespace {

const wchar_t kPersonType[] = L"Person";
const wchar_t kDatabaseType[] = L"Database";

// Whether the last three characters are "nsf" or "ntf" in any letter case; the server matches file names without
// regard to case, so "JDOE.NSF" names a database as it is.
bool EndsWithDatabaseSuffix(const std::wstring &path) {
    if (path.size() < 3)
        return false;
    std::wstring suffix = path.substr(path.size() - 3);
    LowerCase(suffix);
    return suffix == L"nsf" || suffix == L"ntf";
}

// A path with '\' and '/' alike, without empty and "." components; false when a ".." component makes it unknown
// where it leads.
bool NormalisedPath(std::string path, std::string &normalised) {
    for (char &character : path) {
        if (character == '\\')
            character = '/';
    }
    normalised.clear();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string component = path.substr(start, end - start);
        if (component == "..")
            return false;
        if (!component.empty() && component != ".")
            normalised += "/" + component;
        start = end + 1;
    }
    return true;
}

// Whether an absolute mail-file path lies below the data directory. The server opens an absolute path as it is, so
// a directory entry could otherwise have any database of the machine read and named in a profile document.
bool InsideDataDirectory(const std::string &path) {
    std::string dataDirectory;
    std::string file;
    return NormalisedPath(GetDataDirectory(), dataDirectory) && !dataDirectory.empty() && NormalisedPath(path, file) &&
           file.size() > dataDirectory.size() + 1 &&
           file.compare(0, dataDirectory.size() + 1, dataDirectory + "/") == 0;
}

bool IsAbsolutePath(const std::wstring &path) {
    return !path.empty() && (path.front() == L'/' || path.front() == L'\\');
}

} // namespace

std::wstring DirectoryEntry::Identify(NOTEID noteId, const std::wstring *fullName) {
    char id[16] = {};
    std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(noteId));
    std::wstring text = L" (note id " + NarrowToWide(std::string(id));
    if (fullName != nullptr)
        text += L", FullName \"" + EscapeControlCharacters(*fullName) + L"\"";
    return text + L")";
}

std::wstring DirectoryEntry::Identification() const {
    return Identify(noteId_, &fullName_);
}

DirectoryEntry::DirectoryEntry(NsfNote &note, NOTEID noteId) : noteId_(noteId) {
    try {
        type_ = note.GetTextItemOrEmpty("Type");
    } catch (NsfNote::NsfNoteError error) {
        throw DirectoryEntryError(L"Could not read directory entry: " + error.Message());
    }
    ThrowIfReadFailed(note);
    if (type_ == kPersonType) {
        ReadPerson(note);
    } else if (type_ == kDatabaseType) {
        ReadDatabase(note);
    } else if (type_.empty()) {
        throw DirectoryEntryError(L"Directory Type not set.");
    } else {
        throw DirectoryEntryError(L"Unknown directory-entry type: " + type_);
    }
    ThrowIfReadFailed(note);
}

void DirectoryEntry::ThrowIfReadFailed(const NsfNote &note) {
    // An item the API could not read was answered as absent or empty: it must not be imported as such.
    if (!note.ReadFailure().empty())
        throw DirectoryEntryError(L"Could not read directory entry: " + note.ReadFailure());
}

void DirectoryEntry::ReadMailLocation(NsfNote &note) {
    mailServer_ = note.GetTextItemOrEmpty("MailServer");
    filePath_ = note.GetTextItemOrEmpty("MailFile");
}

void DirectoryEntry::ReadDatabase(NsfNote &note) {
    try {
        ReadMailLocation(note);
    } catch (NsfNote::NsfNoteError error) {
        throw DirectoryEntryError(L"Could not read database Directory entry: " + error.Message());
    }
}

void DirectoryEntry::ReadPerson(NsfNote &note) {
    try {
        ReadMailLocation(note);
        // A missing FullName, or one of another type, leaves as the reader's own error.
        note.GetTextList("FullName", fullNames_, true);
    } catch (NsfNote::NsfNoteError error) {
        throw DirectoryEntryError(L"Note error: " + error.Message());
    }
    for (const std::wstring &fullName : fullNames_)
        fullName_ += fullName;
}

std::wstring DirectoryEntry::ToString(std::int32_t indent) const {
    const std::wstring line = ReportLine(indent);
    // The values come from the directory and the mail file: each stays on its own line of the block.
    return L"DIRECTORY ENTRY:" + line + L"Type............: " + EscapeControlCharacters(type_) + line +
           L"ReplicaId.......: " + EscapeControlCharacters(replicaId_) + line + L"Server name.....: " +
           EscapeControlCharacters(mailServer_) + line + L"Filepath........: " + EscapeControlCharacters(filePath_) +
           line + L"Name............: " + EscapeControlCharacters(name_) + line + L"Full name.......: " +
           EscapeControlCharacters(fullName_) + line + L"Status..........: " + EscapeControlCharacters(status_) + line +
           L"Ready for import: " + (readyForImport_ ? L"Yes" : L"No");
}

void DirectoryEntry::Open() {
    try {
        if (filePath_.empty())
            throw DirectoryEntryError(L"Filepath not set.");
        CheckFilePath();
        MakeFilePathUtf8();
        MakeMailServerUtf8();
        char networkPath[MAXPATH] = {};
        STATUS status = OSPathNetConstruct(nullptr, mailServerUtf8_.c_str(), filePathUtf8_.c_str(), networkPath);
        if (status != NOERROR)
            throw DirectoryEntryError(L"OSPathNetConstruct failed: " + DominoApiTools::GetStatusText(status));
        networkPath[MAXPATH - 1] = '\0';
        DBHANDLE handle = NULLHANDLE;
        status = NSFDbOpenExtended(networkPath, 0, NULLHANDLE, nullptr, &handle, nullptr, nullptr);
        if (status != NOERROR) {
            throw DirectoryEntryError(L"NSFDbOpenExtended failed (Path: " +
                                      quarto::unicode::to_wide(networkPath, quarto::unicode::utf8_code_page) + L"): " +
                                      DominoApiTools::GetStatusText(status));
        }
        // From here the connection owns the mail file: every way out of this block closes it before the failure is
        // recorded.
        NsfDbConnection connection(handle);
        ReadMailFile(connection);
    } catch (DirectoryEntryError error) {
        status_ = error.Message();
        readyForImport_ = false;
        throw DirectoryEntryError(error.Message());
    }
}

void DirectoryEntry::ReadMailFile(NsfDbConnection &connection) {
    try {
        DominoApiTools::GetReplicaId(connection.GetHandle(), replicaId_);
    } catch (DominoApiTools::DominoApiToolsError error) {
        throw DirectoryEntryError(L"Could not read replicaId: " + error.Message());
    }
    MakeReplicaIdUtf8();
    try {
        ReadTitle(connection);
    } catch (DominoApiTools::DominoApiError error) {
        throw DirectoryEntryError(L"Could not read dbtitle: " + error.Message());
    }
    try {
        connection.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw DirectoryEntryError(L"Could not close dbconnection: " + error.Message());
    }
}

void DirectoryEntry::CheckFilePath() {
    if (filePath_.empty())
        throw DirectoryEntryError(L"Filepath not set.");
    if (!EndsWithDatabaseSuffix(filePath_))
        filePath_ += L".nsf";
    if (IsAbsolutePath(filePath_) &&
        !InsideDataDirectory(quarto::unicode::to_multibyte(filePath_, quarto::unicode::utf8_code_page)))
        throw DirectoryEntryError(L"Filepath outside the data directory: " + filePath_);
}

void DirectoryEntry::ReadTitle(NsfDbConnection &connection) {
    std::string title;
    DominoApiTools::GetDbTitle(connection, title);
    name_ = NarrowToWide(title);
}

void DirectoryEntry::MakeFilePathUtf8() {
    if (filePathUtf8_.empty())
        filePathUtf8_ = quarto::unicode::to_multibyte(filePath_, quarto::unicode::utf8_code_page);
}

void DirectoryEntry::MakeMailServerUtf8() {
    if (mailServerUtf8_.empty())
        mailServerUtf8_ = quarto::unicode::to_multibyte(mailServer_, quarto::unicode::utf8_code_page);
}

void DirectoryEntry::MakeReplicaIdUtf8() {
    if (replicaIdUtf8_.empty())
        replicaIdUtf8_ = quarto::unicode::to_multibyte(replicaId_, quarto::unicode::utf8_code_page);
}
