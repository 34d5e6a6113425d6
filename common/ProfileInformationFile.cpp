// ProfileInformationFile - the sections of profile-information.ini and the file's replacement.
//
// Both profiles are loaded and both sections built before the file is touched; the new content then replaces the
// file in one step. A folder that does not take the file is reported before the profiles are read.
#include "common/ProfileInformationFile.h"

#include "common/CustomerProfile.h"
#include "common/DominoApiTools.h"
#include "common/FileTools.h"
#include "common/ServerProfileDocument.h"
#include "common/TextFile.h"
#include "common/TextHelpers.h"

namespace {

// A value is the customer's or the server's own text: a line break in it would start a key of its own.
std::wstring Line(const wchar_t *key, const std::wstring &value) {
    return key + (L"=" + EscapeControlCharacters(value)) + L"\n";
}

} // namespace

void ProfileInformationFile::CustomerSection(const CustomerProfile &profile, std::wstring &out) {
    std::wstring text = L"[CustomerProfile]\n";
    text += Line(L"customer_organization", profile.customer_organization);
    text += Line(L"customer_contact", profile.customer_contact);
    text += Line(L"customer_email", profile.customer_email);
    text += Line(L"db_replica_id", profile.db_replica_id);
    text += Line(L"product_path", profile.product_path);
    text += Line(L"customer_language", profile.customer_language);
    text += L"domino_version";
    try {
        text += L"=" + DominoApiTools::GetDominoVersionTextW() + L"\n";
    } catch (DominoApiTools::DominoApiToolsError) {
        text += L"=0.0.0\n";
    }
    bool good = false;
    try {
        good = DominoApiTools::IsDominoVersionAtLeast("7.0.2");
    } catch (DominoApiTools::DominoApiToolsError) {
        good = false;
    }
    text += good ? L"version_good=yes\n" : L"version_good=no\n";
    out = text;
}

void ProfileInformationFile::ServerSection(const ServerProfileDocument &profile, std::wstring &out) {
    std::wstring text = L"[ServerProfile]\n";
    text += Line(L"server_name", profile.server_name);
    text += Line(L"domino_version", profile.domino_version);
    text += Line(L"scanning_engine_version", profile.scanning_engine_version);
    text += Line(L"rvl_version", profile.rvl_version);
    out = text;
}

void ProfileInformationFile::Write(std::wstring path) {
    if (!FolderAcceptsFile(path))
        throw ProfileInformationFileError(L"Could not open file: " + path);
    std::wstring customerSection;
    std::wstring serverSection;
    try {
        CustomerProfile customer;
        ServerProfileDocument server;
        customer.Load();
        server.Load();
        if (!customer.HasLanguage())
            customer.SetLanguage(L"en");
        CustomerSection(customer, customerSection);
        ServerSection(server, serverSection);
    } catch (CustomerProfile::CustomerProfileError error) {
        throw ProfileInformationFileError(L"Could not create file: " + error.Message());
    } catch (ServerProfileDocument::ServerProfileDocumentError error) {
        throw ProfileInformationFileError(L"Could not create file: " + error.Message());
    }
    // Each section is followed by one more line end, so the file ends with an empty line.
    const std::wstring content = customerSection + L"\n" + serverSection + L"\n";
    if (!TextFile::Replace(path, TextFile::Encode(content)))
        throw ProfileInformationFileError(L"Could not write file: " + path);
}
