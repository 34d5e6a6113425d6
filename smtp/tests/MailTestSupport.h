// MailTestSupport - a temporary Domino installation and mail notes stored the way the SMTP listener stores them.
//
// The installation (data directory, notes.ini named by NSTANDIN_NOTESINI, an empty mail.box) is made once per
// process. Messages come from the .eml files of tests/data, with lone LF turned into CR LF as the import does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "domino/mailstore.h"
#include "domino/nsf.h"
#include "domino/os.h"

#include "common/RVLConfiguration.h"

#include "tests/support/ScratchInstallation.h"

namespace mailtest {

// The header names of the default configuration, in their order.
inline const std::vector<std::string> &kHeaderNames = RVLConfiguration::DefaultMimeHeaderNames();

// The temporary installation, removed when the process ends.
class Installation {
public:
    Installation() : scratch("rvsmtp.") {
        scratch.WriteNotesIni("ServerName=Mail1/Acme\n");
        NSFDbCreate((scratch.DataDirectory() + "/mail.box").c_str(), 0, TRUE);
    }
    test_support::ScratchInstallation scratch;
};

inline const std::string &Root() {
    static Installation installation;
    return installation.scratch.Root();
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every LF that has no CR before it gets one.
inline std::string WithCrLf(const std::string &text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

inline std::string Eml(const std::string &name) {
    const char *source = std::getenv("RV_SOURCE_DIR");
#ifdef RV_SMTP_TEST_DATA
    const std::string folder = source ? std::string(source) + "/smtp/tests/data" : std::string(RV_SMTP_TEST_DATA);
#else
    const std::string folder = std::string(source ? source : ".") + "/smtp/tests/data";
#endif
    return WithCrLf(ReadFile(folder + "/" + name));
}

// An open database on mail.box, closed with the object.
class MailBox {
public:
    MailBox() { NSFDbOpen((Root() + "/data/mail.box").c_str(), &handle); }
    ~MailBox() {
        for (NOTEHANDLE note : notes)
            NSFNoteClose(note);
        if (handle != NULLHANDLE)
            NSFDbClose(handle);
    }
    MailBox(const MailBox &) = delete;
    MailBox &operator=(const MailBox &) = delete;

    // A new mail note (kept in memory) holding the message as the listener stores it; closed with the mailbox.
    NOTEHANDLE Mail(const std::string &message, const char *sender = "bob@example.org") {
        NOTEHANDLE note = NewNote();
        const char *recipients[] = {"ann@acme.test"};
        TIMEDATE arrival{};
        OSCurrentTIMEDATE(&arrival);
        NSTANDIN_MailNoteFill(note, message.data(), static_cast<DWORD>(message.size()), sender, recipients, 1,
                              &arrival);
        return note;
    }
    NOTEHANDLE NewNote() {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteCreate(handle, &note);
        notes.push_back(note);
        return note;
    }

    DBHANDLE handle = NULLHANDLE;

private:
    std::vector<NOTEHANDLE> notes;
};

} // namespace mailtest
