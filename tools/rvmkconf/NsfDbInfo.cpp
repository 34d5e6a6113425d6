// NsfDbInfo - the information buffer of one database, read once and written back by Save.
//
// Save writes the information first and the icon note's "$TITLE" after it; the icon note is closed before any error
// leaves, a refused close tried once more in silence (NoteHandle). Every failure is an NsfDbInfoError with the step's
// text and the status text.
#include "tools/rvmkconf/NsfDbInfo.h"

#include <cstring>

#include "domino/nsf.h"

#include "common/DominoApiTools.h"
#include "common/NoteHandle.h"

namespace {

constexpr WORD kFieldBufferSize = 128;
constexpr NOTEID kIconNoteId = NOTE_ID_SPECIAL | NOTE_CLASS_ICON;

NsfDbInfo::NsfDbInfoError Failure(const wchar_t *text, STATUS status) {
    return NsfDbInfo::NsfDbInfoError(text + DominoApiTools::GetStatusText(status));
}

} // namespace

NsfDbInfo::NsfDbInfo(const DBHANDLE &database) : database_(database) {
    const STATUS status = NSFDbInfoGet(database_, info_);
    info_[NSF_INFO_SIZE - 1] = '\0';
    if (status != NOERROR) {
        throw Failure(L"NSFDbInforGet failed: ", status);
    }
}

std::string NsfDbInfo::GetTemplateName() const {
    return GetField(INFOPARSE_CLASS);
}

std::string NsfDbInfo::GetField(WORD field) const {
    char value[kFieldBufferSize] = {};
    NSFDbInfoParse(info_, field, value, kFieldBufferSize - 1);
    value[kFieldBufferSize - 1] = '\0';
    return std::string(value);
}

void NsfDbInfo::SetDesignClass(const std::string &designClass) {
    NSFDbInfoModify(info_, INFOPARSE_DESIGN_CLASS, designClass.c_str());
}

void NsfDbInfo::Save() {
    STATUS status = NSFDbInfoSet(database_, info_);
    if (status != NOERROR) {
        throw Failure(L"NSFDbInforSet failed: ", status);
    }
    NOTEHANDLE opened = NULLHANDLE;
    status = NSFNoteOpen(database_, kIconNoteId, 0, &opened);
    if (status != NOERROR) {
        throw Failure(L"Could not open icon note: ", status);
    }
    NoteHandle icon(opened);
    const WORD length = static_cast<WORD>(::strnlen(info_, NSF_INFO_SIZE));
    status = NSFItemSetText(icon.GetHandle(), "$TITLE", info_, length);
    if (status != NOERROR) {
        throw Failure(L"Could not set text on icon note:", status);
    }
    status = NSFNoteUpdate(icon.GetHandle(), 0);
    if (status != NOERROR) {
        throw Failure(L"Could not update note: ", status);
    }
    status = icon.TryClose();
    if (status != NOERROR) {
        throw Failure(L"Could not close note: ", status);
    }
}
