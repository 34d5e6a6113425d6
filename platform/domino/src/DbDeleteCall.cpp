/* DbDeleteCall.cpp - NSFDbDelete: removes a database file and the journal files beside it.
 *
 * The path is resolved like every database path (a bare name lies in the data directory). A missing file gives
 * ERR_SI_FILE_NOT_FOUND, a folder ERR_SI_NOT_A_FILE, any other path that is no database ERR_SI_NOT_A_DATABASE, a
 * file in a folder that may not be written ERR_SI_READ_ONLY, any other file that cannot be removed ERR_SI_DB_IO. The
 * caller closes its handles on the database first. */
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "domino/nsf.h"

#include "Paths.h"
#include "Runtime.h"
#include "Text.h"

using namespace standin;

DOMINO_API STATUS NSFDbDelete(const char *path) {
    Call call("NSFDbDelete");
    std::string_view text = CText(path, kPathArgumentLimit);
    if (STATUS status = call.Enter(text))
        return status;
    std::string full;
    if (STATUS status = ResolveDatabasePath(text, full))
        return call.Result(status);
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0)
        return call.Result(ERR_SI_FILE_NOT_FOUND);
    if (S_ISDIR(st.st_mode))
        return call.Result(ERR_SI_NOT_A_FILE);
    if (!S_ISREG(st.st_mode))
        return call.Result(ERR_SI_NOT_A_DATABASE);
    if (::unlink(full.c_str()) != 0)
        return call.Result(errno == EACCES || errno == EPERM || errno == EROFS ? ERR_SI_READ_ONLY : ERR_SI_DB_IO);
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        ::unlink((full + suffix).c_str());
    return call.Result(NOERROR);
}
