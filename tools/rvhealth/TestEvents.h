// TestEvents - the report step that writes one test event of each job category that has events.
//
// Three event documents are added to the configuration database on every run, in the order user import (3),
// software updates (5), user synchronisation (4), under this server's name (empty when notes.ini has none). The first
// write that fails ends the step with "Create event error: " and its message; the events after it are not tried.
// Nothing leaves the step but what the event writer throws beyond its own errors.
#pragma once

class Logger;

void CreateTestEvents(Logger &log, bool echo);
