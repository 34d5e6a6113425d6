// CustomerProfile - the customer profile note "rvcustomerprofile" of RURizi.zor, read, written and dumped.
//
// Every call opens the database and the profile note itself and closes both before it returns; on a failure path
// the note and then the database are closed silently, so the caller receives the error of the step that failed.
// The looked-up replica id enters the object only once the profile note was saved, so a failed save leaves it to be
// written again by the next Update.
#include "common/CustomerProfile.h"

#include "common/ConfigurationDatabase.h"
#include "common/DominoApiTools.h"
#include "common/FileTools.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProfileInformationFile.h"
#include "common/ReportingProfileNote.h"
#include "common/TextEncoding.h"
#include "common/TextFile.h"
#include "common/TextHelpers.h"

namespace {

constexpr char kProfileName[] = "rvcustomerprofile";

// The customer profile words its note's failures with the API's status text.
const ReportingProfileNote::FailureTexts kNoteFailureTexts = {
    L"Could not open Customer profile: ",
    L"Could not update configuration-profile: ",
    L"Could not close profile note: ",
    true,
};

} // namespace

void CustomerProfile::Load(bool clearReplicaId) {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        ReportingProfileNote profile(database, kProfileName, nullptr, kNoteFailureTexts);
        NsfNote note(profile.GetHandle());
        const struct {
            const char *item;
            std::wstring &field;
        } items[] = {
            {"customer_organization", customer_organization},
            {"customer_contact", customer_contact},
            {"customer_email", customer_email},
            {"customer_language", customer_language},
            {"db_replica_id", db_replica_id},
            {"product_path", product_path},
            {"product_version", product_version},
        };
        for (const auto &entry : items) {
            // A missing or empty item empties the field: no earlier value survives a load.
            entry.field = note.GetTextItemOrEmpty(entry.item);
        }
        profile.Close();
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw CustomerProfileError(L"Could not open database connection: " + error.Message());
    } catch (NsfNote::NsfNoteError error) {
        throw CustomerProfileError(L"Could not read note-item: " + error.Message());
    } catch (ReportingProfileNote::ReportingProfileNoteError error) {
        throw CustomerProfileError(error.Message());
    }
    if (clearReplicaId)
        db_replica_id.clear();
}

void CustomerProfile::Update() {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        ReportingProfileNote profile(database, kProfileName, nullptr, kNoteFailureTexts);
        NsfNote note(profile.GetHandle());
        profile.WriteMarkedTextItems({
            {"customer_organization", customer_organization, customer_organization_changed},
            {"customer_contact", customer_contact, customer_contact_changed},
            {"customer_email", customer_email, customer_email_changed},
            {"product_version", product_version, product_version_changed},
            {"product_path", product_path, product_path_changed},
            {"customer_language", customer_language, customer_language_changed},
        });

        std::wstring replicaId;
        if (db_replica_id.empty()) {
            try {
                DominoApiTools::GetNamesReplicaId(replicaId);
            } catch (DominoApiTools::DominoApiToolsError error) {
                throw CustomerProfileError(L"Could not set dbReplicaId on the customer profile: " + error.Message());
            }
            if (!replicaId.empty())
                note.SetTextItemUtf8("db_replica_id", replicaId);
        }

        profile.Update();
        if (!replicaId.empty())
            db_replica_id = replicaId;
        ClearChangeFlags();
        profile.Close();
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw CustomerProfileError(L"Could not open database connection: " + error.Message());
    } catch (NsfNote::DominoApiError error) {
        throw CustomerProfileError(L"Could not add text item to note: " + error.Message());
    } catch (ReportingProfileNote::ReportingProfileNoteError error) {
        throw CustomerProfileError(error.Message());
    }
}

std::wstring CustomerProfile::ToString(std::int32_t indent) const {
    const std::wstring tabs(indent > 0 ? static_cast<std::size_t>(indent) : 0, L'\t');
    // The fields are the customer's own text: each stays on its line.
    return L"CUSTOMERPROFILE:\n" + tabs + L"Organization(" + EscapeControlCharacters(customer_organization) + L")\n" +
           tabs + L"Contact(" + EscapeControlCharacters(customer_contact) + L")\n" + tabs + L"Email(" +
           EscapeControlCharacters(customer_email) + L")\n" + tabs + L"Replica Id(" +
           EscapeControlCharacters(db_replica_id) + L")\n" + tabs + L"Product Path(" +
           EscapeControlCharacters(product_path) + L")\n" + tabs + L"Language(" +
           EscapeControlCharacters(customer_language) + L")";
}

void CustomerProfile::SetOrganization(std::wstring value) {
    customer_organization = std::move(value);
    customer_organization_changed = true;
}

void CustomerProfile::SetContact(std::wstring value) {
    customer_contact = std::move(value);
    customer_contact_changed = true;
}

void CustomerProfile::SetEmail(std::wstring value) {
    customer_email = std::move(value);
    customer_email_changed = true;
}

void CustomerProfile::SetLanguage(std::wstring value) {
    customer_language = std::move(value);
    customer_language_changed = true;
}

void CustomerProfile::SetProductPath(std::wstring value) {
    product_path = std::move(value);
    product_path_changed = true;
}

void CustomerProfile::SetProductVersion(std::wstring value) {
    product_version = std::move(value);
    product_version_changed = true;
}

void CustomerProfile::ClearChangeFlags() {
    customer_organization_changed = false;
    customer_contact_changed = false;
    customer_email_changed = false;
    product_version_changed = false;
    product_path_changed = false;
    customer_language_changed = false;
}

void CustomerProfile::WriteToFile(const std::string &path) const {
    const std::wstring shown = EscapeControlCharacters(NarrowToWide(path)); // for the messages only
    // The file is replaced whole; a link there would be replaced by the file instead of leading to its target.
    if (IsSymbolicLink(path))
        throw CustomerProfileError(L"Could not open file " + shown +
                                   L": it is a symbolic link; give the path of the file it points to");
    if (!FolderAcceptsFile(path))
        throw CustomerProfileError(L"Could not open file " + shown);
    std::wstring section;
    ProfileInformationFile::CustomerSection(*this, section);
    section += L"\n";
    if (!TextFile::Replace(path, TextFile::Encode(section)))
        throw CustomerProfileError(L"Could not write file " + shown);
}
