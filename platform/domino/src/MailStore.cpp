/* MailStore.cpp - the items of a mail note built from a received message.
 *
 * The envelope becomes Recipients and SMTPOriginator; every top-level header field becomes an RFC 822 text item
 * (descriptor, name as received, the colon and its blanks, the body without its final line end), except fields
 * that would forge the listener's or router's own items, the scan-result items ("Ravelin…"), "$" items, or exceed
 * an item's size. The whole message is the Body MIME part. A failed item write ends the fill with its status. */
#include "domino/mailstore.h"

#include <string>
#include <string_view>
#include <vector>

#include "domino/nsf.h"

#include "Text.h"

namespace {

constexpr size_t kMaxItemValue = 65535;
constexpr size_t kMaxItemName = 31;
constexpr size_t kDescriptorSize = 14;

const char *const kReservedNames[] = {"Form",          "Recipients",   "SMTPOriginator", "PostedDate",        "Body",
                                      "DeliveredDate", "RoutingState", "FailureReason",  "$NoteHasNativeMIME"};

struct HeaderField {
    std::string_view name;      // as received
    std::string_view delimiter; // the colon and the blanks after it
    std::string_view body;      // up to, not including, the final line end
};

bool ValidFieldName(std::string_view name) {
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (c < 33 || c > 126 || c == ':')
            return false;
    return true;
}

// The top-level header fields, in message order. A line that is neither a field nor a continuation is skipped
// together with its continuations: it stays in Body only.
std::vector<HeaderField> HeaderFields(std::string_view message) {
    std::vector<HeaderField> fields;
    size_t pos = 0;
    while (pos < message.size()) {
        size_t end = message.find("\r\n", pos);
        if (end == pos)
            break; // the empty line ends the header block
        if (end == std::string_view::npos)
            end = message.size();
        // Continuation lines begin with a blank.
        size_t fieldEnd = end;
        while (fieldEnd + 2 < message.size() && (message[fieldEnd + 2] == ' ' || message[fieldEnd + 2] == '\t')) {
            const size_t next = message.find("\r\n", fieldEnd + 2);
            fieldEnd = next == std::string_view::npos ? message.size() : next;
        }
        const std::string_view field = message.substr(pos, fieldEnd - pos);
        const size_t colon = field.find(':');
        if (colon != std::string_view::npos && colon < end - pos && ValidFieldName(field.substr(0, colon))) {
            size_t bodyStart = colon + 1;
            while (bodyStart < field.size() && (field[bodyStart] == ' ' || field[bodyStart] == '\t'))
                ++bodyStart;
            fields.push_back({field.substr(0, colon), field.substr(colon, bodyStart - colon), field.substr(bodyStart)});
        }
        pos = fieldEnd == message.size() ? fieldEnd : fieldEnd + 2;
    }
    return fields;
}

bool Excluded(std::string_view itemName) {
    if (itemName.front() == '$' ||
        (itemName.size() >= 7 && standin::AsciiEqualNoCase(itemName.substr(0, 7), "Ravelin")))
        return true;
    for (const char *reserved : kReservedNames)
        if (standin::AsciiEqualNoCase(itemName, reserved))
            return true;
    return false;
}

STATUS AppendText(NOTEHANDLE note, const char *name, std::string_view text) {
    if (text.size() > kMaxItemValue)
        return ERR_SI_TOO_LONG;
    return NSFItemAppend(note, ITEM_SUMMARY, name, static_cast<WORD>(std::string_view(name).size()), TYPE_TEXT,
                         text.data(), static_cast<DWORD>(text.size()));
}

} // namespace

STATUS NSTANDIN_MailNoteFill(NOTEHANDLE note, const char *message, DWORD length, const char *sender,
                             const char *const *recipients, WORD count, const TIMEDATE *arrival) {
    if (message == nullptr || sender == nullptr || arrival == nullptr || (count != 0 && recipients == nullptr))
        return ERR_SI_ARGUMENT;
    const std::string_view text(message, length);

    std::string list;
    standin::PutWord(list, count);
    for (WORD i = 0; i < count; ++i) {
        const std::string_view rcpt = standin::CText(recipients[i], kMaxItemValue + 1);
        if (rcpt.size() > kMaxItemValue)
            return ERR_SI_TOO_LONG;
        standin::PutWord(list, static_cast<WORD>(rcpt.size()));
    }
    for (WORD i = 0; i < count; ++i)
        list += standin::CText(recipients[i]);
    if (list.size() > kMaxItemValue)
        return ERR_SI_TOO_LONG;

    std::string posted;
    standin::PutDword(posted, arrival->Innards[0]);
    standin::PutDword(posted, arrival->Innards[1]);

    STATUS status = AppendText(note, "Form", "Memo");
    if (status == NOERROR)
        status = NSFItemAppend(note, ITEM_SUMMARY, "Recipients", 10, TYPE_TEXT_LIST, list.data(),
                               static_cast<DWORD>(list.size()));
    if (status == NOERROR)
        status = AppendText(note, "SMTPOriginator", standin::CText(sender, kMaxItemValue + 1));
    if (status == NOERROR)
        status = NSFItemAppend(note, ITEM_SUMMARY, "PostedDate", 10, TYPE_TIME, posted.data(),
                               static_cast<DWORD>(posted.size()));
    if (status == NOERROR)
        status = AppendText(note, "$NoteHasNativeMIME", "1");

    for (const HeaderField &field : HeaderFields(text)) {
        if (status != NOERROR)
            break;
        const std::string_view itemName = field.name.substr(0, kMaxItemName);
        const size_t size = kDescriptorSize + field.name.size() + field.delimiter.size() + field.body.size();
        if (Excluded(itemName) || size > kMaxItemValue)
            continue;
        std::string value;
        value.reserve(size);
        standin::PutWord(value, 1); // descriptor version
        standin::PutDword(value, 0);
        standin::PutWord(value, 0); // no native text
        standin::PutWord(value, static_cast<WORD>(field.name.size()));
        standin::PutWord(value, static_cast<WORD>(field.delimiter.size()));
        standin::PutWord(value, static_cast<WORD>(field.body.size()));
        value += field.name;
        value += field.delimiter;
        value += field.body;
        const std::string name(itemName);
        status = NSFItemAppend(note, ITEM_SUMMARY, name.c_str(), static_cast<WORD>(name.size()), TYPE_RFC822_TEXT,
                               value.data(), static_cast<DWORD>(value.size()));
    }
    if (status == NOERROR)
        status = NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, text.data(), length);
    return status;
}
