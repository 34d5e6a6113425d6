// ProfileInformationFile - writes the profile information file from the customer and server profiles.
//
// Write loads both profiles, builds the "[CustomerProfile]" and "[ServerProfile]" sections and only then replaces
// the whole file (UTF-8, CR LF), so a failed load or write leaves the previous file as it was. The customer section
// also states the running Domino release and whether it reaches 7.0.2; a failed release query is written as
// "0.0.0" and "no" rather than reported.
// A file that cannot be written, or a profile it reports that cannot be loaded, is thrown as
// ProfileInformationFileError, declared beside the class rather than inside it.
#pragma once

#include <string>

#include "common/ErrorBase.h"

RV_ERROR_CLASS(ProfileInformationFileError);

class CustomerProfile;
class ServerProfileDocument;

class ProfileInformationFile {
public:
    ProfileInformationFile() = delete;

    static void Write(const std::wstring &path);
    // Assigns the customer section to out; every line ends with a line feed.
    static void CustomerSection(const CustomerProfile &profile, std::wstring &out);
    // Assigns the server section to out; every line ends with a line feed.
    static void ServerSection(const ServerProfileDocument &profile, std::wstring &out);
};
