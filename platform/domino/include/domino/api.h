/* api.h - the whole Domino C API stand-in in one include. */
#ifndef DOMINO_API_H
#define DOMINO_API_H

#include "domino/hook.h"
#include "domino/names.h"
#include "domino/nsf.h"
#include "domino/os.h"
#include "domino/search.h"
#include "domino/types.h"
#if defined(__has_include)
#if __has_include("domino/mime.h")
#include "domino/mime.h"
#endif
#if __has_include("domino/em.h")
#include "domino/em.h"
#endif
#if __has_include("domino/addin.h")
#include "domino/addin.h"
#endif
#endif

#endif
