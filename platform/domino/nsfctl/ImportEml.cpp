/* ImportEml.cpp - nsfctl import DB MSG.eml [--from A] [--to A,B] [--truncated]: one mail note from a message file.
 *
 * The note is stored exactly as the SMTP listener stores a received message (the shared mail store fills it);
 * lone LF line ends become CR LF first. --truncated marks the message as cut short, as a size-limited transfer
 * would. Prints the new note id; exit codes as every command (1 usage, 2 failure with the status text). */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "domino/mailstore.h"
#include "domino/nsf.h"
#include "domino/os.h"

#include "Nsfctl.h"

namespace nsfctl {

namespace {

// Each LF is tested against the byte before it in the input, so an existing CR LF passes unchanged
// and a blank line works too: "a\n\nb" becomes "a\r\n\r\nb", since the second LF follows an LF. A
// CR without LF is copied as it is.
std::string WithCrLf(const std::string &text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

std::vector<std::string> SplitAddresses(const std::string &list) {
    std::vector<std::string> addresses;
    size_t start = 0;
    // The bound is <= so that the piece after the last comma gets its pass, even an empty one;
    // start then becomes size + 1 and ends the loop. For "a, b," the pieces are "a", " b" and "",
    // which give the addresses "a" and "b".
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        std::string address = list.substr(start, comma - start);
        const size_t first = address.find_first_not_of(" \t");
        const size_t last = address.find_last_not_of(" \t");
        // A piece that is empty or all blanks has no first character to keep and is dropped, so an
        // empty list gives no addresses.
        if (first != std::string::npos)
            addresses.push_back(address.substr(first, last - first + 1));
        start = comma + 1;
    }
    return addresses;
}

int ImportEml(const Arguments &args) {
    auto options = ParseOptions(args, {"from", "to"}, {"truncated"});
    if (!options)
        return Usage("import-eml", "bad options");
    if (options->positional.size() != 2)
        return Usage("import-eml", "a database path and a message file expected");
    std::vector<std::string> recipients;
    for (const std::string &list : options->values["to"])
        for (std::string &address : SplitAddresses(list))
            recipients.push_back(std::move(address));
    // The count goes to the mail store as a WORD; 65536 recipients would arrive there as 0.
    if (recipients.size() > 0xFFFF)
        return Usage("import-eml", "more than 65535 recipients");
    const std::string sender = options->One("from").value_or("");

    std::ifstream file(options->positional[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "nsfctl: cannot read %s: %s\n", options->positional[1].c_str(), std::strerror(errno));
        return kFailure;
    }
    const std::string message =
        WithCrLf(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    // Measured after the line ends are converted, because the added CRs count towards the length
    // that is passed on as a DWORD.
    if (message.size() > 0xFFFFFFFFu)
        return Fail("read " + options->positional[1], ERR_SI_TOO_LONG);

    if (!StartApi())
        return kFailure;
    const std::string path = AbsolutePath(options->positional[0]);
    const OpenedDatabase db(path);
    if (!db)
        return kFailure;
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteCreate(db.Handle(), &note);
    if (status == NOERROR) {
        // These pointers refer into the strings of recipients, which must stay unchanged until the
        // fill call has returned.
        std::vector<const char *> list;
        list.reserve(recipients.size());
        for (const std::string &address : recipients)
            list.push_back(address.c_str());
        // The arrival time is the moment of the import; no date is taken from the message file.
        TIMEDATE arrival{};
        OSCurrentTIMEDATE(&arrival);
        status = NSTANDIN_MailNoteFill(note, message.data(), static_cast<DWORD>(message.size()), sender.c_str(),
                                       list.data(), static_cast<WORD>(list.size()), &arrival);
        // From here each step runs only while the status is still NOERROR, so a note that was
        // filled or marked incompletely is never saved.
        if (status == NOERROR && options->flags["truncated"])
            status = NSFItemSetText(note, "$MIMETruncated", "1", 1);
        if (status == NOERROR)
            status = NSFNoteUpdate(note, 0);
        NOTEID id = 0;
        if (status == NOERROR) {
            NSFNoteGetInfo(note, _NOTE_ID, &id);
            std::printf("0x%X\n", static_cast<unsigned>(id));
        }
        // Reached after every successful create, whether or not the later steps worked, and before
        // db closes the database at the end of the function.
        NSFNoteClose(note);
    }
    return status == NOERROR ? kSuccess : Fail("import into " + path, status);
}

const CommandRegistration importEmlCommand("import-eml", "import-eml DB MSG.eml [--from A] [--to A,B] [--truncated]",
                                           "stores a message file as the SMTP listener stores a message", ImportEml);

} // namespace

} // namespace nsfctl
