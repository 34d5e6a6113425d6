// CreateEvent - writes one event document into the configuration database.
//
// An event document that cannot be created or written, or a database that fails to open or close, is thrown as
// CreateEventError, declared beside the class rather than inside it.
#pragma once

#include "common/ErrorBase.h"

RV_ERROR_CLASS(CreateEventError);

class CreateEvent {
};
