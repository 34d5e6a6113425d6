// GetRvlEvents - finds and reads the event documents of the configuration database for the diagnostics report.
//
// Search collects one EventRecord per document of the form "rvEvent", in the order the search delivers them; a
// document that cannot be read (its connection, the note, an item of the wrong type) becomes an error record at its
// place and the listing goes on. TestGetRvlEvents is the report's last section: it lists the records on the report's
// channels and reads, never writes.
// A failure of the whole search (the formula, the search's own connection) is thrown as GetRvlEventsError, a document
// that cannot be read as InsertRvlEventError; both are declared beside the class rather than inside it.
#pragma once

#include <vector>

#include "domino/types.h"

#include "common/ErrorBase.h"

#include "tools/rvhealth/EventRecord.h"

class Logger;

RV_ERROR_CLASS(GetRvlEventsError);
RV_ERROR_CLASS(InsertRvlEventError);

class GetRvlEvents {
public:
    GetRvlEvents() = delete;

    // Appends one record per event document, an error record for each one that cannot be read.
    static void Search(std::vector<EventRecord> &events);
    // Reads one document and appends its record.
    static void ReadEvent(const NOTEID &noteId, std::vector<EventRecord> &events);
};

// "Testing Get RVL events:", one line per record (or the search's error), "Done Testing Get RVL events.".
void TestGetRvlEvents(Logger &log, bool echo);
