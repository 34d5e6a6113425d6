// The SMTP extension as the server drives it: attach, start in the SMTP task, messages raised through the Extension
// Manager on notes stored the way the listener stores them, and detach. Each test starts from the library's state as
// it is loaded and from an empty product folder, so the tests of one process do not see each other's.
#include "smtp/Extension.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domino/standin.h"
#include "rvkit/standin.h"

#include "common/CustomerProfile.h"
#include "common/Logger.h"
#include "common/NsfNote.h"
#include "common/ScanningEngine.h"
#include "common/SenderFilterCache.h"
#include "common/SharedConfiguration.h"
#include "common/TextEncoding.h"

#include "ExtensionTestSupport.h"
#include "smtp/ExtensionContext.h"
#include "smtp/ExtensionState.h"
#include "smtp/MessageHandler.h"
#include "tests/support/EngineFault.h"
#include "tests/support/FaultTable.h"

namespace {

using exttest::Message;
using exttest::Raise;

// Drives the library through its real entry points and judges it by what it leaves behind: items
// on the note, lines in the log and files in the product folder. SetUp puts the library's globals
// back to their load state, Start prepares the settings, attaches and starts, and TearDown
// detaches and withdraws the injected faults, clock and delay. A test stores a message in the box,
// raises it and reads the note back through Text and Number. Since the globals, the clock and the
// injections belong to the process, tests of this fixture cannot run side by side in one process.
class Extension : public ::testing::Test {
protected:
    // The server loads the library once per process; here the tests of one process share it, so each begins with
    // every global as the load leaves it and without the logs and message copies of the test before.
    void SetUp() override {
        // Has to come first: once the gate is closed and empty, no handler can still be using the
        // objects destroyed below.
        ExtensionGate.CloseAndWait();
        ExtensionLogger.reset();
        ExtensionEngine.reset();
        ExtensionCustomerProfile.reset();
        ExtensionServerProfile.reset();
        ExtensionSenderFilter.reset();
        // Between these two lines the object does not exist, which is only allowed because the
        // gate above has let the last message out. The new one takes the same storage, so the
        // global keeps its address.
        std::destroy_at(&ExtensionConfiguration); // not assignable: made again as at load
        std::construct_at(&ExtensionConfiguration);
        TaskExecutableName.clear();
        ExtensionStarted = 0;
        ExtensionRecursionId = 0;
        ExtensionRegistration = 0;
        // The attach supplies the handler again. RefusedRegistrationFreesEverything relies on
        // finding it null here.
        ExtensionHandler = nullptr;
        ExtensionProductFolder.clear();
        // Runs after the logger has been destroyed, so no live logger writes into the folder while
        // it is removed.
        std::filesystem::remove_all(exttest::ProductFolder());
    }
    // The order matters: the settings are in place before any library code runs, and the attach
    // comes before the start because registration is refused without a handler. The last check
    // makes sure that a registration really took place, as a start in the wrong task also returns
    // NOERROR.
    void Start(const exttest::Settings &settings) {
        exttest::Prepare(settings);
        DllMain(nullptr, 1, nullptr);
        ASSERT_EQ(StartInTask(L"nsmtp.exe"), NOERROR);
        ASSERT_NE(ExtensionRegistration, 0u);
    }
    void TearDown() override {
        // Detaching waits for messages in flight, so the injections below are withdrawn only when
        // no handler can still meet them. A test that has already detached comes here a second
        // time, so a repeated detach must do no harm.
        DllMain(nullptr, 0, nullptr);
        NSTANDIN_ClearInjections();
        RVKIT_STANDIN_ClearInjections();
        // Clock and delay outlive the test unless they are reset, and would make the next one
        // reload early or scan slowly.
        NSTANDIN_SetClock(0, 0);
        RVKIT_STANDIN_SetDelay("RVKIT_Spam_GetProbability", 0);
    }
    // Gives a missing item a text of its own, so that a test can tell it from an item that is
    // present but empty.
    std::wstring Text(NOTEHANDLE handle, const char *item) {
        NsfNote note(handle);
        return note.HasItem(item) ? note.GetTextItem(item) : L"<absent>";
    }
    double Number(NOTEHANDLE handle, const char *item) {
        NsfNote note(handle);
        return note.HasItem(item) ? note.GetNumberItem(item) : -12345.0;
    }
    mailtest::MailBox box;
};

// The settings most tests share: German is the filtered language, handled by moving. In a filter
// entry the second field marks a whole domain and the third a black entry, so the list holds a
// black address, a black domain and a white address. The mixed case of the first entry is
// deliberate, since the messages spell it differently.
exttest::Settings Standard() {
    exttest::Settings settings;
    settings.languages = {"German"};
    settings.languageHandling = "M";
    settings.filter = {
        {"Spammer@Evil.test", false, true}, {"junk.test", true, true}, {"friend@any.test", false, false}};
    return settings;
}

} // namespace

