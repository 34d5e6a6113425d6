// ProductEnvironment - where the installation lives: data and program directories, notes.ini values as wide text,
// and the product folder under the data directory.
//
// Directory texts and notes.ini values are decoded as UTF-8, the API's native text. A missing notes.ini variable
// gives an empty value. Every path of the product folder is made by ProductFolderPath. CreateProductFolder answers
// whether the folder exists afterwards; a folder it makes belongs to the owner of the folder it lies in
// (FolderOwner.h), whoever runs it. ProductFolderOrDataDirectory falls back to the data directory when the product
// folder cannot be made. Nothing here throws anything but the standard allocation failure.
#pragma once

#include <string>

// The Domino data directory, without a final separator.
std::wstring GetDataDirectoryW();
// The Domino program directory, as the API gives it (it ends with a separator).
std::wstring GetProgramDirectory();
// The value of a notes.ini variable; "" when it is missing. Returns whether it exists.
bool ReadIniVariableWide(const std::string &name, std::wstring &value);
// ReadIniVariableWide of "ServerName".
bool GetServerNameWide(std::wstring &value);
// Whether the user import reads names.nsf alone: notes.ini rvl_use_names_nsf is exactly "1" ("01", "1 " are not).
bool ReadUseNamesOnly();
// The name of the product folder under the data directory.
inline constexpr wchar_t kProductFolderName[] = L"Ravelin";
// dataDirectory/Ravelin; nothing is created.
std::wstring ProductFolderPath(const std::wstring &dataDirectory);
// Creates directory/name (given to directory's owner); true when it was created or already exists.
bool CreateProductFolder(const std::wstring &directory, const std::wstring &name);
// dataDirectory/Ravelin, created when missing; the data directory itself when that folder cannot be made.
std::wstring ProductFolderOrDataDirectory(const std::wstring &dataDirectory);
