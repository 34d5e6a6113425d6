/* testem.cpp - an Extension Manager library for the host's tests.
 *
 * In nsmtp.exe it registers for the SMTP accept event (before) and records each message it sees: the sender, the
 * thread and how many calls ran at that moment; it marks the note with TestEMSeen and refuses a sender containing
 * "em-refuse". Attach, registration and detach are recorded too. */
#include <atomic>
#include <chrono>
#include <string>
#include <sys/syscall.h>
#include <thread>

#include "domino/api.h"
#include "domino/em.h"

#include "testlog.h"

namespace {

HEMREGISTRATION registration = NULLHANDLE;
std::atomic<int> inFlight{0};

STATUS Handler(EMRECORD *record) {
    if (record->EId != EM_SMTPMESSAGEACCEPT || record->NotificationType != EM_BEFORE)
        return ERR_EM_CONTINUE;
    const NOTEHANDLE note = record->Ap[1];
    char sender[256] = {0};
    NSFItemGetText(note, "SMTPOriginator", sender, sizeof sender);
    const int running = ++inFlight;
    // Long enough that messages sent at once overlap here.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    NSFItemSetText(note, "TestEMSeen", "1", 1);
    TestLog("em message " + std::string(sender) + " connection " + std::to_string(record->Ap[0]) + " thread " +
            std::to_string(::syscall(SYS_gettid)) + " concurrent " + std::to_string(running));
    --inFlight;
    if (std::string(sender).find("em-refuse") != std::string::npos)
        return ERR_SI_ARGUMENT;
    return ERR_EM_CONTINUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int DllMain(void *, DWORD reason, void *) {
    if (reason == 0 && registration != NULLHANDLE) {
        const STATUS status = EMDeregister(registration);
        registration = NULLHANDLE;
        TestLog("em deregister " + std::to_string(status));
    }
    TestLog(std::string("em ") + (reason == 1 ? "attach " : "detach ") + ProgramName());
    return 1;
}

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void) {
    if (ProgramName() != "nsmtp.exe")
        return NOERROR;
    WORD recursion = 0;
    STATUS status = EMCreateRecursionID(&recursion);
    if (status == NOERROR)
        status = EMRegister(EM_SMTPMESSAGEACCEPT, EM_REG_BEFORE, Handler, recursion, &registration);
    TestLog("em register " + std::to_string(status));
    return status;
}
