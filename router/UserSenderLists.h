// UserSenderLists - the user's own black and white lists applied to a message, the statistic events of a message
// and the debug trace of its verdict.
//
// ApplyUserSenderLists colours the sender by the whole address first, then by the domain after its first "@".
// AddGlobalStatistics records the message's events in the fixed order; a failed recording is logged at level 2 and
// ends the step. TraceScanResult builds the level-4 trace text. Other errors pass to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "domino/types.h"

struct HookContext;
class NsfNote;
class ScanResult;
class UserProfile;

void ApplyUserSenderLists(ScanResult &scanResult, NsfNote &note, const UserProfile &profile);
void AddGlobalStatistics(const ScanResult &scanResult, const UserProfile &profile, HookContext &context);
std::wstring TraceScanResult(NOTEHANDLE note, WORD updateFlags, const ScanResult &scanResult, std::int32_t indent);
