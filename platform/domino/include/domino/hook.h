/* hook.h - database hook vectors: a hook library's entry points, called by NSFNoteUpdate.
 *
 * The host fills Size, Init and HostData and calls the library's MainEntryPoint(&vec); the library writes Term,
 * NoteOpen, NoteUpdate and DbAction. A non-zero status of NoteUpdate refuses the store. */
#ifndef DOMINO_HOOK_H
#define DOMINO_HOOK_H

#include "domino/types.h"

typedef struct DBHOOKVEC DBHOOKVEC;
typedef STATUS (*HOOKINIT)(DBHOOKVEC *);
typedef STATUS (*HOOKTERM)(DBHOOKVEC *);
typedef STATUS (*HOOKNOTEOPEN)(DBHOOKVEC *, const char *user, void *groups, DBHANDLE, NOTEID, NOTEHANDLE, WORD flags);
typedef STATUS (*HOOKNOTEUPDATE)(DBHOOKVEC *, const char *user, void *groups, DBHANDLE, NOTEID, NOTEHANDLE,
                                 WORD *flags);
typedef STATUS (*HOOKDBACTION)(DBHOOKVEC *, DBHANDLE, WORD action);
struct DBHOOKVEC {
    DWORD Size;                /* host: sizeof(DBHOOKVEC) */
    HOOKINIT Init;             /* host: the library's MainEntryPoint */
    HOOKTERM Term;             /* library: terminate entry */
    HOOKNOTEOPEN NoteOpen;     /* library writes 0; never called */
    HOOKNOTEUPDATE NoteUpdate; /* library: note-update entry */
    HOOKDBACTION DbAction;     /* library writes 0; never called */
    void *HostData;            /* host-owned */
};

#endif