// Sends one message down each path of the verdict choice and checks the full set of items, absent
// ones included. The black and the white address both send the GTUBE text, which scores 100 from
// an unlisted sender. That neither note carries a probability shows that the sender's colour is
// decided before the spam verdict.
TEST_F(Extension, VerdictsOfEachKindOfMessage) {
    Start(Standard());
    struct Case {
        const char *name;
        std::string from;
        std::string body;
        const wchar_t *spam;
        double probability;
        double language;
        // The expected values use the replies of Text and Number for a missing item, so one
        // comparison covers both a wrong value and an item that should not be there.
        const wchar_t *caught;
    } cases[] = {
        {.name = "GTUBE",
         .from = "Bob <bob@example.org>",
         .body = exttest::kGtube,
         .spam = L"Yes",
         .probability = 100,
         .language = -12345,
         .caught = L"<absent>"},
        {.name = "clean",
         .from = "bob@example.org",
         .body = "See you at the meeting tomorrow.",
         .spam = L"<absent>",
         .probability = 0,
         .language = -12345,
         .caught = L"<absent>"},
        {.name = "German",
         .from = "bob@example.org",
         .body = "Das ist nicht der Plan und die Sache mit ihr ist ein Problem.",
         .spam = L"<absent>",
         .probability = -12345,
         .language = 1031,
         .caught = L"<absent>"},
        {.name = "black address, other case",
         .from = "spammer@EVIL.test",
         .body = exttest::kGtube,
         .spam = L"<absent>",
         .probability = -12345,
         .language = -12345,
         .caught = L"Yes"},
        {.name = "black domain",
         .from = "x@Junk.Test",
         .body = "Hello",
         .spam = L"<absent>",
         .probability = -12345,
         .language = -12345,
         .caught = L"Yes"},
        {.name = "white",
         .from = "FRIEND@any.test",
         .body = exttest::kGtube,
         .spam = L"<absent>",
         .probability = -12345,
         .language = -12345,
         .caught = L"<absent>"},
    };
    for (const Case &c : cases) {
        NOTEHANDLE note = box.Mail(Message(c.from, "Ann Lee <ann@acme.test>, x@y.test", c.body));
        EXPECT_EQ(Raise(note), ERR_EM_CONTINUE) << c.name;
        EXPECT_EQ(Text(note, "RavelinTo"), L"ann@acme.test") << c.name;
        EXPECT_NE(Text(note, "RavelinFrom"), L"<absent>") << c.name;
        EXPECT_EQ(Text(note, "RavelinSPAM"), c.spam) << c.name;
        // Exact comparison of doubles is sound here, because small whole numbers such as 100 and
        // 1031 are held without rounding.
        EXPECT_EQ(Number(note, "RavelinSPAMProbabilty"), c.probability) << c.name;
        EXPECT_EQ(Number(note, "RavelinLanguage"), c.language) << c.name;
        EXPECT_EQ(Text(note, "RavelinCaughtInSenderfilter"), c.caught) << c.name;
    }
    // The loop only asks that a sender is present. This message checks its value as well, and that
    // the addresses are written although no verdict follows.
    NOTEHANDLE white = box.Mail(Message("friend@any.test", "ann@acme.test", "x"));
    Raise(white);
    EXPECT_EQ(Text(white, "RavelinScanned"), L"<absent>"); // the hook leaves a white-listed message alone
    EXPECT_EQ(Text(white, "RavelinFrom"), L"friend@any.test");
    const std::string log = exttest::LogText();
    EXPECT_NE(log.find("Scan-result: SPAM-probability(100), Infected(No)"), std::string::npos);
    EXPECT_NE(log.find("SenderFilterColor(White)"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos); // the community password is never logged
}

// The GTUBE text would earn a spam verdict if it were scanned, so the missing spam item proves
// that the mark set beforehand stopped the handler. The missing RavelinFrom shows that it stopped
// before the addresses too.
TEST_F(Extension, AlreadyScannedNoteIsLeftAlone) {
    Start(Standard());
    NOTEHANDLE note = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
    NsfNote(note).SetTextItem("RavelinScanned", "Yes");
    EXPECT_EQ(Raise(note), ERR_EM_CONTINUE);
    EXPECT_EQ(Text(note, "RavelinFrom"), L"<absent>");
    EXPECT_EQ(Text(note, "RavelinSPAM"), L"<absent>");
}

// Breaks one step of the handling at a time. Whatever fails, the answer must be ERR_EM_CONTINUE,
// no spam item may appear and the log must name the step.
TEST_F(Extension, EveryFailureAcceptsTheMessageAndIsLogged) {
    Start(Standard());
    const struct Case {
        const char *name;
        test_support::Fault fault = {};
        test_support::OtherFault other = {};
        const char *line;
        const wchar_t *from;
    } cases[] = {
        {.name = "session refused",
         .other = test_support::EngineFault("RVKIT_Session_CreateFromMemory", 2),
         .line = "Could not scan message: ",
         .from = L"<absent>"},
        {.name = "not initialised",
         .other = test_support::EngineFault("RVKIT_Spam_GetProbability", 0x10000),
         .line = "Could not scan message: ",
         .from = L"<absent>"},
        {.name = "credentials refused",
         .other = test_support::EngineFault("RVKIT_Spam_SetCommunityCredentials", 5),
         .line = "Could not scan message: Could not set community credentials: ",
         .from = L"<absent>"},
        {.name = "login rejected",
         .other = test_support::EngineFault("RVKIT_Spam_GetProbability", 0x30006),
         .line = "Ravelin login was invalid: ",
         .from = L"<absent>"},
        {.name = "item refused",
         .fault = {.call = "NSFItemSetText", .filter = "RavelinTo"},
         .line = "Could not add scan-result: ",
         .from = L"bob@example.org"},
        {.name = "MIME unreadable",
         .fault = {.call = "MIMEOpenDirectory"},
         .line = "Could not read Mime-message: ",
         .from = L"<absent>"},
    };
    test_support::RunFaultTable(
        cases,
        [&](const Case &c, const test_support::FaultSwitch &faults) {
            NOTEHANDLE note = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
            // Armed after the note is stored, so that the fault meets the handler and not the
            // test's own preparation.
            faults.Arm();
            EXPECT_EQ(Raise(note), ERR_EM_CONTINUE) << c.name;
            EXPECT_EQ(Text(note, "RavelinFrom"), c.from) << c.name;
            EXPECT_EQ(Text(note, "RavelinSPAM"), L"<absent>") << c.name;
            EXPECT_NE(exttest::LogText().find(c.line), std::string::npos) << c.name;
        },
        ERR_SI_ARGUMENT);
    // Needs no injected fault: a note with only a Subject item has no MIME content, which has its
    // own log line.
    NOTEHANDLE plain = box.NewNote();
    NsfNote(plain).SetTextItem("Subject", "not MIME");
    EXPECT_EQ(Raise(plain), ERR_EM_CONTINUE);
    EXPECT_NE(exttest::LogText().find("Message is not MIME-formatted."), std::string::npos);

    NOTEHANDLE odd = box.Mail(Message("bob@example.org", "ann@acme.test", "x"));
    // The mark exists but holds a number where the product writes text. The handler reports this
    // through its catch for unknown exceptions and still accepts the message.
    NsfNote(odd).SetNumberItem("RavelinScanned", 1);
    EXPECT_EQ(Raise(odd), ERR_EM_CONTINUE);
    EXPECT_NE(exttest::LogText().find("Unknown Exception caught in EMHandler."), std::string::npos);

    // Records the handler does not act on.
    NOTEHANDLE after = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
    EXPECT_EQ(Raise(after, EM_AFTER), ERR_EM_CONTINUE);
    // Has no argument array at all, so the handler must turn the event away before it reads any
    // argument.
    EMRECORD other{227, EM_BEFORE, 0, nullptr};
    EXPECT_EQ(EMHandlerProc(&other), ERR_EM_CONTINUE);
    EXPECT_EQ(EMHandlerProc(nullptr), ERR_EM_CONTINUE);
}

// Takes the database away from a running extension and moves the clock in two steps, first to the
// configuration's reload and then to the sender filter's. Both reloads fail, are logged, and leave
// the values loaded at the start in use. The checks are EXPECT and not ASSERT, so a failed one
// does not skip putting the file back.
TEST_F(Extension, MissingConfigurationDatabaseIsLoggedAndMessagesStillScanned) {
    Start(Standard());
    std::filesystem::rename(exttest::DataDirectory() + "/RURizi.zor", exttest::DataDirectory() + "/RURizi.old");
    NSTANDIN_SetClock(2, 901); // the configuration is due again
    NOTEHANDLE note = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
    EXPECT_EQ(Raise(note), ERR_EM_CONTINUE);
    // The verdict still needs a threshold, so this shows that the earlier configuration survived
    // the failed reload.
    EXPECT_EQ(Text(note, "RavelinSPAM"), L"Yes");
    EXPECT_NE(exttest::LogText().find("Could notreload configuration: Could not open or read configuration database"),
              std::string::npos);
    NSTANDIN_SetClock(2, 3601); // the sender filter is due: its failed load keeps the previous lists
    // The database is still missing here, so the black entry can only come from the lists loaded
    // earlier.
    NOTEHANDLE black = box.Mail(Message("spammer@evil.test", "ann@acme.test", "x"));
    EXPECT_EQ(Raise(black), ERR_EM_CONTINUE);
    EXPECT_EQ(Text(black, "RavelinCaughtInSenderfilter"), L"Yes");
    EXPECT_NE(exttest::LogText().find("Could not load SenderFilter cache: "), std::string::npos);
    NSTANDIN_SetClock(0, 0);
    // Gives the file its name back for whatever runs next in this process.
    std::filesystem::rename(exttest::DataDirectory() + "/RURizi.old", exttest::DataDirectory() + "/RURizi.zor");
}

// At level 4 the handler also leaves a copy of the message and the engine's trace. The copy holds
// a person's mail, so its permissions are checked along with its content.
TEST_F(Extension, DebugLevelWritesAPrivateCopyAndTheEngineTrace) {
    exttest::Settings settings = Standard();
    settings.logLevel = "4";
    Start(settings);
    const std::string text = Message("bob@example.org", "ann@acme.test", exttest::kGtube);
    NOTEHANDLE note = box.Mail(text);
    EXPECT_EQ(Raise(note), ERR_EM_CONTINUE);
    const std::string copy = exttest::ProductFolder() + "/RV-last-scanned.eml";
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    // The mask keeps the nine permission bits and drops the file type. What remains must be read
    // and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(mailtest::ReadFile(copy).find(exttest::kGtube), std::string::npos);
    for (const auto &entry : std::filesystem::directory_iterator(exttest::ProductFolder())) {
        // A search from position 0 tests for a prefix. The dot at its end keeps the finished copy
        // itself from matching, so only names that continue after it count as leftovers.
        EXPECT_EQ(entry.path().filename().string().rfind("RV-last-scanned.eml.", 0), std::string::npos); // no leftovers
    }
    const std::string log = exttest::LogText();
    for (const char *line : {"Entering EMHandler.", "Starting scan.", "Before Scan.", "After scan.",
                             "SCANNING ENGINE TRACE", "The color of the message was: None"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // The loop above has shown that both lines are there, so this compares two real positions.
    EXPECT_LT(log.find("Before Scan."), log.find("SCANNING ENGINE TRACE"));
}

// Calls the handler function directly with a context built here, to show that it works on what it
// is given and does not reach for the library's globals.
TEST_F(Extension, HandlerRunsOnATestsOwnObjects) {
    exttest::Settings settings = Standard();
    settings.logLevel = "4";
    exttest::Prepare(settings); // the library itself is never started in this test
    SharedConfiguration configuration;
    configuration.Init();
    bool reloaded = false;
    // The engine's start-up below takes its core file name from the loaded configuration, so this
    // reload has to succeed first, hence the ASSERT.
    configuration.Reload(reloaded);
    ASSERT_TRUE(reloaded);
    const std::string folder = mailtest::Root() + "/own-objects";
    std::filesystem::remove_all(folder); // no copy of an earlier repetition
    std::filesystem::create_directories(folder);
    const std::wstring productFolder = std::filesystem::path(folder).wstring();
    Logger logger(productFolder, L"own-", L".log", L"Own", L"%d-%m-%Y %H:%M:%S", 4, false);
    ASSERT_TRUE(logger.Open());
    ScanningEngine engine(3000, 3600);
    engine.Initialize(configuration.Get()->engineCoreFileName);
    // The credentials are set by hand because no start-up code runs here. Without a password every
    // scan would fail, as MissingCredentialsFailEachScan shows.
    engine.productCode = 5;
    engine.accountId = 4711;
    engine.SetPassword(L"secret");
    SenderFilterCache filter(3600);
    filter.Reload(reloaded);
    CustomerProfile profile;
    // Declared last and therefore destroyed first, so the objects it was built from outlive it.
    ExtensionContext context{configuration, logger, engine, filter, profile, productFolder};

    NOTEHANDLE gtube = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
    NOTEHANDLE black = box.Mail(Message("spammer@evil.test", "ann@acme.test", "Hello"));
    for (NOTEHANDLE note : {gtube, black}) {
        // The note handle travels as the second argument. The record only points at this array, so
        // the array must live until the call has returned.
        const DWORD arguments[4] = {7, note, 0, 0};
        const EMRECORD record{EM_SMTPMESSAGEACCEPT, EM_BEFORE, 0, arguments};
        EXPECT_EQ(OnSmtpMessageAccept(context, &record), ERR_EM_CONTINUE);
    }
    EXPECT_EQ(Text(gtube, "RavelinSPAM"), L"Yes");
    EXPECT_EQ(Text(black, "RavelinCaughtInSenderfilter"), L"Yes");
    // Everything went to the test's objects; the library's own were never made.
    EXPECT_NE(mailtest::ReadFile(WideToNarrow(logger.GetFilePath())).find("Scan-result: SPAM-probability(100)"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder + "/RV-last-scanned.eml"));
    EXPECT_EQ(ExtensionLogger, nullptr);
    EXPECT_EQ(ExtensionEngine, nullptr);
    // SetUp removed the product folder, so any text here would have been logged through the
    // library during this test.
    EXPECT_EQ(exttest::LogText(), "");
}

// The counterpart of the debug test at the standard log level. SetUp has removed earlier copies,
// so a file found here could only come from this message.
TEST_F(Extension, BelowDebugNoCopyIsWritten) {
    Start(Standard());
    NOTEHANDLE note = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
    EXPECT_EQ(Raise(note), ERR_EM_CONTINUE);
    EXPECT_FALSE(std::filesystem::exists(exttest::ProductFolder() + "/RV-last-scanned.eml"));
    EXPECT_EQ(exttest::LogText().find("SCANNING ENGINE TRACE"), std::string::npos);
}

// Raises 80 messages from eight threads and checks that none receives another's verdict.
TEST_F(Extension, EightThreadsAtOnceEachGetTheirVerdict) {
    Start(Standard());
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::vector<std::vector<NOTEHANDLE>> notes(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            // Spam and clean texts alternate both along a thread and across threads: thread 0
            // begins with spam, thread 1 with a clean message. A result mixed up between
            // neighbours would therefore show. The same formula gives the expected verdict below.
            const bool spam = (t + i) % 2 == 0;
            notes[t].push_back(box.Mail(
                Message("bob@example.org", "ann@acme.test", spam ? exttest::kGtube : "See you at the meeting.")));
        }
    }
    // Atomic because all eight threads may count at once.
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (NOTEHANDLE note : notes[t]) {
                if (Raise(note) != ERR_EM_CONTINUE)
                    ++refused;
            }
        });
    }
    // The notes are read back only after every thread has ended, so the checks below need no lock.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(refused, 0);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const bool spam = (t + i) % 2 == 0;
            // Separates a clean message from one that was never scanned: both lack the spam item,
            // but only the scanned one has this mark.
            EXPECT_EQ(Text(notes[t][i], "RavelinScanned"), L"Yes");
            EXPECT_EQ(Text(notes[t][i], "RavelinSPAM"), spam ? L"Yes" : L"<absent>");
        }
    }
}

