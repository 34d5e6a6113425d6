// ServerProfileDocument - this server's "rvserverprofile" profile note of RURizi.zor, read, written and dumped.
//
// Every call opens the database and the profile note itself and closes both before it returns; on a failure path
// the note and then the database are closed silently, so the caller receives the error of the step that failed.
// The open, update and close failures of the note carry fixed messages, each followed by the status text.
#include "common/ServerProfileDocument.h"

#include "quarto/unicode.h"

#include "common/ConfigurationDatabase.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ProductEnvironment.h"
#include "common/ReportingProfileNote.h"
#include "common/TextHelpers.h"

namespace {

constexpr char kProfileName[] = "rvserverprofile";

using Error = ServerProfileDocument::ServerProfileDocumentError;

// The server profile's note failures carry their fixed texts, followed by the API's status text as the cause.
const ReportingProfileNote::FailureTexts kNoteFailureTexts = {
    L"Could not open server profile document. ",
    L"Could not update server profile document. ",
    L"Could not close server profile document. ",
    true,
};

} // namespace

void ServerProfileDocument::Load() {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        if (server_name.empty())
            GetServerNameWide(server_name);
        const std::string key = quarto::unicode::to_multibyte(server_name, quarto::unicode::utf8_code_page);
        ReportingProfileNote profile(database, kProfileName, &key, kNoteFailureTexts);
        NsfNote note(profile.GetHandle());
        const struct {
            const char *item;
            std::wstring &field;
        } items[] = {
            {"server_name", server_name},
            {"domino_version", domino_version},
            {"scanning_engine_version", scanning_engine_version},
            {"rvl_version", rvl_version},
        };
        for (const auto &entry : items) {
            // An absent or empty item keeps whatever the field held.
            if (note.HasValue(entry.item))
                entry.field = note.GetTextItem(entry.item);
        }
        profile.Close();
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw Error(L"Could not open database connection: " + error.Message());
    } catch (NsfNote::NsfNoteError error) {
        throw Error(L"Could not read note-item: " + error.Message());
    } catch (ReportingProfileNote::ReportingProfileNoteError error) {
        throw Error(error.Message());
    }
}

void ServerProfileDocument::Update() {
    try {
        NsfDbConnection database(kConfigurationDatabase);
        const std::string key = quarto::unicode::to_multibyte(server_name, quarto::unicode::utf8_code_page);
        ReportingProfileNote profile(database, kProfileName, &key, kNoteFailureTexts);
        NsfNote note(profile.GetHandle());
        profile.WriteMarkedTextItems({
            {"server_name", server_name, server_name_changed},
            {"domino_version", domino_version, domino_version_changed},
            {"scanning_engine_version", scanning_engine_version, scanning_engine_version_changed},
            {"rvl_version", rvl_version, rvl_version_changed},
        });
        profile.Update();
        server_name_changed = false;
        domino_version_changed = false;
        scanning_engine_version_changed = false;
        rvl_version_changed = false;
        profile.Close();
        database.Close();
    } catch (NsfDbConnection::DbConnectionError error) {
        throw Error(L"Could not open database connection: " + error.Message());
    } catch (NsfNote::DominoApiError error) {
        throw Error(L"Could not add text item to note: " + error.Message());
    } catch (ReportingProfileNote::ReportingProfileNoteError error) {
        throw Error(error.Message());
    }
}

std::wstring ServerProfileDocument::ToString(std::int32_t indent) const {
    const std::wstring tabs(indent > 0 ? static_cast<std::size_t>(indent) : 0, L'\t');
    return L"SERVERPROFILE:\n" + tabs + L"Server name(" + EscapeControlCharacters(server_name) + L")\n" + tabs +
           L"Domino version(" + EscapeControlCharacters(domino_version) + L")\n" + tabs + L"Core version(" +
           EscapeControlCharacters(scanning_engine_version) + L")\n" + tabs + L"RVL version(" +
           EscapeControlCharacters(rvl_version) + L")";
}

void ServerProfileDocument::SetServerName(std::wstring value) {
    server_name = std::move(value);
    server_name_changed = true;
}

void ServerProfileDocument::SetDominoVersion(std::wstring value) {
    domino_version = std::move(value);
    domino_version_changed = true;
}

void ServerProfileDocument::SetScanningEngineVersion(std::wstring value) {
    scanning_engine_version = std::move(value);
    scanning_engine_version_changed = true;
}

void ServerProfileDocument::SetRvlVersion(std::wstring value) {
    rvl_version = std::move(value);
    rvl_version_changed = true;
}
