/* SmtpSessionTest.cpp - the SMTP dialogue against a recording backend: reply codes in and out of order,
 * dot-unstuffing, the size limit, RSET, over-long lines, and the refusal with its console line that the backend is
 * told of for every 4xx and 5xx reply. */
#include "SmtpSession.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A recipient whose directory look-up fails.
constexpr char kUnreachable[] = "cy@acme.test";

// Plays the directory, the disk check, the message store and the console log for one session at
// once. What the session asks or tells it lands in public fields, so a test sets these before a
// step and reads them after it.
class RecordingBackend : public host::SmtpSession::Backend {
public:
    // Three answers lead to three replies: Known gives 250, Unknown the lasting 550 and Failed the
    // temporary 451. The failure text is filled in for Failed alone and comes back in the console
    // line after "the directory look-up failed: ".
    Lookup FindRecipient(const std::string &address, std::string &failure) override {
        if (address == kUnreachable) {
            failure = "the directory is not available now";
            return Lookup::Failed;
        }
        // The match is exact and case-sensitive, so a recipient in a test must be spelled as it is
        // in the set.
        return known.count(address) != 0 ? Lookup::Known : Lookup::Unknown;
    }
    // The answer comes from the room flag whatever size is asked about, so a test can force the
    // 452 reply without a full disk.
    bool HasRoom(size_t declaredSize) override {
        declared = declaredSize;
        return room;
    }
    // The message is stored before the number is made, so the first one gets 4 * 1 and is "queued
    // as 4", a second would be "queued as 8". The text has no line end: the session adds the CR LF
    // that the client sees.
    std::string Accept(const host::SmtpSession::Envelope &envelope, const std::string &message) override {
        accepted.push_back({envelope, message});
        return "250 2.0.0 Ok: queued as " + std::to_string(4 * accepted.size());
    }

    // The refusal is turned into its console line at once, with a fixed client address, so that
    // tests can compare whole lines as plain text.
    void Refused(const host::Refusal &refusal) override { refusals.push_back(refusal.Line("192.0.2.7")); }

    // Any address outside this set is refused as unknown, except kUnreachable, which is tested
    // before the set is looked at.
    std::set<std::string> known = {"ann@acme.test", "bob@acme.test"};
    // Envelope and text of one message stay together, in order of arrival. A refused message must
    // leave no entry here, so the size also proves that nothing slipped through.
    std::vector<std::pair<host::SmtpSession::Envelope, std::string>> accepted;
    std::vector<std::string> refusals; // the console line of each
    bool room = true;
    size_t declared = 0; // the size HasRoom was last asked about
};

// The line is given without its line end, as the session takes it, while the reply carries its CR
// LF. A reply of several lines, as to EHLO, is one string.
struct Step {
    const char *line;
    const char *reply; // expected reply, "" when none is due
};

// Feeds the steps in order and checks every reply exactly, and that each 4xx or 5xx reply, and no other, told the
// backend of a refusal whose line holds that reply.
void Dialogue(host::SmtpSession &session, RecordingBackend &backend, const std::vector<Step> &steps) {
    for (const Step &step : steps) {
        // Counted anew for each step, so refusals left by earlier steps or by direct OnLine calls
        // do not disturb the check.
        const size_t before = backend.refusals.size();
        const std::string reply = session.OnLine(step.line);
        EXPECT_EQ(reply, step.reply) << "after: " << step.line;
        // The first digit alone decides: 250, 354, 221 and the empty reply must leave the list as
        // long as it was.
        const bool refused = reply.starts_with('4') || reply.starts_with('5');
        // This has to be an ASSERT, since back() below needs an entry to exist. It ends this
        // helper but not the calling test, which goes on after it.
        ASSERT_EQ(backend.refusals.size(), before + (refused ? 1 : 0)) << "after: " << step.line;
        if (refused) {
            // The reply loses its CR LF and is looked for between ": " and " (", for example ":
            // 503 5.5.1 Need MAIL first (". The console line is escaped and the reply is not, so a
            // refusal that echoes control bytes cannot be checked through this helper.
            EXPECT_NE(backend.refusals.back().find(": " + reply.substr(0, reply.size() - 2) + " ("), std::string::npos)
                << backend.refusals.back();
        }
    }
}

