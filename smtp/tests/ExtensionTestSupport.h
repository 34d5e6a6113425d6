// ExtensionTestSupport - a configuration database, notes.ini settings and log reading for the extension's tests.
//
// Builds on the temporary installation of MailTestSupport: RURizi.zor is written with nsfctl from a small
// description (active configuration, sender-filter documents), the program directory is the build's stage folder
// (so the engine stand-in finds its definitions), and the extension's log is read back from the product folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "domino/em.h"
#include "domino/os.h"

#include "MailTestSupport.h"
#include "tests/support/Spawn.h"

namespace exttest {

struct FilterEntry {
    std::string key;
    bool domain;
    bool black;
};

struct Settings {
    std::string logLevel = "3";
    std::string threshold = "2"; // 50
    std::vector<std::string> languages;
    std::string languageHandling;
    std::vector<FilterEntry> filter;
    std::string account = "4711";
    std::string password = "secret";
};

inline std::string ProgramDirectory() {
    if (const char *build = std::getenv("RV_BUILD_DIR"))
        return std::string(build) + "/stage/prog";
    return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "stage" / "prog").string();
}

inline std::string DataDirectory() {
    return mailtest::Root() + "/data";
}
inline std::string ProductFolder() {
    return DataDirectory() + "/Ravelin";
}

inline std::string Quote(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

inline std::string DescriptionOf(const Settings &settings) {
    std::string languages = "[";
    for (std::size_t i = 0; i < settings.languages.size(); ++i) {
        languages += (i ? ", " : "") + Quote(settings.languages[i]);
    }
    languages += "]";
    std::string notes = R"({"class": "document", "items": {"Form": "rvconfiguration", "ActiveConfiguration": "Yes", )"
                        R"("ConfigurationName": "Test", "LogLevel": )" +
                        Quote(settings.logLevel) + R"(, "SpamProbabilityThreshold": )" + Quote(settings.threshold) +
                        R"(, "Languages": )" + languages + R"(, "LanguageFilterHandling": )" +
                        Quote(settings.languageHandling) + "}}";
    for (const FilterEntry &entry : settings.filter) {
        notes += R"(, {"class": "document", "items": {"Form": "rvsenderfilter", "original_input": )" +
                 Quote(entry.key) + R"(, "filter_email_or_domain": )" + (entry.domain ? "2" : "1") +
                 R"(, "filter_black_or_white": )" + (entry.black ? "1" : "2") + ", " +
                 Quote(entry.domain ? "filter_domain" : "filter_email") + ": " + Quote(entry.key) + "}}";
    }
    return R"({"title": "Ravelin Configuration", "notes": [)" + notes + "]}";
}

// Writes RURizi.zor, sets the notes.ini values the extension reads and makes the program directory current.
inline void Prepare(const Settings &settings) {
    const std::string description = mailtest::Root() + "/configuration.json";
    std::ofstream(description) << DescriptionOf(settings);
    const std::string database = DataDirectory() + "/RURizi.zor";
    std::filesystem::remove(database);
    // The child gets none of this process's stand-in variables: nsfctl works on the files it is given.
    const std::string nsfctl = ProgramDirectory() + "/nsfctl";
    if (tool_test::RunProgram(nsfctl, {nsfctl, "build", database, description}).exitCode != 0)
        throw std::runtime_error("nsfctl build failed");
    OSSetEnvironmentVariable("NotesProgram", ProgramDirectory().c_str());
    OSSetEnvironmentVariable("rvl_community_account", settings.account.c_str());
    OSSetEnvironmentVariable("rvl_community_password", settings.password.c_str());
    if (::chdir(ProgramDirectory().c_str()) != 0)
        throw std::runtime_error("no program directory");
}

// Every log file of the extension in the product folder, concatenated.
inline std::string LogText() {
    std::string text;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(ProductFolder(), ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Ravelin-rvsmtp-", 0) == 0)
            text += mailtest::ReadFile(entry.path().string());
    }
    return text;
}

inline STATUS Raise(NOTEHANDLE note, WORD type = EM_BEFORE, WORD event = EM_SMTPMESSAGEACCEPT) {
    const DWORD args[4] = {7, note, 0, 0};
    return NSTANDIN_EMRaise(event, type, 0, args, 4);
}

inline std::string Message(const std::string &from, const std::string &to, const std::string &body) {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: test\r\nMIME-Version: 1.0\r\n" +
           "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body + "\r\n";
}

const char kGtube[] = "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X";

} // namespace exttest
