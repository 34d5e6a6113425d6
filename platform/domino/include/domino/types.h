/* types.h - the basic types, handles, constants and statuses of the Domino C API stand-in.
 *
 * Layouts are this stand-in's own; the names and fixed values are those the callers use.
 * Every header of the stand-in includes this one; it compiles as C and as C++. */
#ifndef DOMINO_TYPES_H
#define DOMINO_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
#define DOMINO_EXTERN_C extern "C"
#else
#define DOMINO_EXTERN_C
#endif
/* C linkage keeps the symbol names unmangled, so C and C++ callers link to the same functions;
   default visibility keeps them exported even when the library is compiled with hidden symbols. */
#define DOMINO_API DOMINO_EXTERN_C __attribute__((visibility("default")))

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int32_t BOOL;
typedef double NUMBER;
typedef WORD STATUS;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define NOERROR 0
#define ERR_MASK 0x3FFF
/* Keeps the low 14 bits and drops the two above them: 0x7E0E gives 0x3E0E. The statuses defined
   below all fit in 14 bits, so ERR leaves them unchanged. */
#define ERR(s) ((STATUS)((s)&ERR_MASK))

typedef DWORD DHANDLE;
typedef DWORD DBHANDLE;
typedef DWORD NOTEHANDLE;
typedef DWORD FORMULAHANDLE;
typedef DWORD HEMREGISTRATION;
/* The handle types are all the same DWORD, so the compiler accepts a note handle where a database
   handle is due; the caller has to keep them apart. */
#define NULLHANDLE ((DWORD)0)

typedef DWORD NOTEID;

/* Innards[0]: hundredths of a second since midnight UTC; Innards[1]: Julian day number of the UTC date. */
typedef struct {
    /* One hour past midnight UTC is 60 * 60 * 100 = 360000, and the last hundredth of a day is
       8639999. A comparison has to look at Innards[1] first; starting with Innards[0] would sort
       by time of day. */
    DWORD Innards[2];
} TIMEDATE;

typedef struct {
    DHANDLE pool;
    WORD block;
} BLOCKID;

typedef struct {
    TIMEDATE File;
    TIMEDATE Note;
} UNID;

typedef struct {
    TIMEDATE File;
    TIMEDATE Note;
    DWORD Sequence;
    TIMEDATE SequenceTime;
} ORIGINATORID;

typedef struct {
    TIMEDATE File;
    TIMEDATE Note;
    NOTEID NoteID;
} GLOBALINSTANCEID;

typedef struct {
    GLOBALINSTANCEID ID;
    ORIGINATORID OriginatorID;
    WORD NoteClass;
    BYTE SERetFlags;
    BYTE Reserved;
    DWORD SummaryLength;
} SEARCH_MATCH;
#define SE_FMATCH 0x01

typedef struct {
    WORD Length;
    WORD Items;
} ITEM_TABLE;

typedef struct {
    TIMEDATE ID;
    WORD Flags;
    WORD CutoffInterval;
    TIMEDATE Cutoff;
} DBREPLICAINFO;

typedef struct {
    LONG MajorVersion;
    LONG MinorVersion;
    LONG MaintenanceVersion;
    LONG Reserved[5];
} BUILDVERSION;

typedef struct {
    int year, month, day, weekday, hour, minute, second, hundredth, dst, zone;
    TIMEDATE GM;
} TIME;

typedef struct {
    WORD Flags;
    char DateSep[5];
    char TimeSep[5];
    char DecimalSep[5];
    char ThousandSep[5];
    char AMString[8];
    char PMString[8];
    BYTE Reserved[96];
} INTLFORMAT;
#define INTL_YMD 0x0080
#define INTL_24HOUR 0x0008
#define INTL_ZERO_PAD 0x0004

typedef struct {
    BYTE Date;
    BYTE Time;
    BYTE Zone;
    BYTE Structure;
} TFMT;

/* Extension Manager record: Ap points at 4-byte argument slots. */
typedef struct {
    WORD EId;
    WORD NotificationType;
    WORD Status;
    /* The record carries no slot count, so a handler has to know from EId how many slots it may
       read. */
    const DWORD *Ap;
} EMRECORD;

/* Item type words. */
#define TYPE_ERROR 0x0000
#define TYPE_UNAVAILABLE 0x0200
/* The text types share the high byte 0x05: (type & 0xFF00) == 0x0500 accepts plain text, lists and
   RFC 822 text alike, so code that handles just one of them compares the whole word. */
#define TYPE_TEXT 0x0500
#define TYPE_TEXT_LIST 0x0501
#define TYPE_RFC822_TEXT 0x0502
#define TYPE_NUMBER 0x0300
#define TYPE_NUMBER_RANGE 0x0301
#define TYPE_TIME 0x0400
#define TYPE_TIME_RANGE 0x0401
#define TYPE_OBJECT 0x0003
#define TYPE_SIGNATURE 0x0008
#define TYPE_MIME_PART 0x0019
#define ITEM_SUMMARY 0x0004

