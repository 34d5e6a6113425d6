/* names.h - directory services of the Domino C API stand-in: the address books of a server.
 *
 * The list comes from notes.ini Names (default "names.nsf"); an unknown server gives
 * ERR_SI_SERVER_NOT_RESPONDING. */
#ifndef DOMINO_NAMES_H
#define DOMINO_NAMES_H

#include "domino/types.h"

/* list: a memory handle holding the NUL-terminated names one after another; totalLen counts every byte. */
DOMINO_API STATUS NAMEGetAddressBooks(const char *server, WORD options, WORD *count, WORD *totalLen, DHANDLE *list);

#endif