TEST(SmtpSession, RepliesOfTheDialogue) {
    RecordingBackend backend;
    // The backend is declared before the session, so it is destroyed after it. The number is the
    // size limit in bytes, which EHLO announces as SIZE 1000.
    host::SmtpSession session("Mail1/Acme", 1000, backend);
    EXPECT_EQ(session.Greeting(), "220 Mail1/Acme ESMTP ready\r\n");
    // The order matters, as each step meets the state that the earlier ones left. SIZE=1001 is one
    // byte over the limit and opens no transaction, so the next MAIL is taken. A refused recipient
    // does not count and does not end the transaction. After RSET, DATA asks for MAIL and not for
    // RCPT, which shows that the sender is forgotten too.
    Dialogue(session, backend,
             {
                 {"MAIL FROM:<x@y.z>", "503 5.5.1 Send HELO/EHLO first\r\n"},
                 {"EHLO client", "250-Mail1/Acme\r\n250-SIZE 1000\r\n250 8BITMIME\r\n"},
                 {"RCPT TO:<ann@acme.test>", "503 5.5.1 Need MAIL first\r\n"},
                 {"DATA", "503 5.5.1 Need MAIL first\r\n"},
                 {"mail from:<x@y.z> SIZE=1001", "552 5.3.4 Message size exceeds fixed maximum message size\r\n"},
                 {"MAIL FROM:<x@y.z> SIZE=999", "250 2.1.0 Ok\r\n"},
                 {"DATA", "503 5.5.1 Need RCPT first\r\n"},
                 {"RCPT TO:<no-at-sign>", "501 5.1.3 Bad recipient address syntax\r\n"},
                 {"RCPT TO:<who@acme.test>", "550 5.1.1 <who@acme.test>: Recipient address rejected: User unknown\r\n"},
                 {"RCPT TO: <ann@acme.test>", "250 2.1.5 Ok\r\n"},
                 {"NOOP", "250 2.0.0 Ok\r\n"},
                 {"VRFY ann", "500 5.5.2 Command not recognized\r\n"},
                 {"RSET", "250 2.0.0 Ok\r\n"},
                 {"DATA", "503 5.5.1 Need MAIL first\r\n"},
                 {"HELO client", "250 Mail1/Acme\r\n"},
                 {"QUIT", "221 2.0.0 Bye\r\n"},
             });
    // QUIT has its reply like other commands; that the dialogue is over shows in Closed.
    EXPECT_TRUE(session.Closed());
    EXPECT_TRUE(backend.accepted.empty());
}

