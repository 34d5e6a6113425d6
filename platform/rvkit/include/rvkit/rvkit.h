/* rvkit.h - calls of the scanning-engine library (rvkit.dll with its core rvcore.dll).
 *
 * The engine rates a message for spam, names its languages and keeps a trace per session. Every call answers an
 * unsigned 32-bit code, 0 for success; texts are UTF-16 (char16_t) with a length in UTF-16 units and no NUL.
 * A session is created from a message in memory, used by one thread at a time and destroyed by its owner.
 * Failure answers are listed beside each call; see RVKIT_E_* below.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t RVKIT_SESSION;

/* Answers. */
#define RVKIT_OK 0u
#define RVKIT_E_NO_MEMORY 2u
#define RVKIT_E_BUFFER_TOO_SMALL 3u
#define RVKIT_E_NO_MORE_ENTRIES 4u
#define RVKIT_E_INVALID_ARGUMENT 5u
#define RVKIT_E_NOT_INITIALIZED 0x10000u
#define RVKIT_E_ALREADY_INITIALIZED 0x10002u
#define RVKIT_E_UPDATE_NOT_NEWER 0x10004u
#define RVKIT_E_UPDATE_INCOMPATIBLE 0x10005u
#define RVKIT_E_UPDATE_UNSIGNED 0x10006u
#define RVKIT_E_UPDATE_UNREACHABLE 0x10008u
#define RVKIT_E_UPDATE_NOT_WRITTEN 0x10009u
#define RVKIT_E_TOO_DEEP 0x20000u
#define RVKIT_E_UNKNOWN_SESSION 0x20001u
#define RVKIT_E_SESSION_BUSY 0x20002u
#define RVKIT_PROBABILITY_1_19 0x30001u
#define RVKIT_PROBABILITY_20_39 0x30002u
#define RVKIT_PROBABILITY_40_59 0x30003u
#define RVKIT_PROBABILITY_60_79 0x30004u
#define RVKIT_PROBABILITY_80_100 0x30005u
#define RVKIT_E_CREDENTIALS_REJECTED 0x30006u

/* Engine: load the core file (path relative to the current directory), update it, read its version, shut down. */
uint32_t RVKIT_Engine_Initialize(const char16_t *path, uint32_t len);
uint32_t RVKIT_Engine_Shutdown(void);
uint32_t RVKIT_Engine_GetVersion(char16_t *ver, uint32_t *verLen, char16_t *build, uint32_t *buildLen);
uint32_t RVKIT_Engine_Update(const char16_t *source, uint32_t len);

/* Community: the server group is engine-wide, the credentials belong to one session. */
uint32_t RVKIT_Spam_SetCommunityServerGroup(const char16_t *group, uint32_t len, uint32_t param);
uint32_t RVKIT_Spam_SetCommunityCredentials(RVKIT_SESSION session, int32_t product, int32_t account,
                                            const char16_t *password, uint32_t len);

/* Sessions. */
uint32_t RVKIT_Session_CreateFromMemory(const uint8_t *message, uint32_t len, RVKIT_SESSION *out);
uint32_t RVKIT_Session_Destroy(RVKIT_SESSION session);
uint32_t RVKIT_Session_GetLastTrace(RVKIT_SESSION session, uint32_t index, uint32_t *depth, char16_t *buf,
                                    uint32_t *size);

/* Rating. */
uint32_t RVKIT_Spam_GetProbability(RVKIT_SESSION session, int32_t param, int32_t *probability);
uint32_t RVKIT_Spam_GetCommunityStatistics(RVKIT_SESSION session, uint32_t *v1, uint32_t *v2, uint32_t *v3,
                                           uint32_t *v4, uint32_t *v5, uint32_t *v6, uint32_t *v7);
uint32_t RVKIT_Language_GetLanguageRelevance(RVKIT_SESSION session, uint32_t index, int32_t *language,
                                             uint32_t *relevance);

#ifdef __cplusplus
}
#endif
