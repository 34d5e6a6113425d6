/* standin.h - test controls of the Domino C API stand-in; no part of the emulated interface.
 *
 * Status injection (by call, or by place in the sequence of all calls), call counts, the open handles, the stand-in
 * clock, the build version, the machine date separator, the add-in answers, the stop request, the search's use of its
 * item-value index, the console log, the router's store gate, its short waits and its removal of many notes at once.
 * Each has an environment form read at initialisation (NSTANDIN_*). */
#ifndef DOMINO_STANDIN_H
#define DOMINO_STANDIN_H

#include "domino/types.h"

/* The named call answers status without acting, for count calls (0 = all) after `after` calls that passed;
 * filter (null = any) restricts it to calls whose first text argument or database file name contains it. */
DOMINO_API void NSTANDIN_Inject(const char *call, const char *filter, STATUS status, DWORD after, DWORD count);
DOMINO_API void NSTANDIN_ClearInjections(void);
DOMINO_API DWORD NSTANDIN_CallCount(const char *call);

/* The sequence of API calls: every call that consults the injections (each call once its handle was found), over
 * every function and thread, counted from 1 since the last NSTANDIN_ResetCallSequence (which also disarms
 * NSTANDIN_InjectNth). NSTANDIN_CallSequence answers how many calls it holds. */
DOMINO_API void NSTANDIN_ResetCallSequence(void);
DOMINO_API DWORD NSTANDIN_CallSequence(void);
/* Call n of the sequence and the count - 1 after it (count 0: every call from n on) answer status without acting,
 * whatever function they are; the named injections above are looked at first. n = 0 disarms, as does
 * NSTANDIN_ClearInjections. Environment form NSTANDIN_INJECTNTH="n=status[xcount]". */
DOMINO_API void NSTANDIN_InjectNth(DWORD n, STATUS status, DWORD count);
/* The same injection placed by function instead: the occurrence-th call of that function since the arming (counted
 * from 1, named injections or not) and the count - 1 calls of any function after it (count 0: every call from it on)
 * answer status. It replaces an NSTANDIN_InjectNth, and is disarmed as that is; occurrence 0 disarms. */
DOMINO_API void NSTANDIN_InjectAtCall(const char *call, DWORD occurrence, STATUS status, DWORD count);
/* The name of the first call NSTANDIN_InjectNth (or NSTANDIN_InjectAtCall) failed since it was armed, in out (cut to
 * size - 1 bytes, NUL-terminated); answers the name's length, 0 while it has failed none. */
DOMINO_API DWORD NSTANDIN_NthFailedCall(char *out, DWORD size);
/* How many calls of that function the injection by place (or by function) has failed since it was armed. */
DOMINO_API DWORD NSTANDIN_NthFailedCount(const char *call);
/* The handles open now in the process that their callers free, counted where they are made and freed. A compiled
 * search formula is a memory handle counted under searches only; the block of an item's value that NSFItemInfo hands
 * out belongs to its note and is not counted. */
typedef struct {
    DWORD databases;
    DWORD notes;
    DWORD memory;
    DWORD searches;
    DWORD idTables;
    DWORD mimeDirectories;
    DWORD registrations; /* extension-manager callbacks */
} NSTANDIN_OPENHANDLES;
DOMINO_API void NSTANDIN_OpenHandles(NSTANDIN_OPENHANDLES *open);
/* The handles NotesTerm found open (and closed) the last time it ran, in open when it is not null; answers how many
 * times NotesTerm has run in the process. A program that ends with NotesTerm shows here what it left open. */
DOMINO_API DWORD NSTANDIN_OpenHandlesAtTerm(NSTANDIN_OPENHANDLES *open);
/* A free that an injected status refused (NSFDbClose, NSFNoteClose, OSMemFree, IDDestroyTable, MIMEFreeDirectory)
 * leaves its handle open; this closes each such handle still open, as its free would have, and answers how many: a
 * test that failed a free gives back what the free kept. NotesTerm forgets them with the rest. */
DOMINO_API DWORD NSTANDIN_CloseRefusedFrees(void);

/* mode 0 real, 1 fixed at Unix time seconds, 2 real shifted by seconds. */
DOMINO_API void NSTANDIN_SetClock(int mode, long long seconds);
DOMINO_API void NSTANDIN_SetBuildVersion(LONG major, LONG minor, LONG maintenance);
DOMINO_API void NSTANDIN_SetDateSeparator(const char *sep);
/* "mode=clock|never|always;passes=N;pace=MS" */
DOMINO_API void NSTANDIN_SetAddin(const char *spec);
DOMINO_API void NSTANDIN_RequestStop(void);
/* FALSE: every search reads every note, as a reference for the index (NSTANDIN_SEARCHINDEX=0). */
DOMINO_API void NSTANDIN_SetSearchIndex(BOOL use);
/* One line in <data>/.standin/console.log: time stamp, then the text with its control characters and its bytes that
 * are not UTF-8 escaped. */
DOMINO_API void NSTANDIN_ConsoleLog(const char *text);
/* The text of `length` bytes as the console log shows it, control characters and bytes that are not UTF-8 escaped,
 * in out (cut to size - 1 bytes at a character boundary, NUL-terminated); answers the length of the whole escaped
 * text. */
DOMINO_API DWORD NSTANDIN_ConsoleText(const char *text, DWORD length, char *out, DWORD size);
/* The calling thread's store gate: until it is set again or cleared (gate null), each note store of this thread
 * into the database file of db first calls gate(context), which may wait; a status other than NOERROR refuses the
 * store, which then answers that status and writes nothing. The server's router waits there for a mail file's turn,
 * so that only the stores into the file keep their order, not the note-update hooks before them, and refuses a store
 * into a mail file it holds back. The gate runs while the note being stored is held: it must not use that note. */
typedef STATUS (*NSTANDIN_STOREGATE)(void *context);
DOMINO_API STATUS NSTANDIN_SetStoreGate(DBHANDLE db, NSTANDIN_STOREGATE gate, void *context);
/* The calling thread's writes into the database file of db put off what they would wait for, until it is set again
 * or cleared (db null): a file another writer keeps locked for longer than milliseconds gives ERR_SI_DB_BUSY, and a
 * write into a file whose write-ahead log has reached its limit while a reader keeps it from starting over gives
 * ERR_SI_LOG_HELD before it writes anything, where other writers wait up to the busy time-out. The server's router
 * sets it for each mail file it stores into, so that one held mail file does not hold its workers. */
DOMINO_API STATUS NSTANDIN_SetShortWait(DBHANDLE db, DWORD milliseconds);
/* Deletes the notes of ids from db in one transaction, as NSFNoteDelete does each: statuses[i] is NOERROR or
 * ERR_SI_NOTE_NOT_FOUND for ids[i]. Any other failure deletes none of them and is the answer. The server's router
 * removes the notes it has delivered from mail.box with it, so that one commit serves many of them. */
DOMINO_API STATUS NSTANDIN_DeleteNotes(DBHANDLE db, const NOTEID *ids, DWORD count, STATUS *statuses);

#endif
