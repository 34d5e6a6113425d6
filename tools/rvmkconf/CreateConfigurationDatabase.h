// CreateConfigurationDatabase - makes a missing configuration database from its template and writes the default
// configuration into it.
//
// The new database is a copy of the template's design, titled "Ravelin Configuration", with one configuration
// document and the profile note "rvconfiguration" carrying the same default items. An early failure prints its
// line, removes the half-made database, shuts the Domino runtime down and answers false (the program then ends with
// exit code 0). Later failures print their line, set the exit status to 0 and let the step finish; the answer is true.
#pragma once

#include <cstdint>
#include <string>

class NsfNote;

// Items 1 to 10 of the default configuration, in their order. Errors of the item writers pass unchanged.
void WriteDefaultItems(NsfNote &note);

// The creation step; templateFileName is passed to the API unchanged.
bool CreateConfigurationDatabase(const std::string &templateFileName, std::int32_t &exitStatus);
