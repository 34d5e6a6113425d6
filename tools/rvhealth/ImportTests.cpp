// ImportTests - the import run step by step, and the parsed address-book path.
#include "tools/rvhealth/ImportTests.h"

#include <cstdint>
#include <string>

#include "common/ProductEnvironment.h"

#include "import/AddressBook.h"
#include "import/NabImport.h"

#include "tools/rvhealth/ReportOutput.h"

namespace {

// Runs a user import to its end, reporting after each step, and separately prints how a fixed
// address-book path is parsed.
constexpr std::int32_t kBatchSize = 50;
constexpr std::int32_t kReportIndent = 2;
constexpr bool kVerbose = true;
constexpr wchar_t kSimulatedPath[] = L"names.nsf";

} // namespace

void TestNabImport(Logger &log, bool echo) {
    const ReportOutput output(log, echo);
    std::wstring serverName;
    GetServerNameWide(serverName);
    output.Write(L"Testing NabImport.");
    // Returning before the import object is built keeps a run without a server name from starting
    // any import work.
    if (serverName.empty()) {
        output.Write(L"No servername found. Stopping NabImport.");
        return;
    }
    NAB::NabImport import(kBatchSize, serverName, ReadUseNamesOnly(), kVerbose);
    import.Run();
    // GetReport runs once per active channel, and each call is over before the next Run changes
    // the import's state.
    output.Write([&import] { return L"LOADING DIRECTORY:\n" + import.GetReport(kReportIndent); });
    // Tested before each batch, so an import already done after its first step writes no IMPORTING
    // entry.
    while (!import.IsDone()) {
        import.Run();
        output.Write([&import] { return L"IMPORTING:" + import.GetReport(kReportIndent); });
    }
}

void TestPathParsing() {
    const std::wstring path = kSimulatedPath;
    const AddressBook book(path);
    ReportOutput::WriteConsole(L"Parsed simulated path for \"" + path + L"\":" + book.ToString());
}
