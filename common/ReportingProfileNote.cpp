// ReportingProfileNote - open, write, save and close one profile note, failing in the owner's words.
#include "common/ReportingProfileNote.h"

#include "domino/api.h"

#include "common/DominoApiTools.h"
#include "common/NsfDbConnection.h"
#include "common/NsfNote.h"

ReportingProfileNote::ReportingProfileNote(NsfDbConnection &database, const char *profileName, const std::string *key,
                                           const FailureTexts &texts)
    : profileName_(profileName), texts_(texts) {
    if (key != nullptr)
        key_ = *key;
    STATUS status = ERR_SI_TOO_LONG;
    // A key that a 16-bit length cannot carry would open the note of a cut name.
    if (!key_ || key_->size() <= 0xFFFF) {
        status = NSFProfileOpen(database.GetHandle(), profileName_.c_str(), static_cast<WORD>(profileName_.size()),
                                KeyData(), KeyLength(), TRUE, &handle_);
    }
    if (status != NOERROR) {
        handle_ = NULLHANDLE;
        Fail(texts_.open, status);
    }
}

ReportingProfileNote::~ReportingProfileNote() noexcept {
    if (handle_ != NULLHANDLE)
        NSFNoteClose(handle_); // Close() is the reporting path
}

void ReportingProfileNote::WriteMarkedTextItems(std::initializer_list<MarkedTextItem> items) {
    NsfNote note(handle_);
    for (const MarkedTextItem &entry : items) {
        if (entry.changed)
            note.SetTextItemUtf8(entry.item, entry.field);
    }
}

void ReportingProfileNote::Update() {
    const STATUS status =
        NSFProfileUpdate(handle_, profileName_.c_str(), static_cast<WORD>(profileName_.size()), KeyData(), KeyLength());
    if (status != NOERROR)
        Fail(texts_.update, status);
}

void ReportingProfileNote::Close() {
    const STATUS status = NSFNoteClose(handle_);
    handle_ = NULLHANDLE; // a refused close is not tried again by the destructor
    if (status != NOERROR)
        Fail(texts_.close, status);
}

const char *ReportingProfileNote::KeyData() const {
    return key_ ? key_->data() : nullptr;
}

WORD ReportingProfileNote::KeyLength() const {
    return key_ ? static_cast<WORD>(key_->size()) : 0;
}

void ReportingProfileNote::Fail(const wchar_t *text, STATUS status) const {
    std::wstring message = text;
    if (texts_.withStatusText)
        message += DominoApiTools::GetStatusText(status);
    throw ReportingProfileNoteError(message);
}