TEST(SmtpSession, MessageIsDotUnstuffedAndEnvelopeKept) {
    RecordingBackend backend;
    host::SmtpSession session("Mail1/Acme", 1000, backend);
    // The empty path <> is a valid sender, used for bounces, and an unused RCPT parameter such as
    // NOTIFY is accepted. Within the data an empty line is text, two leading dots stand for one,
    // and a line of a single dot ends the message.
    Dialogue(session, backend,
             {
                 {"EHLO c", "250-Mail1/Acme\r\n250-SIZE 1000\r\n250 8BITMIME\r\n"},
                 {"MAIL FROM:<>", "250 2.1.0 Ok\r\n"},
                 {"RCPT TO:<bob@acme.test>", "250 2.1.5 Ok\r\n"},
                 {"RCPT TO:<ann@acme.test> NOTIFY=NEVER", "250 2.1.5 Ok\r\n"},
                 {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
                 {"Subject: dots", ""},
                 {"", ""},
                 {"..leading dot", ""},
                 {".", "250 2.0.0 Ok: queued as 4\r\n"},
                 // The transaction is over: a second message needs its own envelope.
                 {"DATA", "503 5.5.1 Need MAIL first\r\n"},
             });
    // An ASSERT, because the checks below index the first entry.
    ASSERT_EQ(backend.accepted.size(), 1u);
    EXPECT_EQ(backend.accepted[0].first.sender, "");
    // Recipients keep the order of their RCPT commands, here bob before ann, without brackets or
    // parameters.
    EXPECT_EQ(backend.accepted[0].first.recipients, (std::vector<std::string>{"bob@acme.test", "ann@acme.test"}));
    // Every text line gets its CR LF back, "..leading dot" has lost one dot, and the closing dot
    // is not part of the message.
    EXPECT_EQ(backend.accepted[0].second, "Subject: dots\r\n\r\n.leading dot\r\n");
}

TEST(SmtpSession, OversizeMessageIsReadToItsEndAndRefused) {
    RecordingBackend backend;
    host::SmtpSession session("s", 40, backend);
    // Forty digits and their CR LF make 42 bytes, over the limit of 40. The refusal waits for the
    // closing dot, because the client sends its whole text before it reads a reply. The second
    // message follows without a new HELO and must not inherit the overflow: "short" takes 7 bytes.
    Dialogue(session, backend,
             {
                 {"HELO c", "250 s\r\n"},
                 {"MAIL FROM:<a@b.c>", "250 2.1.0 Ok\r\n"},
                 {"RCPT TO:<ann@acme.test>", "250 2.1.5 Ok\r\n"},
                 {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
                 {"0123456789012345678901234567890123456789", ""},
                 {"QUIT", ""}, // still message text: nothing is taken for a command before the end
                 {".", "552 5.3.4 Message size exceeds fixed maximum message size\r\n"},
                 {"MAIL FROM:<a@b.c>", "250 2.1.0 Ok\r\n"},
                 {"RCPT TO:<ann@acme.test>", "250 2.1.5 Ok\r\n"},
                 {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
                 {"short", ""},
                 {".", "250 2.0.0 Ok: queued as 4\r\n"},
             });
    // The second message got number 4, the first one given out, so the oversize one never reached
    // Accept.
    ASSERT_EQ(backend.accepted.size(), 1u);
    EXPECT_EQ(backend.accepted[0].second, "short\r\n");
}

// The second argument of OnLine tells whether the piece ends its line; without it a call stands
// for a whole line.
TEST(SmtpSession, LongLinesArriveInPieces) {
    RecordingBackend backend;
    host::SmtpSession session("s", 1000, backend);
    // Brings the session to where this RCPT would be accepted, so that the refusal below can come
    // from nothing but the pieces.
    Dialogue(session, backend, {{"HELO c", "250 s\r\n"}, {"MAIL FROM:<a@b.c>", "250 2.1.0 Ok\r\n"}});
    // A command line in pieces is refused once, when it ends, naming the command it began with.
    EXPECT_EQ(session.OnLine("RCPT TO:<ann", false), "");
    EXPECT_EQ(session.OnLine("@acme.", false), "");
    // The three pieces add up to 23 bytes, so the session does not measure the length here: a
    // command that comes in more than one piece counts as too long.
    EXPECT_EQ(session.OnLine("test>", true), "500 5.5.2 Line too long\r\n");
    // Comparing the whole list proves that the unfinished pieces reported nothing and the last one
    // reported once.
    EXPECT_EQ(backend.refusals, (std::vector<std::string>{"SMTP: 192.0.2.7: refused command \"RCPT\": 500 5.5.2 Line "
                                                          "too long (the command line is longer than 65536 bytes)"}));
    // The refused line did not harm the open transaction: RCPT works without a new MAIL.
    Dialogue(session, backend,
             {{"RCPT TO:<ann@acme.test>", "250 2.1.5 Ok\r\n"}, {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"}});
    // A data line in pieces is joined; a dot at the start of a later piece is text, not stuffing.
    EXPECT_EQ(session.OnLine(".ab", false), "");
    // The dot of ".ab" starts the line and is removed, the dot of ".cd" stands inside it and
    // stays, which gives "ab.cd".
    EXPECT_EQ(session.OnLine(".cd", true), "");
    // The piece before ended its line, so this dot is a line of its own and closes the message.
    EXPECT_EQ(session.OnLine(".", true), "250 2.0.0 Ok: queued as 4\r\n");
    ASSERT_EQ(backend.accepted.size(), 1u);
    EXPECT_EQ(backend.accepted[0].second, "ab.cd\r\n");
}

TEST(SmtpSession, RecipientLimitAndMalformedPaths) {
    RecordingBackend backend;
    host::SmtpSession session("s", 1000, backend);
    // The three malformed MAIL commands leave no sender behind, so the fourth is taken as the
    // first. The two malformed RCPT commands must not use up places, since the loop below still
    // fits in the full number.
    Dialogue(session, backend,
             {
                 {"HELO c", "250 s\r\n"},
                 {"MAIL <a@b.c>", "501 5.5.4 Syntax: MAIL FROM:<address>\r\n"},
                 {"MAIL FROM:<a@b.c", "501 5.1.7 Bad sender address syntax\r\n"},
                 {"MAIL FROM:<a@b.c> SIZE=x", "501 5.5.4 Bad SIZE parameter\r\n"},
                 {"MAIL FROM:<a@b.c>", "250 2.1.0 Ok\r\n"},
                 {"RCPT TO:<ann@acme.test", "501 5.1.3 Bad recipient address syntax\r\n"},
                 {"RCPT <ann@acme.test>", "501 5.5.4 Syntax: RCPT TO:<address>\r\n"},
             });
    // The same address is sent each time: repeats are accepted and count towards the limit, they
    // are not merged.
    for (size_t i = 0; i < host::SmtpSession::kMaxRecipients; ++i)
        ASSERT_EQ(session.OnLine("RCPT TO:<ann@acme.test>"), "250 2.1.5 Ok\r\n");
    // The backend knows bob, so the count is the one cause left for this refusal.
    EXPECT_EQ(session.OnLine("RCPT TO:<bob@acme.test>"), "452 4.5.3 Too many recipients\r\n");
}

// Every refused message and recipient reaches the backend with the reply the client got. The sender's escape
// character shows that outside text cannot drive a terminal.
TEST(SmtpSession, EachRefusedMessageAndRecipientIsToldToTheBackend) {
    RecordingBackend backend;
    host::SmtpSession session("s", 40, backend);
    // Both ways to exceed the limit of 40 occur: SIZE=41 is refused at MAIL, before any text, and
    // 40 digits with CR LF, 42 bytes, at the closing dot. Between them one recipient is unknown
    // and one cannot be looked up.
    Dialogue(session, backend,
             {
                 {"HELO c", "250 s\r\n"},
                 {"MAIL FROM:<a@b.c> SIZE=41", "552 5.3.4 Message size exceeds fixed maximum message size\r\n"},
                 {"MAIL FROM:<e\xc2\x9b@b.c>", "250 2.1.0 Ok\r\n"},
                 {"RCPT TO:<who@acme.test>", "550 5.1.1 <who@acme.test>: Recipient address rejected: User unknown\r\n"},
                 {"RCPT TO:<cy@acme.test>", "451 4.3.0 <cy@acme.test>: Temporary lookup failure\r\n"},
                 {"RCPT TO:<ann@acme.test>", "250 2.1.5 Ok\r\n"},
                 {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
                 {"0123456789012345678901234567890123456789", ""},
                 {".", "552 5.3.4 Message size exceeds fixed maximum message size\r\n"},
             });
    EXPECT_EQ(backend.refusals,
              (std::vector<std::string>{
                  "SMTP: 192.0.2.7: refused message from <a@b.c>: 552 5.3.4 Message size exceeds fixed maximum "
                  "message size (declared 41 bytes, StandIn_SMTPMaxSize is 40)",
                  "SMTP: 192.0.2.7: refused recipient <who@acme.test>: 550 5.1.1 <who@acme.test>: Recipient address "
                  "rejected: User unknown (no user of the directory has this address)",
                  "SMTP: 192.0.2.7: deferred recipient <cy@acme.test>: 451 4.3.0 <cy@acme.test>: Temporary lookup "
                  "failure (the directory look-up failed: the directory is not available now)",
                  "SMTP: 192.0.2.7: refused message from <e\\u009B@b.c>: 552 5.3.4 Message size exceeds fixed "
                  "maximum message size (more than StandIn_SMTPMaxSize, 40 bytes)",
              }));
    // The oversize message ended its transaction, so a new MAIL is taken and the recipient count
    // starts at none.
    Dialogue(session, backend, {{"MAIL FROM:<a@b.c>", "250 2.1.0 Ok\r\n"}});
    for (size_t i = 0; i < host::SmtpSession::kMaxRecipients; ++i)
        ASSERT_EQ(session.OnLine("RCPT TO:<ann@acme.test>"), "250 2.1.5 Ok\r\n");
    EXPECT_EQ(session.OnLine("RCPT TO:<bob@acme.test>"), "452 4.5.3 Too many recipients\r\n");
    // The text spells out 100, so a change of kMaxRecipients has to be made here as well.
    EXPECT_EQ(backend.refusals.back(), "SMTP: 192.0.2.7: refused recipient <bob@acme.test>: 452 4.5.3 Too many "
                                       "recipients (the message has 100 recipients, the most one message takes)");
    // Four from the first dialogue and one for bob; the accepted recipients added nothing.
    EXPECT_EQ(backend.refusals.size(), 5u);
    // The refused recipient has not ended the transaction, so its sender is still known.
    EXPECT_EQ(session.Sender(), "a@b.c"); // what a connection cut now would lose
}

// Each refused command and malformed address has its console line with its cause, in the state it comes in; what the
// client sent is escaped and cut, and a refusal leaves the dialogue able to go on.
TEST(SmtpSession, EachRefusedCommandAndAddressHasItsLine) {
    // How far the session is brought before the line under test: nothing sent, HELO done, or HELO
    // and MAIL done.
    enum class State { Fresh, Greeted, WithSender };
    // 10 * 1024 letters and the 4 bytes of "@b.c" make the 10244 bytes that the expected lines
    // name.
    const std::string longAddress = std::string(10 * 1024, 'x') + "@b.c";
    // The texts are std::string and not pointers, since the cases with the long address are put
    // together at run time.
    struct Case {
        State state;
        std::string line;
        std::string reply; // without its line end
        std::string shown; // the console line after "SMTP: 192.0.2.7: "
        bool room = true;
    };
    // A case changes one thing, so that the cause in brackets is certain. For lack of room,
    // SIZE=500 stays under the limit of 1000 and asks for 500 + 1048576 = 1049076 bytes. A long
    // address is cut to kShownBytes and "...", but the cause gives its full length. Control bytes
    // are shown as \x01 or \x1B, while a tab stays a tab.
    const Case cases[] = {
        {State::Greeted, "VRFY ann", "500 5.5.2 Command not recognized",
         "refused command \"VRFY\": 500 5.5.2 Command not recognized (not a command of EHLO, HELO, MAIL, RCPT, DATA, "
         "RSET, NOOP and QUIT)"},
        {State::Fresh, "", "500 5.5.2 Command not recognized",
         "refused command \"\": 500 5.5.2 Command not recognized (an empty line)"},
        {State::Greeted, "\x1b[2J\x9b", "500 5.5.2 Command not recognized",
         "refused command \"\\x1B[2J\\x9B\": 500 5.5.2 Command not recognized (not a command of EHLO, HELO, MAIL, "
         "RCPT, DATA, RSET, NOOP and QUIT)"},
        {State::Fresh, "EHLO", "501 5.5.4 Syntax: EHLO hostname",
         "refused command \"EHLO\": 501 5.5.4 Syntax: EHLO hostname (no host name after EHLO)"},
        {State::Fresh, "helo  ", "501 5.5.4 Syntax: HELO hostname",
         "refused command \"HELO\": 501 5.5.4 Syntax: HELO hostname (no host name after HELO)"},
        {State::Fresh, "MAIL FROM:<a@b.c>", "503 5.5.1 Send HELO/EHLO first",
         "refused command \"MAIL\": 503 5.5.1 Send HELO/EHLO first (MAIL before EHLO or HELO)"},
        {State::Greeted, "RCPT TO:<ann@acme.test>", "503 5.5.1 Need MAIL first",
         "refused command \"RCPT\": 503 5.5.1 Need MAIL first (RCPT before MAIL)"},
        {State::Greeted, "DATA", "503 5.5.1 Need MAIL first",
         "refused command \"DATA\": 503 5.5.1 Need MAIL first (DATA before MAIL)"},
        {State::WithSender, "DATA", "503 5.5.1 Need RCPT first",
         "refused command \"DATA\": 503 5.5.1 Need RCPT first (DATA before any recipient was accepted)"},
        {State::Greeted, "MAIL <a@b.c>", "501 5.5.4 Syntax: MAIL FROM:<address>",
         "refused command \"MAIL\": 501 5.5.4 Syntax: MAIL FROM:<address> (no FROM: after MAIL)"},
        {State::WithSender, "RCPT <ann@acme.test>", "501 5.5.4 Syntax: RCPT TO:<address>",
         "refused command \"RCPT\": 501 5.5.4 Syntax: RCPT TO:<address> (no TO: after RCPT)"},
        {State::Greeted, "MAIL FROM:<a@b.c", "501 5.1.7 Bad sender address syntax",
         "refused sender <a@b.c>: 501 5.1.7 Bad sender address syntax (no > closes the address)"},
        {State::Greeted, "MAIL FROM:<a b@c>", "501 5.1.7 Bad sender address syntax",
         "refused sender <a b@c>: 501 5.1.7 Bad sender address syntax (a blank in the address)"},
        {State::Greeted, "MAIL FROM:<a\x01\x1b[2Jb@c>", "501 5.1.7 Bad sender address syntax",
         "refused sender <a\\x01\\x1B[2Jb@c>: 501 5.1.7 Bad sender address syntax (a control character in the "
         "address)"},
        {State::Greeted, "MAIL FROM:a\tb@c", "501 5.1.7 Bad sender address syntax",
         "refused sender <a\tb@c>: 501 5.1.7 Bad sender address syntax (a control character in the address)"},
        {State::Greeted, "MAIL FROM:<a<b@c>", "501 5.1.7 Bad sender address syntax",
         "refused sender <a<b@c>: 501 5.1.7 Bad sender address syntax (an angle bracket in the address)"},
        {State::Greeted, "MAIL FROM:<" + longAddress + ">", "501 5.1.7 Bad sender address syntax",
         "refused sender <" + std::string(host::Refusal::kShownBytes, 'x') +
             "...>: 501 5.1.7 Bad sender address syntax (the address has 10244 bytes, more than 256)"},
        {State::Greeted, "MAIL FROM:<a@b.c> SIZE=10MB", "501 5.5.4 Bad SIZE parameter",
         "refused message from <a@b.c>: 501 5.5.4 Bad SIZE parameter (SIZE=10MB is not a whole number of bytes)"},
        {State::Greeted, "MAIL FROM:<a@b.c> SIZE=500", "452 4.3.1 Insufficient system storage",
         "refused message from <a@b.c>: 452 4.3.1 Insufficient system storage (the data directory has less than "
         "1049076 bytes free: the declared size and 1048576 to spare)",
         false},
        {State::WithSender, "RCPT TO:<no-at-sign>", "501 5.1.3 Bad recipient address syntax",
         "refused recipient <no-at-sign>: 501 5.1.3 Bad recipient address syntax (no @ in the address)"},
        {State::WithSender, "RCPT TO:<" + longAddress + ">", "501 5.1.3 Bad recipient address syntax",
         "refused recipient <" + std::string(host::Refusal::kShownBytes, 'x') +
             "...>: 501 5.1.3 Bad recipient address syntax (the address has 10244 bytes, more than 256)"},
        // A lone 0x9B, the 8-bit start of a terminal's control sequence, is shown as the byte it is.
        {State::WithSender, "RCPT TO:<\x9b[2J@acme.test>",
         "550 5.1.1 <\x9b[2J@acme.test>: Recipient address rejected: User unknown",
         "refused recipient <\\x9B[2J@acme.test>: 550 5.1.1 <\\x9B[2J@acme.test>: Recipient address rejected: User "
         "unknown (no user of the directory has this address)"},
    };
    for (const Case &c : cases) {
        // Cut to 40 characters, or a failure with the long address would print ten kilobytes.
        SCOPED_TRACE(c.line.substr(0, 40));
        // A new backend and session for each case, so no state or refusal carries over from the
        // one before.
        RecordingBackend backend;
        backend.room = c.room;
        host::SmtpSession session("s", 1000, backend);
        // WithSender passes here too, because MAIL needs a HELO before it.
        if (c.state != State::Fresh) {
            ASSERT_EQ(session.OnLine("HELO c"), "250 s\r\n");
        }
        if (c.state == State::WithSender) {
            ASSERT_EQ(session.OnLine("MAIL FROM:<a@b.c>"), "250 2.1.0 Ok\r\n");
        }
        // Compared directly and not through Dialogue: the reply to the 0x9B recipient returns the
        // raw byte, while its console line shows it escaped, so the search there would fail.
        EXPECT_EQ(session.OnLine(c.line), c.reply + "\r\n");
        // The whole list is compared, so a second line for the same refusal would fail as well.
        EXPECT_EQ(backend.refusals, (std::vector<std::string>{"SMTP: 192.0.2.7: " + c.shown}));
        // The dialogue goes on: a whole transaction is taken after the refusal.
        backend.room = true;
        // HELO is accepted from whichever state the case left, and the MAIL after it starts a new
        // transaction. The closing dot comes right after DATA, so an empty message is accepted
        // too, as the first of this backend.
        Dialogue(session, backend,
                 {{"HELO c", "250 s\r\n"},
                  {"MAIL FROM:<a@b.c>", "250 2.1.0 Ok\r\n"},
                  {"RCPT TO:<ann@acme.test>", "250 2.1.5 Ok\r\n"},
                  {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
                  {".", "250 2.0.0 Ok: queued as 4\r\n"}});
    }
}

} // namespace
