// UserLookup - finds the recipient's profile by the replica id of the mail database and counts the message on the
// recipient's per-user profile note "rvProfile" in RURizi.zor.
//
// The whole lookup runs under the user-lookup mutex, and the profile note from its opening to its store under the
// cross-process profile-note lock. The caller receives a copy of the cached profile taken under the mutex, or none
// when the user has no profile document or the lookup failed. The profile note remembers digests of the universal ids
// of the last messages counted on it, so a message handed over again counts once. Failures are logged here and never
// thrown on.
#pragma once

#include <optional>
#include <string>

#include "domino/types.h"

struct HookContext;
class NsfNote;
class ScanResult;
class UserProfile;

// messageId is a digest of the incoming note's universal id as text; a message counted before on the user's profile
// note is not counted again (answer true), so a delivery repeated after a crash of the router counts once. Empty (the
// id could not be read), or a counter the API could not read: the counter update is refused with its line and the
// profile note is not stored, so the next message counts on from what it holds.
bool LookupUserAndCountStatistics(DBHANDLE mailDatabase, const std::string &messageId,
                                  std::optional<UserProfile> &profile, const ScanResult &scanResult,
                                  HookContext &context);
// 16 upper-case hexadecimal digits, the replica id's second word first.
void FormatReplicaId(std::string &text, DWORD first, DWORD second);
// Writes the mail database's title as "Subject"; DominoApiTools::DominoApiError "Could not add db title: " + cause.
void WriteDatabaseTitle(DBHANDLE mailDatabase, NsfNote &profileNote, HookContext &context);
