// notes_ini - what the engine stand-in reads from the notes.ini of the stand-in runtime (NSTANDIN_NOTESINI): the
// lines its own settings are taken from, and whether they give the product community credentials to hand over.
//
// The product reads rvl_community_account and rvl_community_password and hands them to each scan; without them every
// message passes unscanned, which it logs only message by message. So the stand-in says it once when a task loads
// the engine, naming the settings that are missing or unusable and never their values. Nothing here fails: without
// a notes.ini to read, nothing is said.
#pragma once

#include <string>
#include <vector>

namespace rvkit {

// The lines of the notes.ini NSTANDIN_NOTESINI names; false when it is not set or cannot be read.
bool ReadNotesIni(std::vector<std::string> &lines);

// Why the credentials of these notes.ini lines let no message be scanned, or empty when they may: "notes.ini has no
// rvl_community_account", "rvl_community_account is 0 or not a number" (read as the product reads it: the number at
// its start), "notes.ini has no rvl_community_password", "rvl_community_password is empty", joined by " and ".
std::string MissingCredentials(const std::vector<std::string> &lines);

// The first call in a process whose notes.ini gives no usable credentials writes one line on the standard error,
// which the server writes into its console log; later calls write nothing.
void SayMissingCredentialsOnce();

} // namespace rvkit
