/* nsf.h - databases, notes, items, profile notes, folders and ID tables of the Domino C API stand-in.
 *
 * Databases are SQLite files; a note is loaded whole at open and written whole at update, so it stays usable
 * after its database handle is closed. Failures are statuses of types.h; readers that answer a length or a
 * truth answer 0 / FALSE with an empty buffer instead. */
#ifndef DOMINO_NSF_H
#define DOMINO_NSF_H

#include "domino/types.h"

/* Databases. */
DOMINO_API STATUS NSFDbOpen(const char *path, DBHANDLE *db);
DOMINO_API STATUS NSFDbOpenExtended(const char *path, WORD options, DHANDLE names, TIMEDATE *modifiedIn, DBHANDLE *db,
                                    TIMEDATE *dataModified, TIMEDATE *nonDataModified);
DOMINO_API STATUS NSFDbClose(DBHANDLE db);
DOMINO_API STATUS NSFDbCreate(const char *path, WORD dbClass, BOOL force);
/* Removes the database file; its handles must be closed first. */
DOMINO_API STATUS NSFDbDelete(const char *path);
DOMINO_API STATUS NSFDbCreateAndCopy(const char *src, const char *dst, WORD classMask, WORD limit, DWORD flags,
                                     DBHANDLE *db);
DOMINO_API STATUS NSFDbReplicaInfoGet(DBHANDLE db, DBREPLICAINFO *info);
DOMINO_API STATUS NSFDbReplicaInfoSet(DBHANDLE db, DBREPLICAINFO *info);
DOMINO_API STATUS NSFDbInfoGet(DBHANDLE db, char *info); /* info holds NSF_INFO_SIZE bytes */
DOMINO_API STATUS NSFDbInfoSet(DBHANDLE db, const char *info);
DOMINO_API void NSFDbInfoParse(const char *info, WORD field, char *out, WORD len);
DOMINO_API void NSFDbInfoModify(char *info, WORD field, const char *value);
DOMINO_API STATUS NSFDbGetMajMinVersion(DBHANDLE db, BUILDVERSION *version);
DOMINO_API STATUS NSFDbGenerateOID(DBHANDLE db, ORIGINATORID *oid);
DOMINO_API STATUS DesignRefresh(const char *server, DBHANDLE db, DWORD flags, void *abort, void *messages);

/* Notes. */
DOMINO_API STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE *note);
DOMINO_API STATUS NSFNoteOpen(DBHANDLE db, NOTEID id, WORD flags, NOTEHANDLE *note);
DOMINO_API STATUS NSFNoteUpdate(NOTEHANDLE note, WORD flags);
DOMINO_API STATUS NSFNoteClose(NOTEHANDLE note);
DOMINO_API STATUS NSFNoteDelete(DBHANDLE db, NOTEID id, WORD flags);
DOMINO_API STATUS NSFNoteCopy(NOTEHANDLE note, NOTEHANDLE *copy);
DOMINO_API void NSFNoteGetInfo(NOTEHANDLE note, WORD member, void *out);
DOMINO_API void NSFNoteSetInfo(NOTEHANDLE note, WORD member, const void *value);
DOMINO_API STATUS NSFNoteSign(NOTEHANDLE note);
DOMINO_API STATUS NSFNoteUnsign(NOTEHANDLE note);
DOMINO_API STATUS NSFNoteAttachFile(NOTEHANDLE note, const char *item, WORD itemLen, const char *path, const char *name,
                                    WORD encoding);

/* Items. Names up to 255 bytes, values up to 65535 bytes (MIME parts excepted). */
typedef STATUS (*ITEMSCANPROC)(WORD flags, const char *name, WORD nameLen, WORD type, const void *value, DWORD valueLen,
                               void *ctx);
DOMINO_API STATUS NSFItemInfo(NOTEHANDLE note, const char *name, WORD nameLen, BLOCKID *item, WORD *type,
                              BLOCKID *value, DWORD *valueLen);
DOMINO_API STATUS NSFItemInfoNext(NOTEHANDLE note, BLOCKID prevItem, const char *name, WORD nameLen, BLOCKID *item,
                                  WORD *type, BLOCKID *value, DWORD *valueLen);
DOMINO_API WORD NSFItemGetText(NOTEHANDLE note, const char *name, char *buf, WORD len);
DOMINO_API WORD NSFItemGetTextListEntries(NOTEHANDLE note, const char *name);
DOMINO_API WORD NSFItemGetTextListEntry(NOTEHANDLE note, const char *name, WORD index, char *buf, WORD len);
DOMINO_API BOOL NSFItemGetNumber(NOTEHANDLE note, const char *name, NUMBER *out);
DOMINO_API BOOL NSFItemGetTime(NOTEHANDLE note, const char *name, TIMEDATE *out);
DOMINO_API WORD NSFItemConvertToText(NOTEHANDLE note, const char *name, char *buf, WORD len, char sep);
DOMINO_API STATUS NSFItemSetText(NOTEHANDLE note, const char *name, const void *text, WORD len);
DOMINO_API STATUS NSFItemSetTextSummary(NOTEHANDLE note, const char *name, const void *text, WORD len, BOOL summary);
DOMINO_API STATUS NSFItemSetNumber(NOTEHANDLE note, const char *name, const NUMBER *value);
DOMINO_API STATUS NSFItemSetTime(NOTEHANDLE note, const char *name, const TIMEDATE *value);
DOMINO_API STATUS NSFItemAppendTextList(NOTEHANDLE note, const char *name, const char *text, WORD len,
                                        BOOL allowDuplicates);
DOMINO_API STATUS NSFItemDelete(NOTEHANDLE note, const char *name, WORD nameLen);
DOMINO_API STATUS NSFItemAppend(NOTEHANDLE note, WORD flags, const char *name, WORD nameLen, WORD type,
                                const void *value, DWORD len);
DOMINO_API STATUS NSFItemScan(NOTEHANDLE note, ITEMSCANPROC proc, void *ctx);

/* Profile notes: keyed by the profile name (ASCII case ignored) and the user bytes (null = ""). */
DOMINO_API STATUS NSFProfileOpen(DBHANDLE db, const char *profile, WORD profileLen, const char *user, WORD userLen,
                                 BOOL copy, NOTEHANDLE *note);
DOMINO_API STATUS NSFProfileUpdate(NOTEHANDLE note, const char *profile, WORD profileLen, const char *user,
                                   WORD userLen);

/* ID tables, folders and design notes. */
DOMINO_API STATUS IDCreateTable(DWORD entrySize, DHANDLE *table);
DOMINO_API STATUS IDInsert(DHANDLE table, NOTEID id, BOOL *inserted);
DOMINO_API STATUS IDDestroyTable(DHANDLE table);
DOMINO_API DWORD IDEntries(DHANDLE table);
DOMINO_API STATUS FolderCreate(DBHANDLE data, DBHANDLE folderDb, NOTEID format, DBHANDLE formatDb, const char *name,
                               WORD nameLen, DWORD type, DWORD flags, NOTEID *folderId);
DOMINO_API STATUS NIFFindDesignNoteExt(DBHANDLE db, const char *name, WORD noteClass, const char *pattern, NOTEID *id,
                                       DWORD options);
DOMINO_API STATUS FolderDocAdd(DBHANDLE data, DBHANDLE folderDb, NOTEID folderId, DHANDLE table, DWORD flags);

#endif
