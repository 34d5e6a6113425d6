// HealthTestSupport - report-log reader, document fixtures and notes.ini values for the diagnostics tests.
#include "tools/rvhealth/tests/HealthTestSupport.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/Logger.h"

namespace health_test {

namespace {

namespace fs = std::filesystem;

// The counter gives every log of this process a folder of its own, such as report-1 and report-2,
// so a test never reads back entries that another one wrote.
std::string NewFolder(const std::string &stem) {
    static int number = 0;
    const std::string folder = tool_test::RootDirectory() + "/" + stem + "-" + std::to_string(++number);
    fs::create_directories(folder);
    return folder;
}

} // namespace

TestReportLog::TestReportLog() {
    const std::string folder = NewFolder("report");
    // The time format has to agree with the pattern in ReportEntries. With another format no line
    // would count as the start of an entry.
    log_ = std::make_unique<Logger>(fs::path(folder).wstring(), L"Ravelin-DIAGNOSTIC-", L".log", L"RVL-DIAGNOSTIC",
                                    L"%d-%m-%Y %H:%M:%S", 2, false, Logger::Wrap::Never);
    log_->Open();
}

// Defined here because the header only declares Logger, and the unique_ptr needs the complete
// class to delete it.
TestReportLog::~TestReportLog() = default;

std::vector<std::string> TestReportLog::Entries() const {
    return ReportEntries(fs::path(log_->GetFilePath()).string());
}

std::vector<std::string> ReportEntries(const std::string &path) {
    // An entry starts with its time stamp and the process and thread ids; the lines after it continue its text.
    static const std::regex entryStart(R"(^\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\t\(\d+:\d+\)\t)");
    std::vector<std::string> entries;
    const std::string text = tool_test::ReadFile(path);
    std::size_t start = 0;
    while (start < text.size()) {
        // Only CR LF ends a line here; a bare line feed inside a text stays in it. The last line
        // may lack its end, and then start moves past the text and the loop stops.
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        std::smatch match;
        if (std::regex_search(line, match, entryStart)) {
            entries.push_back(match.suffix());
        } else if (!entries.empty()) {
            // A text of several lines is put together again with a plain line feed, so the tests
            // can compare it as one string.
            entries.back() += "\n" + line;
        } else {
            ADD_FAILURE() << "a report line outside any entry: " << line;
        }
    }
    // The log's own first entry is dropped so that tests list only what the section wrote; a
    // report that does not begin with it is returned whole.
    if (!entries.empty() && entries.front() == "STARTING LOG") {
        entries.erase(entries.begin());
    }
    return entries;
}

// Takes one or more notes separated by commas, without the brackets around them. A failed
// assertion leaves only this function, so the calling test runs on with the failure recorded.
void ImportNotes(const std::string &database, const std::string &notesJson) {
    static int number = 0;
    const std::string file = tool_test::RootDirectory() + "/notes-" + std::to_string(++number) + ".json";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before nsfctl opens it.
    std::ofstream(file) << "{\"notes\": [" << notesJson << "]}";
    const tool_test::RunOutput run =
        tool_test::RunTool({"nsfctl", {"import", tool_test::DataDirectory() + "/" + database, file}});
    ASSERT_EQ(run.exitCode, 0) << run.errorOutput;
}

// Names are quoted here but values go in as they are, so a text value has to come through JsonText
// first.
std::string DocumentJson(const std::vector<std::pair<std::string, std::string>> &items) {
    std::string json = "{\"class\": \"document\", \"items\": {";
    for (std::size_t index = 0; index < items.size(); ++index) {
        json += (index == 0 ? "" : ", ") + JsonText(items[index].first) + ": " + items[index].second;
    }
    return json + "}}";
}

// Escapes quotes and backslashes only. Line breaks and other control characters would go through
// unchanged and make invalid JSON, so texts must not hold any.
std::string JsonText(const std::string &text) {
    std::string json = "\"";
    for (char character : text) {
        if (character == '"' || character == '\\') {
            json += '\\';
        }
        json += character;
    }
    return json + "\"";
}

void RemoveDocumentsOfForm(const std::string &form, const std::string &databaseName) {
    tool_test::DatabaseReader database(tool_test::DataDirectory() + "/" + databaseName);
    ASSERT_TRUE(database.IsOpen());
    for (NOTEID id : database.NoteIds(NOTE_CLASS_DOCUMENT)) {
        // A document without a Form item compares as "<absent>" and is kept.
        if (ValueOf(database.Items(id), "Form") == form) {
            ASSERT_EQ(NSFNoteDelete(database.Handle(), id, 0), NOERROR);
        }
    }
}

std::vector<Document> DocumentsOfForm(const std::string &form, const std::string &database) {
    tool_test::DatabaseReader reader(tool_test::DataDirectory() + "/" + database);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns nothing.
    EXPECT_TRUE(reader.IsOpen()) << database;
    std::vector<Document> documents;
    for (NOTEID id : reader.NoteIds(NOTE_CLASS_DOCUMENT)) {
        Document items = reader.Items(id);
        if (ValueOf(items, "Form") == form) {
            documents.push_back(items);
        }
    }
    return documents;
}

// The first item of the name decides if there are several.
std::string ValueOf(const Document &items, const std::string &name) {
    for (const StoredItem &item : items) {
        if (item.name == name) {
            return item.value;
        }
    }
    return "<absent>";
}

void SetIni(const std::string &name, const std::string &value) {
    ASSERT_EQ(OSSetEnvironmentVariable(name.c_str(), value.c_str()), NOERROR) << name;
}

ScopedIni::ScopedIni(std::string name, const std::string &value) : name_(std::move(name)) {
    // Read before the new value is set, or the destructor would put the test's own value back. The
    // name was moved from the parameter, so only name_ may be used from here on.
    ReadIniVariable(name_, previous_);
    SetIni(name_, value);
}

ScopedIni::~ScopedIni() {
    SetIni(name_, previous_);
}

// There is always one line more than there are line feeds: "a\nb\n" gives "a", "b" and an empty
// line, and an empty text gives one empty line, so front() can be used on any result.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 1;
    }
}

} // namespace health_test
