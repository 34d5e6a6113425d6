/* Commands.cpp - the nsfctl commands create, person, replica and setup.
 *
 * create makes an empty database with an optional title, template name, design class and replica id; person
 * adds a Person document to an address book (AddPerson, shared with the users command); replica prints or sets a
 * replica id; setup writes notes.ini and the data directory of an installation, and refuses to write over an
 * existing notes.ini unless told to. Each answers 0, 1 (usage) or 2 (failure, the reason on stderr). */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "domino/nsf.h"
#include "domino/os.h"
#include "support/FileModes.h"
#include "support/FileReplace.h"
#include "support/IniFile.h"

#include "Nsfctl.h"

namespace nsfctl {

namespace {

// Passes the length beside the pointer, so the text needs no NUL; value has to stay within 65535
// bytes, the limit of an item and of a WORD.
STATUS SetText(NOTEHANDLE note, const char *name, const std::string &value) {
    return NSFItemSetText(note, name, value.data(), static_cast<WORD>(value.size()));
}

int Create(const Arguments &args) {
    auto options = ParseOptions(args, {"title", "template-name", "design-class", "replica"}, {});
    if (!options)
        return Usage("create", "bad options");
    if (options->positional.size() != 1)
        return Usage("create", "one database path expected");
    // Parsed before the API starts, so a malformed id ends in a usage error with no database
    // created.
    std::optional<TIMEDATE> replica;
    if (auto hex = options->One("replica")) {
        replica = ParseReplicaId(*hex);
        if (!replica)
            return Usage("create", "the replica id must be 16 hexadecimal digits: " + *hex);
    }
    if (!StartApi())
        return kFailure;
    std::string path = AbsolutePath(options->positional[0]);
    if (STATUS status = NSFDbCreate(path.c_str(), 0, FALSE))
        return Fail("create " + path, status);
    const OpenedDatabase db(path);
    if (!db)
        return kFailure;
    // The empty initialiser zeroes all 128 bytes, and each NSFDbInfoModify then edits one field of
    // the same buffer. An option that was not given writes an empty field. NSFDbInfoSet stores the
    // buffer once, after the four edits.
    char info[NSF_INFO_SIZE] = "";
    NSFDbInfoModify(info, INFOPARSE_TITLE, options->One("title").value_or("").c_str());
    NSFDbInfoModify(info, INFOPARSE_CATEGORIES, "");
    NSFDbInfoModify(info, INFOPARSE_CLASS, options->One("template-name").value_or("").c_str());
    NSFDbInfoModify(info, INFOPARSE_DESIGN_CLASS, options->One("design-class").value_or("").c_str());
    STATUS status = NSFDbInfoSet(db.Handle(), info);
    // The id is written only after the information buffer was stored, so status holds the first
    // failure. A failure at this point leaves the created file in place.
    if (status == NOERROR && replica) {
        DBREPLICAINFO replicaInfo{};
        replicaInfo.ID = *replica;
        status = NSFDbReplicaInfoSet(db.Handle(), &replicaInfo);
    }
    return status == NOERROR ? kSuccess : Fail("write " + path, status);
}

int Person(const Arguments &args) {
    auto options = ParseOptions(args, {"fullname", "shortname", "internet", "mailfile", "mailserver"}, {});
    if (!options)
        return Usage("person", "bad options");
    if (options->positional.size() != 1)
        return Usage("person", "one address book path expected");
    // A directory entry may lack a short name or an internet address; a person without a mail file receives nothing.
    std::string missing = MissingOption(*options, {"fullname", "mailfile"});
    if (!missing.empty())
        return Usage("person", "--" + missing + " is required");
    if (!StartApi())
        return kFailure;
    std::string path = AbsolutePath(options->positional[0]);
    const OpenedDatabase db(path);
    if (!db)
        return kFailure;
    // The full and short names are taken as whole lists, the other options as single values.
    // Dereferencing One("mailfile") relies on the MissingOption check above. LocalServerName runs
    // even when --mailserver is given, because value_or takes its argument already evaluated.
    PersonFields person{options->values["fullname"], options->values["shortname"],
                        options->One("internet").value_or(""), *options->One("mailfile"),
                        options->One("mailserver").value_or(LocalServerName())};
    const STATUS status = AddPerson(db.Handle(), person);
    return status == NOERROR ? kSuccess : Fail("person in " + path, status);
}

int Replica(const Arguments &args) {
    if (args.empty() || args.size() > 2)
        return Usage("replica", "a database path and at most a replica id expected");
    std::optional<TIMEDATE> id;
    // The right operand runs only when there are two arguments, and fills id on success. From here
    // on a filled id means set, an empty one means print.
    if (args.size() == 2 && !(id = ParseReplicaId(args[1])))
        return Usage("replica", "the replica id must be 16 hexadecimal digits: " + args[1]);
    if (!StartApi())
        return kFailure;
    std::string path = AbsolutePath(args[0]);
    const OpenedDatabase db(path);
    if (!db)
        return kFailure;
    DBREPLICAINFO info{};
    STATUS status;
    if (id) {
        info.ID = *id;
        status = NSFDbReplicaInfoSet(db.Handle(), &info);
    } else if ((status = NSFDbReplicaInfoGet(db.Handle(), &info)) == NOERROR) {
        std::printf("%s\n", FormatReplicaId(info.ID).c_str());
    }
    return status == NOERROR ? kSuccess : Fail("replica of " + path, status);
}

// Makes one level only, so the parent must exist and Setup asks for data before data/mail. EEXIST
// counts as success to let a repeated setup pass; it does not tell whether the existing entry is a
// directory.
bool MakeDirectory(const std::string &path) {
    if (::mkdir(path.c_str(), support::kServerFolderMode) == 0 || errno == EEXIST)
        return true;
    std::fprintf(stderr, "nsfctl: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

// The settings of a new installation's notes.ini.
std::vector<std::string> NewNotesIni(const std::string &prog, const std::string &data, const std::string &server) {
    // Setup passes prog and data without a final separator. The slash is put back for NotesProgram
    // alone, matching os.h, where the program directory ends with a separator and the data
    // directory does not.
    return {"[Notes]",
            "Directory=" + data,
            "NotesProgram=" + prog + "/",
            "ServerName=" + server,
            "ServerTasks=Router,SMTP,nrvjobs",
            "EXTMGR_ADDINS=rvsmtp.dll",
            "NSF_HOOKS=rvrouter",
            "Names=names",
            "FaultRecovery_Build=Release 8.5.3",
            "rvl_use_names_nsf=0",
            "StandIn_BuildVersion=8.5.3",
            "StandIn_SMTPPort=0"};
}

// The order matters: arguments and an existing notes.ini are checked before anything is written,
// so a refusal changes nothing, and the databases come last because creating them needs the API. A
// failure midway undoes nothing; once notes.ini has been written, the next run needs --replace.
int Setup(const Arguments &args) {
    auto options = ParseOptions(args, {"prog", "data", "server", "template"}, {"replace"});
    if (!options)
        return Usage("setup", "bad options");
    if (!options->positional.empty())
        return Usage("setup", "unexpected argument " + options->positional[0]);
    std::string missing = MissingOption(*options, {"prog", "data", "server"});
    if (!missing.empty())
        return Usage("setup", "--" + missing + " is required");
    for (const char *option : {"prog", "data", "server"}) // each becomes a line of notes.ini
        if (std::string problem = support::ini::ValueProblem(*options->One(option)); !problem.empty())
            return Usage("setup", "--" + std::string(option) + ": " + problem);
    const std::string server = *options->One("server");
    std::string prog = AbsolutePath(*options->One("prog")), data = AbsolutePath(*options->One("data"));
    // Removes one trailing slash so that joined paths get no double one: "/opt/prog/" becomes
    // "/opt/prog", then "/opt/prog/notes.ini". A prog of "/" becomes empty and still gives
    // "/notes.ini".
    if (!prog.empty() && prog.back() == '/')
        prog.pop_back();
    if (!data.empty() && data.back() == '/')
        data.pop_back();
    // An existing notes.ini holds settings added since, the community credentials among them: never lost unasked.
    const std::string iniPath = prog + "/notes.ini";
    struct stat existing {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as an
    // existing notes.ini. When lstat itself fails, setup goes on and leaves it to the write below
    // to report a problem.
    if (::lstat(iniPath.c_str(), &existing) == 0 && !options->flags.count("replace")) {
        std::fprintf(stderr,
                     "nsfctl: %s exists; setup changed nothing (--replace writes a new one over it, and the settings "
                     "it holds are lost; nsfctl ini changes single settings)\n",
                     iniPath.c_str());
        return kFailure;
    }
    if (!MakeDirectory(data) || !MakeDirectory(data + "/mail"))
        return kFailure;
    if (const int error = support::ini::WriteLines(iniPath, NewNotesIni(prog, data, server)); error != 0) {
        std::fprintf(stderr, "nsfctl: cannot write %s: %s\n", iniPath.c_str(), std::strerror(error));
        return kFailure;
    }
    // The runtime reads notes.ini as it initialises, so the API is started only after the file has
    // been written.
    if (!StartApi())
        return kFailure;
    for (const char *name : {"names.nsf", "mail.box"}) {
        std::string path = data + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            continue; // a second setup keeps existing databases
        if (STATUS status = NSFDbCreate(path.c_str(), 0, FALSE))
            return Fail("create " + path, status);
    }
    if (auto templatePath = options->One("template")) {
        std::string source = AbsolutePath(*templatePath);
        // In "/tmp/mail.ntf" the last slash is at 4, so the substring from 5 is "mail.ntf" and the
        // target data + "/mail.ntf". Unlike the two databases above, the target is not tested for
        // existence first.
        std::string target = data + "/" + source.substr(source.rfind('/') + 1);
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "nsfctl: cannot read %s: %s\n", source.c_str(), std::strerror(errno));
            return kFailure;
        }
        std::ostringstream content;
        content << in.rdbuf();
        // The copy is a database of the data directory: as private as the ones the API makes.
        const int error = in.bad() ? EIO : support::ReplaceFile(target, content.str(), support::kDatabaseFileMode);
        if (error != 0) {
            std::fprintf(stderr, "nsfctl: cannot copy %s to %s: %s\n", source.c_str(), target.c_str(),
                         std::strerror(error));
            return kFailure;
        }
    }
    return kSuccess;
}

// Built during static initialisation, before main runs, from the command's name, usage text,
// summary and function; nothing else in this file refers to the object.
const CommandRegistration
    createCommand("create", "create DB [--title T] [--template-name N] [--design-class C] [--replica HEX16]",
                  "makes an empty database", Create);
const CommandRegistration
    personCommand("person",
                  "person NAMES.nsf --fullname F... --mailfile P [--shortname S...] [--internet A] [--mailserver S]",
                  "adds a Person document to an address book", Person);
const CommandRegistration replicaCommand("replica", "replica DB [HEX16]", "prints or sets a database's replica id",
                                         Replica);
const CommandRegistration setupCommand(
    "setup",
    "setup --prog P --data D --server NAME [--template T] [--replace]\n"
    "  refuses an existing P/notes.ini unless --replace is given (its settings are then lost); existing databases\n"
    "  of D are kept",
    "writes notes.ini and the data directory of an installation", Setup);

} // namespace

std::string LocalServerName() {
    char local[256] = "";
    // A missing variable leaves the buffer empty, so the answer is then an empty string; a value
    // longer than 255 bytes is cut.
    OSGetEnvironmentString("ServerName", local, sizeof local);
    return local;
}

STATUS AddPerson(DBHANDLE names, const PersonFields &person) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteCreate(names, &note);
    if (status != NOERROR)
        return status;
    // The seven calls in the braces all run, in written order, before the first pass of the loop,
    // so a failed one does not stop the rest. The loop only picks the first failure: 0, 0,
    // ERR_SI_TOO_LONG, 0 gives ERR_SI_TOO_LONG. The half-filled note is not stored, because
    // NSFNoteUpdate is then skipped.
    for (auto step :
         {SetText(note, "Form", "Person"), SetText(note, "Type", "Person"),
          SetTextList(note, "FullName", person.fullNames), SetTextList(note, "ShortName", person.shortNames),
          SetText(note, "InternetAddress", person.internetAddress), SetText(note, "MailServer", person.mailServer),
          SetText(note, "MailFile", person.mailFile)})
        if (status == NOERROR)
            status = step;
    if (status == NOERROR)
        status = NSFNoteUpdate(note, 0);
    // Runs after success and failure alike, or the note handle would stay open. Its own status is
    // dropped, so the caller gets the one from filling or storing the note.
    NSFNoteClose(note);
    return status;
}

} // namespace nsfctl
