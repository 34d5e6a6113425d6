// DirectoryEntry - one Person or Database document with the mail file it names; the mail file is opened to read
// its replica id and title.
//
// The constructor reads the document's Type ("Person" or "Database", letter case included), MailServer and MailFile,
// and for a Person every entry of FullName. Open completes the mail-file path with ".nsf", opens the mail file on its
// server, reads its replica id and title and closes it again; a failure is kept in the entry (status, not ready for
// import) and thrown. A document of no known type, an item that cannot be read, a missing mail-file path or a mail
// file that cannot be opened, read or closed is thrown as DirectoryEntry::DirectoryEntryError. An entry is a plain
// value that owns no handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

class NsfDbConnection;
class NsfNote;

class DirectoryEntry {
public:
    RV_ERROR_CLASS(DirectoryEntryError);

    // Reads the entry from an open directory document that the caller owns; noteId names the document in refusals.
    explicit DirectoryEntry(NsfNote &note, NOTEID noteId = 0);

    // How a refusal names a directory document: its note id and, when known, its FullName, control characters
    // escaped: "(note id 0x000010F6, FullName "CN=Ann Lee/O=Acme")".
    static std::wstring Identify(NOTEID noteId, const std::wstring *fullName);
    // This entry's Identify text.
    std::wstring Identification() const;

    // The text block of a verbose import: "DIRECTORY ENTRY:" and eight labelled lines at the indent, each value with
    // its control characters escaped.
    std::wstring ToString(std::int32_t indent) const;

    // Opens the mail file and reads its replica id and title into the entry.
    void Open();
    // Appends ".nsf" to a path that ends neither in "nsf" nor in "ntf" (any letter case); refuses an absolute path
    // outside the data directory, as the server refuses ".." in a path.
    void CheckFilePath();
    // Replaces the name with the title of the open mail file; DominoApiTools::DominoApiError with the status text.
    void ReadTitle(NsfDbConnection &connection);
    // Each fills its UTF-8 copy from the wide field when the copy is still empty.
    void MakeFilePathUtf8();
    void MakeMailServerUtf8();
    void MakeReplicaIdUtf8();

    std::wstring GetFullName() const { return fullName_; }
    std::wstring GetType() const { return type_; }
    std::wstring GetReplicaId() const { return replicaId_; }
    std::wstring GetName() const { return name_; }
    std::wstring GetMailServer() const { return mailServer_; }
    std::wstring GetFilePath() const { return filePath_; }
    const std::string &GetReplicaIdUtf8() const { return replicaIdUtf8_; }
    const std::string &GetMailServerUtf8() const { return mailServerUtf8_; }
    const std::string &GetFilePathUtf8() const { return filePathUtf8_; }
    const std::vector<std::wstring> &GetFullNames() const { return fullNames_; }
    const std::wstring &GetStatus() const { return status_; }
    bool IsReadyForImport() const { return readyForImport_; }

private:
    void ReadMailLocation(NsfNote &note);
    void ReadPerson(NsfNote &note);
    void ReadDatabase(NsfNote &note);
    // Throws when a read of the document failed in the API, which the readers answer as an absent item.
    static void ThrowIfReadFailed(const NsfNote &note);
    // Reads replica id and title through the connection that owns the open mail file, then closes it.
    void ReadMailFile(NsfDbConnection &connection);

    std::wstring replicaId_;
    std::string replicaIdUtf8_;
    std::wstring mailServer_;
    std::string mailServerUtf8_;
    std::wstring filePath_;
    std::string filePathUtf8_;
    std::wstring name_;
    std::vector<std::wstring> fullNames_;
    std::wstring fullName_;
    std::wstring type_;
    std::wstring status_;
    bool readyForImport_ = true;
    NOTEID noteId_ = 0;
};