/* Note classes. */
#define NOTE_CLASS_DOCUMENT 0x0001
#define NOTE_CLASS_INFO 0x0002
#define NOTE_CLASS_FORM 0x0004
#define NOTE_CLASS_VIEW 0x0008
#define NOTE_CLASS_ICON 0x0010
#define NOTE_CLASS_DESIGN 0x0020
#define NOTE_CLASS_ACL 0x0040
#define NOTE_CLASS_HELP_INDEX 0x0080
#define NOTE_CLASS_HELP 0x0100
#define NOTE_CLASS_FILTER 0x0200
#define NOTE_CLASS_FIELD 0x0400
#define NOTE_CLASS_REPLFORMULA 0x0800
/* Bits 1 to 14: the value leaves out NOTE_CLASS_DOCUMENT, and adding that bit gives 0x7FFF,
   documents and the rest together. */
#define NOTE_CLASS_ALLNONDATA 0x7FFE
/* Fills the upper half and leaves the lower 16 bits for a note class: NOTE_ID_SPECIAL |
   NOTE_CLASS_ICON is 0xFFFF0010. */
#define NOTE_ID_SPECIAL 0xFFFF0000u

/* Update flags. */
#define UPDATE_FORCE 0x0001
#define UPDATE_NAME_KEY_WARNING 0x0002
#define UPDATE_NOCOMMIT 0x0004
#define UPDATE_NOREVISION 0x0100
#define UPDATE_NOSTUB 0x0200
#define UPDATE_INCREMENTAL 0x4000
#define UPDATE_DELETED 0x8000

/* Note flags (always 0 unless a test sets them). */
#define NOTE_FLAG_READONLY 0x0001
#define NOTE_FLAG_ABSTRACTED 0x0002
#define NOTE_FLAG_INCREMENTAL 0x0004
#define NOTE_FLAG_LINKED 0x0020
#define NOTE_FLAG_INCREMENTAL_FULL 0x0040
#define NOTE_FLAG_CANONICAL 0x4000

/* Note-information members. */
#define _NOTE_DB 0
/* NSFNoteGetInfo and NSFNoteSetInfo take an untyped pointer and no size, so the variable behind it
   must have the type that goes with the member, such as NOTEID for _NOTE_ID. */
#define _NOTE_ID 1
#define _NOTE_OID 2
#define _NOTE_CLASS 3
#define _NOTE_MODIFIED 4
#define _NOTE_FLAGS 7

/* Database information buffer. */
#define NSF_INFO_SIZE 128
#define INFOPARSE_TITLE 0
#define INFOPARSE_CATEGORIES 1
#define INFOPARSE_CLASS 2
#define INFOPARSE_DESIGN_CLASS 3

/* The directory and network-path calls of os.h take no buffer length, so a buffer passed to them
   needs the full 256 bytes. */
#define MAXPATH 256
#define HOST_LOCAL 0x0F00
#define DFLAGPAT_FOLDER "-G40n^"

/* Statuses the callers rely on. */
#define ERR_ITEM_NOT_FOUND 0x0222
#define ERR_UPDATE_REFUSED 0x0225
/* Decimal 725. A handler that answers NOERROR ends the dispatch, since this value, not 0, lets the
   next handler run. */
#define ERR_EM_CONTINUE 0x02D5
#define ERR_FOLDER_EXISTS 0x0478
#define ERR_MIME_NODATA 0x3AF9

/* Statuses of the stand-in itself. */
#define ERR_SI_NOT_INITIALISED 0x3E01
#define ERR_SI_INVALID_HANDLE 0x3E02
#define ERR_SI_FILE_NOT_FOUND 0x3E03
#define ERR_SI_FILE_EXISTS 0x3E04
#define ERR_SI_NOT_A_DATABASE 0x3E05
#define ERR_SI_DB_BUSY 0x3E06
#define ERR_SI_DB_IO 0x3E07
#define ERR_SI_NOTE_NOT_FOUND 0x3E08
#define ERR_SI_UNID_EXISTS 0x3E09
#define ERR_SI_FORMULA 0x3E0A
#define ERR_SI_SERVER_NOT_RESPONDING 0x3E0B
#define ERR_SI_PATH 0x3E0C
#define ERR_SI_NO_TEMPLATE 0x3E0D
#define ERR_SI_ARGUMENT 0x3E0E
#define ERR_SI_TOO_LONG 0x3E0F
#define ERR_SI_NOT_MIME 0x3E10
#define ERR_SI_MIME_ENTITY 0x3E11
#define ERR_SI_MIME_HEADER 0x3E12
#define ERR_SI_NOT_FOLDER 0x3E13
#define ERR_SI_TIME_TEXT 0x3E14
#define ERR_SI_NO_MEMORY 0x3E15
#define ERR_SI_CONSOLE 0x3E16
#define ERR_SI_DISK_FULL 0x3E17
#define ERR_SI_DISK_IO 0x3E18
#define ERR_SI_ACCESS_DENIED 0x3E19
#define ERR_SI_NOT_A_FILE 0x3E1A
#define ERR_SI_READ_ONLY 0x3E1B
#define ERR_SI_CONSOLE_TIMEOUT 0x3E1C
#define ERR_SI_LOG_HELD 0x3E1D

#endif
