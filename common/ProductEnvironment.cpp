// ProductEnvironment - directories and notes.ini values from the API, and the product folder.
#include "common/ProductEnvironment.h"

#include "domino/api.h"
#include "win/error.h"
#include "win/file.h"

#include "quarto/path_join.h"

#include "common/DominoApiTools.h"
#include "common/FolderOwner.h"
#include "common/TextEncoding.h"

namespace {

constexpr WORD kIniValueBufferSize = 256;

// A directory that an API call writes into a MAXPATH buffer, decoded.
std::wstring DirectoryFromApi(WORD (*call)(char *)) {
    char buffer[MAXPATH + 1] = {};
    call(buffer);
    buffer[MAXPATH] = '\0';
    std::wstring directory;
    NarrowToWide(buffer, directory);
    return directory;
}

} // namespace

std::wstring GetDataDirectoryW() {
    return DirectoryFromApi(OSGetDataDirectory);
}

std::wstring GetProgramDirectory() {
    return DirectoryFromApi(OSGetExecutableDirectory);
}

bool ReadIniVariableWide(const std::string &name, std::wstring &value) {
    char buffer[kIniValueBufferSize] = {};
    const bool found = OSGetEnvironmentString(name.c_str(), buffer, kIniValueBufferSize) != FALSE;
    buffer[kIniValueBufferSize - 1] = '\0';
    if (found) {
        NarrowToWide(buffer, value);
    } else {
        value.clear();
    }
    return found;
}

bool GetServerNameWide(std::wstring &value) {
    return ReadIniVariableWide("ServerName", value);
}

bool ReadUseNamesOnly() {
    std::string value;
    return ReadIniVariable("rvl_use_names_nsf", value) && value == "1";
}

bool CreateProductFolder(const std::wstring &directory, const std::wstring &name) {
    const std::wstring path = quarto::path_join(directory, name);
    if (win::CreateDirectoryW(path.c_str(), nullptr)) {
        // Made by root before the server's first start, it would keep the server's own user out of its logs.
        GiveToFolderOwner(WideToNarrow(directory), WideToNarrow(path));
        return true;
    }
    return win::GetLastError() == 183; // already exists
}

std::wstring ProductFolderPath(const std::wstring &dataDirectory) {
    return quarto::path_join(dataDirectory, kProductFolderName);
}

std::wstring ProductFolderOrDataDirectory(const std::wstring &dataDirectory) {
    return CreateProductFolder(dataDirectory, kProductFolderName) ? ProductFolderPath(dataDirectory) : dataDirectory;
}
