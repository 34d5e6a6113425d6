/* standin.h - test controls of the scanning-engine stand-in (not part of the engine's interface).
 *
 * Injection makes a named call answer a given code without acting, for `count` calls (0 = every call) after
 * `after` calls that passed; a delay holds a named call for some milliseconds while its session is busy, so a
 * test can meet a busy session from a second thread. The environment variables RVKIT_STANDIN_INJECT
 * ("fn=answer[@after][xcount];...") and RVKIT_STANDIN_CALLLOG (file; one line "function answer" per call)
 * are read at the first call, so tests in another process can steer and count the engine too; injections from
 * the environment hold for the whole process, RVKIT_STANDIN_ClearInjections clears those set by calls, and delays.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void RVKIT_STANDIN_Inject(const char *fn, uint32_t answer, uint32_t after, uint32_t count);
void RVKIT_STANDIN_ClearInjections(void);
uint32_t RVKIT_STANDIN_CallCount(const char *fn);
void RVKIT_STANDIN_ResetCallCounts(void);
uint32_t RVKIT_STANDIN_OpenSessions(void);
void RVKIT_STANDIN_SetDelay(const char *fn, uint32_t milliseconds);

#ifdef __cplusplus
}
#endif
