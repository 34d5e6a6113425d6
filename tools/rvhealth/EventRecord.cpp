// EventRecord - the listing line of one event.
#include "tools/rvhealth/EventRecord.h"

std::wstring EventRecord::ToString(unsigned int /*depth*/) const {
    // The listing puts each event on a line of its own; an indent of the depth's tabs would only be noise there.
    return reported + L" [" + category_text + L"] " + event;
}

void EventRecord::SetInsertError(std::wstring message) {
    category_text = L"Insert Error";
    reported = L"Now";
    event = std::move(message);
}
