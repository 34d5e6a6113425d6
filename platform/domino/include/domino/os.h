/* os.h - process start and end, status texts, notes.ini, directories, network paths, time and memory handles.
 *
 * Every call initialises the runtime on first use; when notes.ini cannot be read, calls answer
 * ERR_SI_NOT_INITIALISED or their own failure form (FALSE, 0 with an empty buffer).
 * Text in and out is UTF-8; every cut to a buffer keeps whole characters and leaves a NUL. */
#ifndef DOMINO_OS_H
#define DOMINO_OS_H

#include "domino/types.h"

/* Process start and end. Arguments are not interpreted. */
DOMINO_API STATUS NotesInit(void);
DOMINO_API STATUS NotesInitExtended(int argc, char **argv);
DOMINO_API void NotesTerm(void);

/* The text of code & ERR_MASK, cut to len - 1 bytes; returns its length. */
DOMINO_API WORD OSLoadString(DHANDLE module, STATUS code, char *buf, WORD len);

/* notes.ini variables: TRUE and the value, or FALSE and an empty buffer. */
DOMINO_API BOOL OSGetEnvironmentString(const char *name, char *buf, WORD len);
DOMINO_API STATUS OSSetEnvironmentVariable(const char *name, const char *value);

/* Directories: buf holds MAXPATH bytes. The data directory has no final separator, the program directory has one. */
DOMINO_API WORD OSGetDataDirectory(char *buf);
DOMINO_API WORD OSGetExecutableDirectory(char *buf);

/* Network paths "[port!!]server!!file"; every buffer holds MAXPATH bytes. */
DOMINO_API STATUS OSPathNetParse(const char *path, char *port, char *server, char *file);
DOMINO_API STATUS OSPathNetConstruct(const char *port, const char *server, const char *file, char *out);

/* Time. */
DOMINO_API void OSCurrentTIMEDATE(TIMEDATE *now);
DOMINO_API LONG TimeDateDifference(const TIMEDATE *a, const TIMEDATE *b);
DOMINO_API int TimeDateCompare(const TIMEDATE *a, const TIMEDATE *b);
DOMINO_API BOOL TimeGMToLocal(TIME *time); /* TRUE on failure */
DOMINO_API void OSGetIntlSettings(INTLFORMAT *settings, WORD size);
DOMINO_API STATUS ConvertTextToTIMEDATE(const INTLFORMAT *settings, const TFMT *format, char **text, WORD maxLen,
                                        TIMEDATE *out);
DOMINO_API STATUS ConvertTIMEDATEToText(const INTLFORMAT *settings, const TFMT *format, const TIMEDATE *in, char *buf,
                                        WORD len, WORD *outLen);

/* Memory handles. Locking counts; freeing a locked handle is allowed. */
DOMINO_API STATUS OSMemAlloc(WORD type, DWORD size, DHANDLE *handle);
DOMINO_API void *OSLockObject(DHANDLE handle);
DOMINO_API BOOL OSUnlockObject(DHANDLE handle);
DOMINO_API STATUS OSMemFree(DHANDLE handle);
DOMINO_API void *OSLockBlock(BLOCKID block);
DOMINO_API BOOL OSUnlockBlock(BLOCKID block);

#endif
