/* addin.h - services for a server add-in task: the stop test, interval tests, the status line, console lines and
 * the remote console.
 *
 * A stop is requested by SIGTERM (in a server task), by NSTANDIN_RequestStop or by the add-in answers of the test
 * controls. NSFRemoteConsole answers ERR_SI_SERVER_NOT_RESPONDING when no server listens for the named server. */
#ifndef DOMINO_ADDIN_H
#define DOMINO_ADDIN_H

#include "domino/types.h"

/* The status-line code of a task's own line in the server's task list. */
#define ADDIN_STATUS_LINE_CODE 103

/* Provided by the task program; the main of libnaddin.a calls it between initialisation and NotesTerm. */
DOMINO_EXTERN_C int AddInMain(DHANDLE module, int argc, char **argv);

DOMINO_API void AddInSetStatus(WORD code, const char *text);
DOMINO_API BOOL AddInIdle(void);
DOMINO_API BOOL AddInShouldTerminate(void);
DOMINO_API BOOL AddInSecondsHaveElapsed(DWORD seconds);
DOMINO_API void AddInLogMessageText(const char *text, STATUS status);

DOMINO_API STATUS NSFRemoteConsole(const char *server, const char *command, DHANDLE *answer);

#endif