// Detaches while a message is inside the engine, to show that the objects are freed only after it
// has finished with them.
TEST_F(Extension, UnloadWaitsForMessagesInFlight) {
    Start(Standard());
    // Keeps the message in the engine call long enough for the detach to arrive while it is still
    // there.
    RVKIT_STANDIN_SetDelay("RVKIT_Spam_GetProbability", 400);
    NOTEHANDLE note = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
    STATUS status = 0;
    std::thread message([&] { status = Raise(note); });
    // Without this wait the detach could run before the message has entered the gate, and the test
    // would prove nothing.
    while (ExtensionGate.Active() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1); // returns only after the message has left
    EXPECT_EQ(ExtensionEngine, nullptr);
    EXPECT_EQ(ExtensionLogger, nullptr);
    // The status is written by the other thread, and only the join makes it right to read it here.
    message.join();
    RVKIT_STANDIN_SetDelay("RVKIT_Spam_GetProbability", 0);
    EXPECT_EQ(status, ERR_EM_CONTINUE);
    // The message was not cut short: it received its full verdict although the detach was already
    // waiting.
    EXPECT_EQ(Text(note, "RavelinSPAM"), L"Yes");
    NOTEHANDLE later = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
    EXPECT_EQ(Raise(later), ERR_EM_CONTINUE); // no longer registered
    EXPECT_EQ(Text(later, "RavelinFrom"), L"<absent>");
}

