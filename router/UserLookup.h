// UserLookup - finds the recipient's profile by the replica id of the mail database and counts the message on the
// recipient's per-user profile note "rvProfile" in RURizi.zor.
//
// The whole lookup runs under the user-lookup mutex, and the profile note from its opening to its store under the
// cross-process profile-note lock. The caller receives a copy of the cached profile taken under the mutex, or none
// when the user has no profile document or the lookup failed. Failures are logged here and never thrown on.
#pragma once

#include <optional>
#include <string>

#include "domino/types.h"

struct HookContext;
class NsfNote;
class ScanResult;
class UserProfile;

void LookupUserAndCountStatistics(DBHANDLE mailDatabase, std::optional<UserProfile> &profile,
                                  const ScanResult &scanResult, HookContext &context);
// 16 upper-case hexadecimal digits, the replica id's second word first.
void FormatReplicaId(std::string &text, DWORD first, DWORD second);
// Writes the mail database's title as "Subject"; DominoApiTools::DominoApiError "Could not add db title: " + cause.
void WriteDatabaseTitle(DBHANDLE mailDatabase, NsfNote &profileNote, HookContext &context);
