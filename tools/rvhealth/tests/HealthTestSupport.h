// HealthTestSupport - what the diagnostics tool's tests share, over the console tools' test installation.
//
// A report log in a folder of its own whose entries can be read back; documents added to a database of the
// installation through nsfctl, as an administrator's tools would add them, and removed through the API; the
// documents of one form as stored; notes.ini values set through the API.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/DatabaseReader.h"
#include "tests/support/ToolInstallation.h"

class Logger;

namespace health_test {

using tool_test::StoredItem;
using Document = std::vector<StoredItem>;

constexpr char kServer[] = "Mail1/Acme";
constexpr char kConfiguration[] = "RURizi.zor";

// A report log as the report program makes it (level 2, no echo), in a fresh folder of the installation.
class TestReportLog {
public:
    TestReportLog();
    ~TestReportLog();
    Logger &Log() { return *log_; }
    // The texts of the entries after "STARTING LOG", in order; a text's own line ends read as "\n".
    std::vector<std::string> Entries() const;

private:
    std::unique_ptr<Logger> log_;
};

// The entries of a report file (see TestReportLog::Entries).
std::vector<std::string> ReportEntries(const std::string &path);

// nsfctl import of {"notes": [...]} into a database of the data directory.
void ImportNotes(const std::string &database, const std::string &notesJson);
// One JSON note of class document with the given items (already JSON values).
std::string DocumentJson(const std::vector<std::pair<std::string, std::string>> &items);
std::string JsonText(const std::string &text);
void RemoveDocumentsOfForm(const std::string &form, const std::string &database = kConfiguration);
std::vector<Document> DocumentsOfForm(const std::string &form, const std::string &database = kConfiguration);
std::string ValueOf(const Document &items, const std::string &name); // "<absent>" when missing
void SetIni(const std::string &name, const std::string &value);

// A notes.ini value for the life of the object; the value before it comes back afterwards ("" when there was none).
class ScopedIni {
public:
    ScopedIni(std::string name, const std::string &value);
    ~ScopedIni();
    ScopedIni(const ScopedIni &) = delete;
    ScopedIni &operator=(const ScopedIni &) = delete;

private:
    std::string name_;
    std::string previous_;
};

// Lines of a multi-line text.
std::vector<std::string> Lines(const std::string &text);

} // namespace health_test
