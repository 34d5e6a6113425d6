// EventRecord - one event document of the configuration database as the event listing shows it, or the error
// record that stands in for a document that could not be read.
//
// A record is a plain value of three texts; its line is the time, the category in brackets and the event text.
// An error record has the category "Insert Error", the time "Now" and the failure's message as its text.
#pragma once

#include <string>

struct EventRecord {
    std::wstring category_text;
    std::wstring event;
    std::wstring reported;

    // reported + " [" + category_text + "] " + event, without indent or line end; the depth is not used.
    std::wstring ToString(unsigned int depth) const;
    void SetInsertError(std::wstring message);
};
