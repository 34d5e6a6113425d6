/* mime.h - the MIME calls of the Domino C API stand-in: the MIME test of a note, its MIME directory (the entity
 * tree of the stored message), the completeness questions, the walk over entities, their data and the
 * translation of a header name into an item name.
 *
 * Entities are opaque references that live as long as their directory; one of a freed or foreign directory gives
 * ERR_SI_MIME_ENTITY. Data comes back as raw bytes in a new memory handle, nothing decoded. */
#ifndef DOMINO_MIME_H
#define DOMINO_MIME_H

#include "domino/types.h"

typedef struct MIMEENTITY MIMEENTITY;
typedef MIMEENTITY *PMIMEENTITY;

/* Data kinds of MIMEGetEntityData. */
#define MIME_DATA_BODY 0
#define MIME_DATA_HEADERS 1
#define MIME_DATA_EPILOGUE 2
#define MIME_DATA_DELIMITER 3
/* A count of 0xFFFFFFFF with a null data handle asks the length only. */
#define MIME_DATA_ALL 0xFFFFFFFFu

DOMINO_API BOOL NSFNoteHasMIME(NOTEHANDLE note);
DOMINO_API STATUS MIMEOpenDirectory(NOTEHANDLE note, DHANDLE *directory);
DOMINO_API STATUS MIMEGetRootEntity(DHANDLE directory, PMIMEENTITY *root);
DOMINO_API STATUS MIMEFreeDirectory(DHANDLE directory);
DOMINO_API DWORD MIMEIsPartialMessage(PMIMEENTITY entity);
DOMINO_API DWORD MIMEIsTruncated(PMIMEENTITY entity);
DOMINO_API DWORD MIMEIsComplete(PMIMEENTITY entity);
DOMINO_API STATUS MIMEHeaderNameToItemName(DWORD flags, const char *header, const void *reserved, char *item, WORD size,
                                           WORD *itemLen, WORD *itemType, WORD *itemFlags);
DOMINO_API STATUS MIMEGetEntityData(NOTEHANDLE note, PMIMEENTITY entity, DWORD kind, DWORD offset, DWORD count,
                                    DHANDLE *data, DWORD *len);
DOMINO_API STATUS MIMEGetFirstSubpart(DHANDLE directory, PMIMEENTITY entity, PMIMEENTITY *first);
DOMINO_API STATUS MIMEGetNextSibling(DHANDLE directory, PMIMEENTITY entity, PMIMEENTITY *next);
DOMINO_API DWORD MIMEEntityIsValid(PMIMEENTITY entity);

#endif
