/* mailstore.h - how a received message is stored on a mail note; shared by the SMTP listener and nsfctl import.
 *
 * Not part of the emulated interface. The message is the text as received after dot-unstuffing, with CR LF line
 * ends. Fails with ERR_SI_ARGUMENT on a missing argument and with the status of the first item that cannot be
 * written; header fields that would not fit an item are left in Body only. */
#ifndef DOMINO_MAILSTORE_H
#define DOMINO_MAILSTORE_H

#include "domino/types.h"

/* Writes Form "Memo", Recipients (in order), SMTPOriginator, PostedDate = *arrival, $NoteHasNativeMIME "1", one
 * RFC 822 text item per top-level header field, and Body (MIME part, the whole message) onto a new note. */
DOMINO_API STATUS NSTANDIN_MailNoteFill(NOTEHANDLE note, const char *message, DWORD length, const char *sender,
                                        const char *const *recipients, WORD count, const TIMEDATE *arrival);

#endif