// The server loads the library into other tasks as well, and there it has to stay idle.
// MainEntryPoint judges the running program, while the other tests hand the task's name to
// StartInTask.
TEST_F(Extension, OnlyTheSmtpTaskStarts) {
    exttest::Prepare(Standard());
    DllMain(nullptr, 1, nullptr);
    // This test program is no SMTP task: the entry returns at once, with no log and no registration.
    EXPECT_EQ(MainEntryPoint(), NOERROR);
    EXPECT_EQ(ExtensionLogger, nullptr);
    EXPECT_EQ(ExtensionRegistration, 0u);
    EXPECT_TRUE(exttest::LogText().empty());
    NOTEHANDLE note = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
    EXPECT_EQ(Raise(note), ERR_EM_CONTINUE);
    EXPECT_EQ(Text(note, "RavelinFrom"), L"<absent>");
    // Before start-up the callback answers at once.
    EXPECT_EQ(EMHandlerProc(nullptr), ERR_EM_CONTINUE);
    // Letter case does not matter, but the whole name does: without its extension the name is
    // refused, and so is another server task.
    EXPECT_TRUE(IsServerTask(L"NSMTP.EXE"));
    EXPECT_FALSE(IsServerTask(L"nsmtp"));
    EXPECT_FALSE(IsServerTask(L"nrouter.exe"));
}

