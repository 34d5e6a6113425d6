/* em.h - the Extension Manager: handlers registered for server events and called when a task raises them.
 *
 * A handler runs on the raising thread, in registration order; the first answer other than ERR_EM_CONTINUE ends the
 * dispatch. EMDeregister waits for calls of the handler still running on other threads, so a library may free what
 * its handler uses right after it. A null handler gives ERR_SI_ARGUMENT, an unknown registration ERR_SI_INVALID_HANDLE.
 */
#ifndef DOMINO_EM_H
#define DOMINO_EM_H

#include "domino/types.h"

#define EM_REG_BEFORE 1
#define EM_REG_AFTER 2

#define EM_BEFORE 0
#define EM_AFTER 1

/* Slots of the SMTP accept event: connection number, message note handle, 0, 0. */
#define EM_SMTPMESSAGEACCEPT 226

typedef STATUS (*EMHANDLER)(EMRECORD *record);

DOMINO_API STATUS EMCreateRecursionID(WORD *id);
DOMINO_API STATUS EMRegister(WORD eventId, DWORD flags, EMHANDLER proc, WORD recursionId,
                             HEMREGISTRATION *registration);
DOMINO_API STATUS EMDeregister(HEMREGISTRATION registration);

/* The server's side: raise an event with its argument slots; answers the dispatch result (725 when every handler
 * let it continue or none is registered). */
DOMINO_API STATUS NSTANDIN_EMRaise(WORD eventId, WORD type, WORD status, const DWORD *args, WORD nargs);

#endif
