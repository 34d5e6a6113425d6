/* search.h - formula compilation and database search of the Domino C API stand-in.
 *
 * A compiled formula lives in a memory handle freed with OSMemFree. A search passes the notes of a snapshot
 * taken at its start, in ascending id order, and holds no transaction while its callback runs. */
#ifndef DOMINO_SEARCH_H
#define DOMINO_SEARCH_H

#include "domino/types.h"

typedef STATUS (*NSFSEARCHPROC)(void *param, SEARCH_MATCH *match, ITEM_TABLE *summary);

/* A syntax error gives ERR_SI_FORMULA with error, line, column, offset and length; the outputs may alias. */
DOMINO_API STATUS NSFFormulaCompile(const char *name, WORD nameLen, const char *text, WORD textLen,
                                    FORMULAHANDLE *formula, WORD *compiledLen, STATUS *error, WORD *line, WORD *column,
                                    WORD *offset, WORD *length);
DOMINO_API STATUS NSFSearch(DBHANDLE db, FORMULAHANDLE formula, const char *viewTitle, WORD flags, WORD classMask,
                            const TIMEDATE *since, NSFSEARCHPROC proc, void *param, TIMEDATE *until);

#endif
