// GetRvlEvents - finds and reads the event documents of the configuration database for the diagnostics report.
//
// A failure of the whole search is thrown as GetRvlEventsError, a document that cannot be read as
// InsertRvlEventError; both are declared beside the class rather than inside it.
#pragma once

#include "common/ErrorBase.h"

RV_ERROR_CLASS(GetRvlEventsError);
RV_ERROR_CLASS(InsertRvlEventError);

class GetRvlEvents {};
