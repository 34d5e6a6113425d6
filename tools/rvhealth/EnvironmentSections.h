// EnvironmentSections - the report sections on notes.ini and on the two profiles of the configuration database.
//
// PrintSystemEnvironment lists the values of the given notes.ini variables; CheckDominoEnvironment tells for each
// variable of the table whether the token through which the server loads one of the system's programs is among the
// variable's comma-separated entries (blanks dropped, case and length counting). The profile sections give the dump
// of the customer profile and of this server's profile document, or the one line that says why it could not be read.
// Detail lines begin with a line feed and five tabs. Nothing here throws but the standard allocation failure.
#pragma once

#include <map>
#include <string>
#include <vector>

// "SYSTEM ENVIRONMENT:" and one "name=value" line per name, in list order; replaces out.
void PrintSystemEnvironment(const std::vector<std::string> &names, std::string &out);
// "DOMINO ENVIRONMENT VARIABLES:" and one found/not found line per pair, in the map's order; replaces out.
void CheckDominoEnvironment(const std::map<std::string, std::string> &expected, std::string &out);
// Whether token is one of the entries of the variable's value.
bool FindIniToken(const std::string &name, const std::string &token);
// Appends the entries of the variable's value: split at commas, blanks removed, empty entries kept.
void ReadIniTokens(const std::string &name, std::vector<std::string> &tokens);

std::wstring ReportCustomerProfile();
std::wstring ReportServerProfile();
