/* StatusText.cpp - OSLoadString: the text of every status the stand-in knows.
 *
 * The code is masked with ERR_MASK first; an unknown code gives "Unknown status 0x%04X". Cut to len - 1 bytes,
 * NUL-terminated; an injected failure answers 0 and an empty buffer. The texts are given also when the runtime could
 * not be initialised, so that its failure can be told: after such a failure, the text of ERR_SI_NOT_INITIALISED names
 * the file or folder at fault and the reason. */
#include <cstdio>
#include <string>
#include <string_view>

#include "domino/os.h"

#include "Runtime.h"
#include "Text.h"

namespace {

struct KnownStatus {
    STATUS code;
    std::string_view text;
};

constexpr std::string_view kNotInitialisedPrefix = "The Domino runtime could not be initialised: ";

constexpr KnownStatus kTexts[] = {
    {ERR_ITEM_NOT_FOUND, "Note item not found"},
    {ERR_UPDATE_REFUSED, "The update was refused by a database hook"},
    {ERR_EM_CONTINUE, "Extension Manager: continue"},
    {ERR_FOLDER_EXISTS, "A folder of that name already exists"},
    {ERR_MIME_NODATA, "The MIME entity holds no data of that kind"},
    {ERR_SI_NOT_INITIALISED, "The Domino runtime could not be initialised: notes.ini or data directory missing"},
    {ERR_SI_INVALID_HANDLE, "Invalid handle"},
    {ERR_SI_FILE_NOT_FOUND, "File does not exist"},
    {ERR_SI_FILE_EXISTS, "File already exists"},
    {ERR_SI_NOT_A_DATABASE, "File is not a database"},
    {ERR_SI_DB_BUSY, "Database is locked by another process"},
    {ERR_SI_DB_IO, "Database could not be read or written"},
    {ERR_SI_NOTE_NOT_FOUND, "Invalid or nonexistent document"},
    {ERR_SI_UNID_EXISTS, "A document with this universal id already exists"},
    {ERR_SI_FORMULA, "Formula error"},
    {ERR_SI_SERVER_NOT_RESPONDING, "Server not responding"},
    {ERR_SI_PATH, "Invalid database path"},
    {ERR_SI_NO_TEMPLATE, "No template with the database's design class was found"},
    {ERR_SI_ARGUMENT, "Invalid argument"},
    {ERR_SI_TOO_LONG, "Name or value is too long"},
    {ERR_SI_NOT_MIME, "The document has no MIME content"},
    {ERR_SI_MIME_ENTITY, "Invalid MIME entity"},
    {ERR_SI_MIME_HEADER, "Invalid MIME header name"},
    {ERR_SI_NOT_FOLDER, "The note is not a folder"},
    {ERR_SI_TIME_TEXT, "Unable to interpret time or date"},
    {ERR_SI_NO_MEMORY, "Insufficient memory"},
    {ERR_SI_CONSOLE, "The server rejected the console command"},
    {ERR_SI_DISK_FULL, "Insufficient disk space"},
    {ERR_SI_DISK_IO, "Disk input/output error"},
    {ERR_SI_ACCESS_DENIED, "Access to the file is denied"},
    {ERR_SI_NOT_A_FILE, "The path names a folder, not a file"},
    {ERR_SI_READ_ONLY, "The file or its folder is read-only"},
    {ERR_SI_CONSOLE_TIMEOUT, "The server did not answer the console command in time"},
    {ERR_SI_LOG_HELD, "The database's write-ahead log is full and a reader keeps it from starting over"},
};

} // namespace

DOMINO_API WORD OSLoadString(DHANDLE, STATUS code, char *buf, WORD len) {
    standin::Call call("OSLoadString");
    // The texts are the library's own and need no notes.ini: a runtime that could not be initialised still says why.
    if (call.Injected() != NOERROR)
        return standin::CopyOut({}, buf, len);
    STATUS masked = ERR(code);
    // A failed initialisation names what it found missing, so the administrator knows which file or folder to mend.
    if (masked == ERR_SI_NOT_INITIALISED) {
        if (const std::string failure = standin::InitialisationFailure(); !failure.empty())
            return standin::CopyOut(std::string(kNotInitialisedPrefix) + failure, buf, len);
    }
    for (const KnownStatus &entry : kTexts)
        if (entry.code == masked)
            return standin::CopyOut(entry.text, buf, len);
    char unknown[32];
    std::snprintf(unknown, sizeof unknown, "Unknown status 0x%04X", static_cast<unsigned>(masked));
    return standin::CopyOut(unknown, buf, len);
}

namespace standin {

std::string StatusText(STATUS status) {
    char text[256] = {0};
    OSLoadString(NULLHANDLE, status, text, sizeof text);
    return text;
}

} // namespace standin
