// SetFieldMain - the tool's work inside the shared console-tool frame.
//
// The customer profile is loaded for every call before the count is looked at again, and written back for every
// field call, also after an unknown field (which stores the directory's replica id when the profile has none). For
// product_version the installed-update note comes first, then the server profile, then the customer profile; a
// failure stops the sequence where it happens, and what was written before stays. Every failure, those of the
// product version's two extra writes included, ends the run with 0.
#include "tools/rvsetconf/SetFieldMain.h"

#include <string>

#include "quarto/console.h"

#include "common/CustomerProfile.h"
#include "common/ErrorBase.h"
#include "common/InstalledUpdateNote.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"
#include "common/ServerProfileDocument.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"

#include "tools/frame/ConsoleToolFrame.h"

namespace {

constexpr int kMinimumCount = 3; // program, domino path, output path
constexpr int kFileCount = 3;
constexpr int kFieldCount = 4; // program, domino path, field, value
constexpr int kSuccess = 1;
constexpr int kFailure = 0;
constexpr wchar_t kProductVersionField[] = L"product_version";
constexpr wchar_t kModuleComponent[] = L"Domino Module";

// The fields in the order they are compared; the first equal name decides.
const struct {
    const wchar_t *name;
    void (CustomerProfile::*set)(std::wstring);
} kFields[] = {
    {L"customer_organization", &CustomerProfile::SetOrganization},
    {L"customer_contact", &CustomerProfile::SetContact},
    {L"customer_email", &CustomerProfile::SetEmail},
    {kProductVersionField, &CustomerProfile::SetProductVersion},
    {L"product_path", &CustomerProfile::SetProductPath},
};

bool AcceptsCount(int argc) {
    return argc >= kMinimumCount;
}

void PrintUsage(int argc, char **argv) {
    Console::WriteLine("invalid number of arguments( " + std::to_string(argc) + ")");
    Console::WriteLine(std::string("syntax: <dominopath> <outputpath>|[<field> <value>]"));
    Console::WriteLine(std::string(argc > 0 && argv[0] != nullptr ? argv[0] : "") +
                       " opens the Ravelinconfiguration-database set in notes.ini, and updates <field> with <value>.");
}

// The installed-update note, then this server's product version.
void RecordProductVersion(const std::wstring &version) {
    ServerProfileDocument server;
    server.Load();
    InstalledUpdateNote(kModuleComponent, version, server.ServerName()).Write();
    server.SetRvlVersion(version);
    server.Update();
}

// Answers the exit code of the field call.
int SetOneField(CustomerProfile &profile, const char *field, const char *value) {
    // The words are shown as typed, control characters as escapes.
    Console::WriteLine(L"field:  " + EscapeControlCharacters(NarrowToWide(std::string(field))) + L", value: " +
                       EscapeControlCharacters(NarrowToWide(std::string(value))));
    const std::wstring wideValue = NarrowToWide(std::string(value));
    const std::wstring wideField = NarrowToWide(std::string(field));
    int exitCode = kSuccess;
    bool known = false;
    for (const auto &entry : kFields) {
        if (wideField == entry.name) {
            (profile.*entry.set)(wideValue);
            if (wideField == kProductVersionField) {
                RecordProductVersion(wideValue);
            }
            known = true;
            break;
        }
    }
    if (!known) {
        Console::WriteLine(std::string("Invalid field."));
        exitCode = kFailure;
    }
    profile.Update();
    return exitCode;
}

int SetField(int argc, char **argv) {
    try {
        CustomerProfile profile;
        profile.Load(false);
        if (argc == kFileCount) {
            // The path's bytes go to the file system as given: a name that is no UTF-8 stays the name it is.
            profile.WriteToFile(std::string(argv[2]));
            return kSuccess;
        }
        if (argc == kFieldCount) {
            return SetOneField(profile, argv[2], argv[3]);
        }
        Console::WriteLine("Invalid number of arguments(" + std::to_string(argc) + ")");
    } catch (InstalledUpdateNote::InstalledUpdateNoteError error) {
        Console::WriteLine(L"Could not update customer profile: " + error.Message());
    } catch (ServerProfileDocument::ServerProfileDocumentError error) {
        Console::WriteLine(L"Could not update server profile: " + error.Message());
    } catch (CustomerProfile::CustomerProfileError error) {
        Console::WriteLine(L"Could not update customer profile, or could not write customer profile to file: " +
                           error.Message());
    } catch (NsfNote::DominoApiError error) {
        Console::WriteLine(L"Note error: " + error.Message());
    } catch (NsfDbConnection::DbConnectionError error) {
        Console::WriteLine(L"Database connection error: " + error.Message());
    } catch (const ErrorBase &error) {
        Console::WriteLine(error.Message());
    }
    return kFailure;
}

const ConsoleToolFrame kFrame = {
    .acceptsCount = AcceptsCount,
    .printUsage = PrintUsage,
    .libraryLoadFailure = "unable to load nnotes.dll",
    .startWithArguments = true,
    .work = SetField,
};

} // namespace

int SetFieldMain(int argc, char **argv) {
    return kFrame.Run(argc, argv);
}
