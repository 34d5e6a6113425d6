// ScanResultItems - the reason sentence for a deleted or filed message, and the removal of the verdict items.
//
// MoveReasonText builds the tail that follows "Message deleted because the " or "Message moved to Ravelin-folder
// because the " in the log. RemoveScanResultItems deletes the fourteen verdict items from the note in memory,
// "RavelinScanned" last; a missing item is passed over, and those the API would not delete are named in one log line
// after the others were removed. Neither catches anything.
#pragma once

#include <string>

class Logger;
class NsfNote;
class RVLConfiguration;
class ScanResult;

std::wstring MoveReasonText(const ScanResult &scanResult, const RVLConfiguration &configuration);
void RemoveScanResultItems(NsfNote &note, Logger &logger);
