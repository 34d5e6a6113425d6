// ProfileInformationFile - writes the profile information file from the customer and server profiles.
//
// A file that does not open for writing, or a profile it reports that cannot be loaded, is thrown as
// ProfileInformationFileError, declared beside the class rather than inside it.
#pragma once

#include "common/ErrorBase.h"

RV_ERROR_CLASS(ProfileInformationFileError);

class ProfileInformationFile {
};
