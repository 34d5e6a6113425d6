// win/codepage.h - conversion between code-page bytes and wide text (one wchar_t per code point).
//
// UTF-8 (65001) and Windows-1252 (also the ANSI page 0, unless PLATWIN_ACP names another) are converted here; UTF-7
// (65000) and the other pages known by number go through iconv. Failures return 0 (FALSE) and set the last error:
// 122 output too small, 87 unknown page or bad argument, 1004 flags a page does not take, 1113 invalid input
// under MB_ERR_INVALID_CHARS. A character a page cannot hold becomes its default character and sets *usedDefault.
#pragma once

#include "win/types.h"

namespace win {

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF7 = 65000;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr UINT MAX_DEFAULTCHAR = 2;
inline constexpr UINT MAX_LEADBYTES = 12;

struct CPINFO {
    UINT MaxCharSize;                  // largest number of bytes one character takes
    BYTE DefaultChar[MAX_DEFAULTCHAR]; // the byte(s) written for a character the page cannot hold
    BYTE LeadByte[MAX_LEADBYTES];      // not filled (always zero)
};

// srcLen -1: src is NUL-terminated and the NUL is converted too; cap 0: returns the needed size, writes nothing.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char *src, int srcLen, wchar_t *dst, int cap);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t *src, int srcLen, char *dst, int cap,
                        const char *defaultChar, BOOL *usedDefault);
BOOL GetCPInfo(UINT codePage, CPINFO *info);
BOOL IsValidCodePage(UINT codePage);

} // namespace win
