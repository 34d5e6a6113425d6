// EventRecord - the listing line of one event.
#include "tools/rvhealth/EventRecord.h"

#include "common/TextHelpers.h"

std::wstring EventRecord::ToString(unsigned int /*depth*/) const {
    // The listing puts each event on a line of its own; an indent of the depth's tabs would only be noise there.
    // The texts are read from stored documents: the event stays on its one line.
    return EscapeControlCharacters(reported) + L" [" + EscapeControlCharacters(category_text) + L"] " +
           EscapeControlCharacters(event);
}

void EventRecord::SetInsertError(std::wstring message) {
    category_text = L"Insert Error";
    reported = L"Now";
    event = std::move(message);
}
