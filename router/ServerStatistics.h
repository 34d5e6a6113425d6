// ServerStatistics - the server-statistic events of one delivered message.
//
// AddGlobalStatistics records "incoming", and for a scanned message "scanned" and one event per verdict (spam,
// sender filter, infection, language), each as the "marked" kind when the recipient's switch acts on it and the
// "identified" kind when it does not, in that fixed order. Without a statistics recorder it does nothing; a failed
// recording is logged at level 2 and ends the step. Other errors pass to the caller.
#pragma once

struct HookContext;
class ScanResult;
class UserProfile;

void AddGlobalStatistics(const ScanResult &scanResult, const UserProfile &profile, HookContext &context);
