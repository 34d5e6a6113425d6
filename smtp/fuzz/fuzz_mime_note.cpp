// fuzz_mime_note - libFuzzer target: any bytes stored as a received message, then read as the message text.
//
// Each input goes through the mail store (header items, Body) and MimeNote::Read with and without the
// completeness test. Typed errors are expected answers; a crash, a leak or a read past the data is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "domino/mailstore.h"
#include "domino/nsf.h"
#include "domino/os.h"

#include "smtp/MimeNote.h"
#include "smtp/tests/MailTestSupport.h"

namespace {

using mailtest::kHeaderNames;
DBHANDLE database = NULLHANDLE;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    NSFDbOpen((mailtest::Root() + "/data/mail.box").c_str(), &database);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(database, &note) != NOERROR)
        return 0;
    const char *recipients[] = {"ann@acme.test"};
    TIMEDATE arrival{};
    OSCurrentTIMEDATE(&arrival);
    NSTANDIN_MailNoteFill(note, reinterpret_cast<const char *>(data), static_cast<DWORD>(size), "fuzz@example.org",
                          recipients, 1, &arrival);
    for (bool checkComplete : {false, true}) {
        MimeNote text(note, kHeaderNames);
        try {
            text.Read(checkComplete);
        } catch (const ErrorBase &) {
        }
    }
    NSFNoteClose(note);
    return 0;
}