// Does not use Start, which always passes the lower-case name. The log must show the name as it
// was given.
TEST_F(Extension, UpperCaseProgramNameStarts) {
    exttest::Prepare(Standard());
    DllMain(nullptr, 1, nullptr);
    EXPECT_EQ(StartInTask(L"NSMTP.EXE"), NOERROR);
    EXPECT_NE(ExtensionRegistration, 0u);
    const std::string log = exttest::LogText();
    EXPECT_NE(log.find("Trying to register NSMTP.EXE"), std::string::npos);
    EXPECT_EQ(StartInTask(L"nsmtp.exe"), NOERROR); // a second call creates nothing
}

// Leaves out the attach on purpose. The refusal must reach the caller as the returned status, and
// the engine and sender filter made before it must be gone again.
TEST_F(Extension, RefusedRegistrationFreesEverything) {
    exttest::Prepare(Standard());
    // Without the attach the library has no handler to register, which the Extension Manager refuses.
    EXPECT_EQ(StartInTask(L"nsmtp.exe"), ERR_SI_ARGUMENT);
    EXPECT_EQ(ExtensionEngine, nullptr);
    EXPECT_EQ(ExtensionSenderFilter, nullptr);
    // The reasons remain readable in the log after the failed start has been cleaned up.
    const std::string log = exttest::LogText();
    EXPECT_NE(log.find("EMRegister Failed for EM_SMTPMESSAGEACCEPT (EM_REG_BEFORE)."), std::string::npos);
    EXPECT_NE(log.find("Extension manager registration failed."), std::string::npos);
    NOTEHANDLE note = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
    EXPECT_EQ(Raise(note), ERR_EM_CONTINUE);
    EXPECT_EQ(Text(note, "RavelinFrom"), L"<absent>");
}

// An empty password does not stop the start, whose own checks still pass. The failure appears with
// each message instead, which is accepted without addresses.
TEST_F(Extension, MissingCredentialsFailEachScan) {
    exttest::Settings settings = Standard();
    settings.password = "";
    Start(settings);
    NOTEHANDLE note = box.Mail(Message("bob@example.org", "ann@acme.test", exttest::kGtube));
    EXPECT_EQ(Raise(note), ERR_EM_CONTINUE);
    EXPECT_NE(
        exttest::LogText().find("Could not scan message: Could not set community credentials: Password is not set"),
        std::string::npos);
    EXPECT_EQ(Text(note, "RavelinFrom"), L"<absent>");
}
