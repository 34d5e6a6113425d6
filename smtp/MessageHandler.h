// MessageHandler - the per-message work of the SMTP extension inside the SMTP accept event.
//
// OnSmtpMessageAccept skips a note that already carries the verdict mark and a note without MIME content, reloads the
// settings when due, reads the message text, looks the sender up in the sender filter, has the engine rate a message
// whose sender is on neither list, and writes the address and verdict items onto the note. It answers the continue
// status 725 on every path it returns from; each expected failure (message text, engine, credentials, item writes)
// is logged at its level; a verdict it could write only in part loses its mark, so the note is not taken for
// scanned. Anything else leaves it for the callback's catch-all. The handler, the settings reload and
// the scan work only on the objects of the context they are given.
#pragma once

#include <cstdint>
#include <string>

#include "domino/types.h"

struct ExtensionContext;
class Logger;
class MimeNote;
class NsfNote;
class RVLConfiguration;

STATUS OnSmtpMessageAccept(ExtensionContext &context, const EMRECORD *record);
STATUS OnSmtpMessageAcceptAfter(const EMRECORD *record);
// True when the note's RavelinScanned is the text "Yes" exactly; a RavelinScanned of another type throws.
bool IsScanned(NsfNote &note, Logger &logger);
// Reloads the configuration, then the sender filter, when due; logs each outcome and returns normally after a failed
// reload.
void ReloadSettings(ExtensionContext &context);
// The verdict stage of one read message: scan for colour None, RavelinFrom, RavelinTo, the verdict, the result line.
// configuration is the snapshot that the call took once.
void ScanMessage(ExtensionContext &context, NsfNote &note, const MimeNote &message, const std::string &sender,
                 std::int32_t colour, const RVLConfiguration &configuration);
