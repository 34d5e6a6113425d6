/* MimeDirectory.cpp - the MIME calls: the MIME test of a note, its MIME directory and the entities in it.
 *
 * A directory is a parsed copy of the note's Body taken at open, so later changes to the note never move it.
 * An entity reference packs its directory's handle and its index; nothing is dereferenced before both are
 * checked against the handle table, so a reference of a freed or foreign directory answers ERR_SI_MIME_ENTITY
 * and a forged one never touches memory. Data calls copy bounded ranges of the text into new memory handles. */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "domino/mime.h"

#include "Database.h"
#include "HandleTable.h"
#include "Memory.h"
#include "MimeParser.h"
#include "Note.h"
#include "Runtime.h"
#include "Storage.h"
#include "Text.h"

namespace standin {

namespace {

// The tree holds byte offsets into text, so text must stay unchanged once it has been parsed.
class MimeDirectory : public HandleObject {
public:
    // Kept for comparison: MIMEGetEntityData refuses an entity whose directory was opened from
    // another note handle.
    NOTEHANDLE note = NULLHANDLE;
    std::string text;
    mime::Tree tree;
    bool truncated = false;
};

constexpr DWORD kAllData = 0xFFFFFFFFu;
// With a 32-bit pointer the handle, shifted up by 32, would not fit.
static_assert(sizeof(std::uintptr_t) >= 8, "an entity reference packs a handle and an index");

// The handle fills the upper 32 bits and index + 1 the lower, so a low half of zero never names an
// entity. Directory 5 with index 0 becomes 0x0000000500000001. The index must stay below
// 0xFFFFFFFF, or the sum would spill into the handle.
PMIMEENTITY MakeEntity(DHANDLE directory, size_t index) {
    const std::uintptr_t packed = (static_cast<std::uintptr_t>(directory) << 32) | (index + 1);
    return reinterpret_cast<PMIMEENTITY>(packed);
}

// The shared pointer keeps the tree alive while entity points into it, even if another thread
// frees the directory in the meantime.
struct EntityRef {
    std::shared_ptr<MimeDirectory> directory;
    DHANDLE handle = NULLHANDLE;
    const mime::Entity *entity = nullptr;
    size_t index = 0;
};

// The directory and entity behind a reference; empty for null, freed, foreign or forged references.
EntityRef Resolve(PMIMEENTITY reference) {
    EntityRef ref;
    const auto packed = reinterpret_cast<std::uintptr_t>(reference);
    const auto handle = static_cast<DHANDLE>(packed >> 32);
    const auto slot = static_cast<std::uint32_t>(packed & 0xFFFFFFFFu);
    if (handle == NULLHANDLE || slot == 0)
        return ref;
    auto directory = HandleTable::Instance().Get<MimeDirectory>(handle, HandleKind::MimeDirectory);
    // Slot 0 was turned away above, so slot - 1 cannot wrap. With three entities, slots 1 to 3
    // pass and 4 is refused.
    if (!directory || slot - 1 >= directory->tree.entities.size())
        return ref;
    // The local pointer is empty after this move, so the entity address below has to be taken
    // through ref.directory.
    ref.directory = std::move(directory);
    ref.handle = handle;
    ref.index = slot - 1;
    ref.entity = &ref.directory->tree.entities[ref.index];
    return ref;
}

// A note can hold several items of one name, so the search resumes after each one of the wrong
// type. The result points into note.items: callers hold the note's mutex and must be done with it
// before unlocking.
const NoteItem *FindItem(const Note &note, std::string_view name, WORD type) {
    for (int at = note.Find(name); at >= 0; at = note.Find(name, static_cast<size_t>(at) + 1))
        if (note.items[static_cast<size_t>(at)].type == type)
            return &note.items[static_cast<size_t>(at)];
    return nullptr;
}

// Both the flag, with exactly the value "1", and a MIME Body are required. NSTANDIN_MailNoteFill
// writes the flag before the header items and Body last, so a fill that stops early adds the flag
// without the Body.
bool HasNativeMime(const Note &note) {
    const NoteItem *flag = FindItem(note, "$NoteHasNativeMIME", TYPE_TEXT);
    return flag != nullptr && flag->value == "1" && FindItem(note, "Body", TYPE_MIME_PART) != nullptr;
}

// The answer of a completeness question: the injected value when one is set, failure form when not initialised.
template <class Answer> DWORD Question(const char *name, PMIMEENTITY entity, DWORD failure, Answer answer) {
    // Ready and Injected are asked separately because their outcomes differ: a call that is not
    // ready answers failure, while an injected status is itself returned as the DWORD answer.
    // Callers pass the pessimistic value as failure: 1 for partial and truncated, 0 for complete.
    Call call(name);
    if (call.Ready() != NOERROR)
        return failure;
    if (STATUS injected = call.Injected())
        return injected;
    EntityRef ref = Resolve(entity);
    if (!ref.entity) {
        call.Result(ERR_SI_MIME_ENTITY);
        return failure;
    }
    return answer(ref);
}

// Shared walk for first child and next sibling. Reaching the end is no error: the status is
// NOERROR and *out stays null, so a caller's loop must test the pointer as well as the status.
STATUS Step(const char *name, DHANDLE directory, PMIMEENTITY entity, PMIMEENTITY *out, bool first) {
    Call call(name);
    if (out)
        *out = nullptr;
    if (STATUS status = call.Enter())
        return status;
    if (out == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    EntityRef ref = Resolve(entity);
    // The reference carries its own directory handle, which must match the one passed in; a valid
    // entity of another open directory is refused.
    if (!ref.entity || ref.handle != directory)
        return call.Result(ERR_SI_MIME_ENTITY);
    const size_t next = first ? ref.entity->firstChild : ref.entity->nextSibling;
    if (next != mime::kNone)
        *out = MakeEntity(ref.handle, next);
    return NOERROR;
}

} // namespace

} // namespace standin

using standin::Call;

DOMINO_API BOOL NSFNoteHasMIME(NOTEHANDLE note) {
    Call call("NSFNoteHasMIME");
    standin::NoteAccess access = standin::AccessNote(call, note);
    if (access.status != NOERROR)
        return FALSE;
    // The flag and the Body are looked up under one lock, so the answer reflects a single state of
    // the note.
    std::lock_guard lock(access.note->mutex);
    return standin::HasNativeMime(*access.note) ? TRUE : FALSE;
}

DOMINO_API STATUS MIMEOpenDirectory(NOTEHANDLE note, DHANDLE *directory) {
    Call call("MIMEOpenDirectory");
    if (directory)
        *directory = NULLHANDLE;
    standin::NoteAccess access = standin::AccessNote(call, note);
    if (access.status)
        return access.status;
    if (directory == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    try {
        auto parsed = std::make_shared<standin::MimeDirectory>();
        {
            // The lock covers only the copying. Parsing runs after it on the private copy, so a
            // large message does not hold up other users of the note.
            std::lock_guard lock(access.note->mutex);
            const standin::NoteItem *body = standin::FindItem(*access.note, "Body", TYPE_MIME_PART);
            // Only the Body item is required here, not the $NoteHasNativeMIME flag, so a note can
            // open although NSFNoteHasMIME answers FALSE.
            if (body == nullptr)
                return call.Result(ERR_SI_NOT_MIME);
            parsed->text = body->value;
            parsed->truncated = access.note->Find("$MIMETruncated") >= 0;
        }
        parsed->note = note;
        // Parse gets a view of the stored copy, not of the note's item, and the ranges it returns
        // are cut from that same string later.
        parsed->tree = standin::mime::Parse(parsed->text);
        DHANDLE handle = standin::HandleTable::Instance().Add(standin::HandleKind::MimeDirectory, std::move(parsed));
        if (handle == NULLHANDLE)
            return call.Result(ERR_SI_NO_MEMORY);
        *directory = handle;
        return NOERROR;
    } catch (const std::bad_alloc &) {
        return call.Result(ERR_SI_NO_MEMORY);
    }
}

DOMINO_API STATUS MIMEGetRootEntity(DHANDLE directory, PMIMEENTITY *root) {
    Call call("MIMEGetRootEntity");
    if (root)
        *root = nullptr;
    if (STATUS status = call.Enter())
        return status;
    if (root == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    // Checking the handle is enough, since Parse creates entity 0 even for an empty message.
    if (!standin::HandleTable::Instance().Find(directory, standin::HandleKind::MimeDirectory))
        return call.Result(ERR_SI_INVALID_HANDLE);
    *root = standin::MakeEntity(directory, 0);
    return NOERROR;
}

DOMINO_API STATUS MIMEFreeDirectory(DHANDLE directory) {
    Call call("MIMEFreeDirectory");
    if (STATUS status = call.Enter()) {
        if (call.WasInjected())
            standin::HandleTable::Instance().FreeRefused(directory);
        return status;
    }
    // Once removed, the directory's references no longer resolve. A call that already resolved one
    // finishes on its shared pointer, and memory handles from MIMEGetEntityData hold their own
    // copies.
    if (!standin::HandleTable::Instance().Remove(directory, standin::HandleKind::MimeDirectory))
        return call.Result(ERR_SI_INVALID_HANDLE);
    return NOERROR;
}

// Looks at the root whichever entity is passed. MediaType has lower-cased the type and cut its
// parameters, so "Message/Partial; number=1" compares equal.
DOMINO_API DWORD MIMEIsPartialMessage(PMIMEENTITY entity) {
    return standin::Question("MIMEIsPartialMessage", entity, 1, [](const standin::EntityRef &ref) -> DWORD {
        return ref.directory->tree.entities[0].contentType == "message/partial" ? 1 : 0;
    });
}

DOMINO_API DWORD MIMEIsTruncated(PMIMEENTITY entity) {
    // The mark belongs to the whole directory and dates from the open: it tells whether the note
    // then had a $MIMETruncated item.
    return standin::Question("MIMEIsTruncated", entity, 1,
                             [](const standin::EntityRef &ref) -> DWORD { return ref.directory->truncated ? 1 : 0; });
}

// A single multipart that was scanned without finding its closing delimiter makes the whole tree
// incomplete, so each entity of a directory gives the same answer.
DOMINO_API DWORD MIMEIsComplete(PMIMEENTITY entity) {
    return standin::Question("MIMEIsComplete", entity, 0, [](const standin::EntityRef &ref) -> DWORD {
        return ref.directory->tree.complete ? 1 : 0;
    });
}

DOMINO_API STATUS MIMEHeaderNameToItemName(DWORD, const char *header, const void *, char *item, WORD size,
                                           WORD *itemLen, WORD *itemType, WORD *itemFlags) {
    Call call("MIMEHeaderNameToItemName");
    const std::string_view name = standin::CText(header);
    if (itemLen)
        *itemLen = 0;
    if (item && size > 0)
        item[0] = '\0';
    if (STATUS status = call.Enter(name))
        return status;
    if (name.empty())
        return call.Result(ERR_SI_MIME_HEADER);
    // The same characters ValidFieldName allows in MailStore.cpp: printable ASCII without blank or
    // colon.
    for (unsigned char c : name)
        if (c < 33 || c > 126 || c == ':')
            return call.Result(ERR_SI_MIME_HEADER);
    const WORD length = standin::CopyOut(name, item, size);
    if (itemLen)
        *itemLen = length;
    // Type and flag match what NSTANDIN_MailNoteFill gives header items. No note is consulted, so
    // success does not mean that such an item exists.
    if (itemType)
        *itemType = TYPE_RFC822_TEXT;
    if (itemFlags)
        *itemFlags = ITEM_SUMMARY;
    return NOERROR;
}

// Works in two modes. With data null it only reports the length in *len; otherwise it copies the
// range into a new memory handle that the caller frees with OSMemFree.
DOMINO_API STATUS MIMEGetEntityData(NOTEHANDLE note, PMIMEENTITY entity, DWORD kind, DWORD offset, DWORD count,
                                    DHANDLE *data, DWORD *len) {
    Call call("MIMEGetEntityData");
    if (data)
        *data = NULLHANDLE;
    if (len)
        *len = 0;
    standin::NoteAccess access = standin::AccessNote(call, note);
    if (access.status)
        return access.status;
    // len is required in both modes. The bound on kind matters because the switch below treats
    // whatever is not body, headers or epilogue as a delimiter request.
    if (len == nullptr || kind > MIME_DATA_DELIMITER)
        return call.Result(ERR_SI_ARGUMENT);
    standin::EntityRef ref = standin::Resolve(entity);
    if (!ref.entity || ref.directory->note != note)
        return call.Result(ERR_SI_MIME_ENTITY);

    const standin::mime::Entity &e = *ref.entity;
    // Null stands for a part the entity does not have: the root has no delimiter, and a leaf or
    // unclosed multipart no epilogue. For a split multipart, body is just the preamble before its
    // first delimiter.
    const standin::mime::Range *range = nullptr;
    switch (kind) {
    case MIME_DATA_BODY:
        range = &e.body;
        break;
    case MIME_DATA_HEADERS:
        range = &e.header;
        break;
    case MIME_DATA_EPILOGUE:
        range = e.hasEpilogue ? &e.epilogue : nullptr;
        break;
    default:
        range = e.hasDelimiter ? &e.delimiter : nullptr;
        break;
    }
    if (range == nullptr)
        return call.Result(ERR_MIME_NODATA);
    const size_t size = range->Size();
    // Both values are unsigned, so an offset past the end must give 0 here instead of wrapping. A
    // range of 1000 bytes read from offset 900 leaves 100, and a count of 200 then delivers 100.
    const size_t available = offset < size ? size - offset : 0;
    // A length query on an empty remainder succeeds with 0, while the copying mode below answers
    // ERR_MIME_NODATA for it.
    if (data == nullptr) {
        *len = static_cast<DWORD>(count == standin::kAllData ? available : std::min<size_t>(available, count));
        return NOERROR;
    }
    // kAllData needs no case of its own here, as it is the largest count and the minimum picks
    // what is available.
    const size_t deliver = std::min<size_t>(available, count);
    if (deliver == 0)
        return call.Result(ERR_MIME_NODATA);
    try {
        // Offsets are relative to the entity's range, so range->begin turns them into positions in
        // the message text.
        DHANDLE handle =
            standin::NewMemory(std::string_view(ref.directory->text).substr(range->begin + offset, deliver));
        if (handle == NULLHANDLE)
            return call.Result(ERR_SI_NO_MEMORY);
        *data = handle;
        *len = static_cast<DWORD>(deliver);
        return NOERROR;
    } catch (const std::bad_alloc &) {
        return call.Result(ERR_SI_NO_MEMORY);
    }
}

DOMINO_API STATUS MIMEGetFirstSubpart(DHANDLE directory, PMIMEENTITY entity, PMIMEENTITY *first) {
    return standin::Step("MIMEGetFirstSubpart", directory, entity, first, true);
}

DOMINO_API STATUS MIMEGetNextSibling(DHANDLE directory, PMIMEENTITY entity, PMIMEENTITY *next) {
    return standin::Step("MIMEGetNextSibling", directory, entity, next, false);
}

// Zero also comes back when Enter fails, so it does not by itself prove the reference bad.
DOMINO_API DWORD MIMEEntityIsValid(PMIMEENTITY entity) {
    Call call("MIMEEntityIsValid");
    if (call.Enter() != NOERROR)
        return 0;
    return standin::Resolve(entity).entity != nullptr ? 1 : 0;
}
