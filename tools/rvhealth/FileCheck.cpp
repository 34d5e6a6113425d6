// FileCheck - the file list and its section text.
#include "tools/rvhealth/FileCheck.h"

#include "quarto/path_join.h"

#include "common/ConfigurationDatabase.h"
#include "common/FileTools.h"
#include "common/ProductEnvironment.h"
#include "common/ProfileNoteLock.h"
#include "common/TextEncoding.h"

// Builds the file-check text of the report in one string. The path list comes first, program
// directory ahead of data directory, and goes to CheckFiles, which replaces whatever the string
// held. CheckProfileNoteLock only appends, so it has to run after CheckFiles or its line is lost.
std::vector<std::wstring> DiagnosticFiles(const std::wstring &programDirectory, const std::wstring &dataDirectory) {
    std::vector<std::wstring> files;
    for (const wchar_t *name : {L"rvcore.dll", L"rvkit.dll", L"nrvjobs.exe", L"rvsmtp.dll", L"rvrouter.dll"}) {
        files.push_back(quarto::path_join(programDirectory, name));
    }
    // Both entries are built as std::wstring because a braced list needs one element type.
    for (const std::wstring &name : {NarrowToWide(kConfigurationDatabase), std::wstring(L"VOVaze002.ntf")}) {
        files.push_back(quarto::path_join(dataDirectory, name));
    }
    return files;
}

void CheckFiles(const std::vector<std::wstring> &files, std::wstring &out, unsigned int indent) {
    const std::wstring lineStart = L"\n" + std::wstring(indent, L'\t');
    out = L"FILE CHECK:";
    for (const std::wstring &file : files) {
        // The parentheses are needed: + binds tighter than ?:, so without them the joined text
        // would become the condition.
        out += lineStart + file + (FileExists(file) ? L" was found." : L" was not found.");
    }
}

void CheckProfileNoteLock(std::wstring &out, unsigned int indent) {
    std::wstring failure;
    const ProfileNoteLock::CheckResult result = ProfileNoteLock::Check(failure);
    const std::wstring path = ProfileNoteLock::Path(GetDataDirectoryW());
    out += L"\n" + std::wstring(indent, L'\t');
    switch (result) {
    case ProfileNoteLock::CheckResult::Lockable:
        out += path + L" can be locked.";
        break;
    case ProfileNoteLock::CheckResult::NotMadeYet:
        out += path + L" was not made yet.";
        break;
    case ProfileNoteLock::CheckResult::Failed:
        out += failure + L".";
        break;
    }
}
