/* api.h - the whole Domino C API stand-in in one include.
 *
 * Every header of the emulated interface; the stand-in's own helpers (mailstore.h) and its test controls (standin.h)
 * are not part of it and are included by name where they are used. */
#ifndef DOMINO_API_H
#define DOMINO_API_H

#include "domino/addin.h"
#include "domino/em.h"
#include "domino/hook.h"
#include "domino/mime.h"
#include "domino/names.h"
#include "domino/nsf.h"
#include "domino/os.h"
#include "domino/search.h"
#include "domino/types.h"

#endif
