// EmRecord - reads the record of the SMTP accept event.
#include "smtp/EmRecord.h"

#include "domino/em.h"

#include "common/DominoApiTools.h"

// Copies the four argument slots in order through one moving cursor, so the reads cannot be
// reordered. The first keeps only its low 16 bits: 0x00020005 becomes 5; valid is set last.
EmRecord::EmRecord(const EMRECORD *record) {
    if (record == nullptr || record->EId != EM_SMTPMESSAGEACCEPT || record->Ap == nullptr)
        return;
    notificationType = record->NotificationType;
    if (notificationType == EM_AFTER) {
        status = record->Status;
        statusText = DominoApiTools::GetStatusText(status);
    }
    argumentCursor = record->Ap;
    firstArgument = *argumentCursor++ & 0xFFFF;
    noteHandle = *argumentCursor++;
    thirdArgument = *argumentCursor++;
    fourthArgument = *argumentCursor++;
    valid = true;
}
