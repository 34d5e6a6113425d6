/* SmtpSessionTest.cpp - the SMTP dialogue against a recording backend: reply codes in and out of order,
 * dot-unstuffing, the size limit, RSET, over-long lines and the refusals the backend is told of. */
#include "SmtpSession.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class RecordingBackend : public host::SmtpSession::Backend {
public:
    bool KnownRecipient(const std::string &address) override { return known.count(address) != 0; }
    std::string Accept(const host::SmtpSession::Envelope &envelope, const std::string &message) override {
        accepted.push_back({envelope, message});
        return "250 2.0.0 Ok: queued as " + std::to_string(4 * accepted.size());
    }

    void Refused(const host::Refusal &refusal) override { refusals.push_back(refusal.Line("192.0.2.7")); }

    std::set<std::string> known = {"ann@acme.test", "bob@acme.test"};
    std::vector<std::pair<host::SmtpSession::Envelope, std::string>> accepted;
    std::vector<std::string> refusals; // the console line of each
};

struct Step {
    const char *line;
    const char *reply; // expected reply, "" when none is due
};

// Feeds the steps in order and checks every reply exactly.
void Dialogue(host::SmtpSession &session, const std::vector<Step> &steps) {
    for (const Step &step : steps)
        EXPECT_EQ(session.OnLine(step.line), step.reply) << "after: " << step.line;
}

TEST(SmtpSession, RepliesOfTheDialogue) {
    RecordingBackend backend;
    host::SmtpSession session("Mail1/Acme", 1000, backend);
    EXPECT_EQ(session.Greeting(), "220 Mail1/Acme ESMTP ready\r\n");
    Dialogue(session,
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
    EXPECT_TRUE(session.Closed());
    EXPECT_TRUE(backend.accepted.empty());
}

TEST(SmtpSession, MessageIsDotUnstuffedAndEnvelopeKept) {
    RecordingBackend backend;
    host::SmtpSession session("Mail1/Acme", 1000, backend);
    Dialogue(session, {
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
    ASSERT_EQ(backend.accepted.size(), 1u);
    EXPECT_EQ(backend.accepted[0].first.sender, "");
    EXPECT_EQ(backend.accepted[0].first.recipients, (std::vector<std::string>{"bob@acme.test", "ann@acme.test"}));
    EXPECT_EQ(backend.accepted[0].second, "Subject: dots\r\n\r\n.leading dot\r\n");
}

TEST(SmtpSession, OversizeMessageIsReadToItsEndAndRefused) {
    RecordingBackend backend;
    host::SmtpSession session("s", 40, backend);
    Dialogue(session, {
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
    ASSERT_EQ(backend.accepted.size(), 1u);
    EXPECT_EQ(backend.accepted[0].second, "short\r\n");
}

TEST(SmtpSession, LongLinesArriveInPieces) {
    RecordingBackend backend;
    host::SmtpSession session("s", 1000, backend);
    Dialogue(session, {{"HELO c", "250 s\r\n"}, {"MAIL FROM:<a@b.c>", "250 2.1.0 Ok\r\n"}});
    // A command line in two pieces is refused once, when it ends.
    EXPECT_EQ(session.OnLine("RCPT TO:<ann", false), "");
    EXPECT_EQ(session.OnLine("@acme.test>", true), "500 5.5.2 Line too long\r\n");
    Dialogue(session,
             {{"RCPT TO:<ann@acme.test>", "250 2.1.5 Ok\r\n"}, {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"}});
    // A data line in pieces is joined; a dot at the start of a later piece is text, not stuffing.
    EXPECT_EQ(session.OnLine(".ab", false), "");
    EXPECT_EQ(session.OnLine(".cd", true), "");
    EXPECT_EQ(session.OnLine(".", true), "250 2.0.0 Ok: queued as 4\r\n");
    ASSERT_EQ(backend.accepted.size(), 1u);
    EXPECT_EQ(backend.accepted[0].second, "ab.cd\r\n");
}

TEST(SmtpSession, RecipientLimitAndMalformedPaths) {
    RecordingBackend backend;
    host::SmtpSession session("s", 1000, backend);
    Dialogue(session, {
                          {"HELO c", "250 s\r\n"},
                          {"MAIL <a@b.c>", "501 5.5.4 Syntax: MAIL FROM:<address>\r\n"},
                          {"MAIL FROM:<a@b.c", "501 5.1.7 Bad sender address syntax\r\n"},
                          {"MAIL FROM:<a@b.c> SIZE=x", "501 5.5.4 Bad SIZE parameter\r\n"},
                          {"MAIL FROM:<a@b.c>", "250 2.1.0 Ok\r\n"},
                          {"RCPT TO:<ann@acme.test", "501 5.1.3 Bad recipient address syntax\r\n"},
                          {"RCPT <ann@acme.test>", "501 5.5.4 Syntax: RCPT TO:<address>\r\n"},
                      });
    for (size_t i = 0; i < host::SmtpSession::kMaxRecipients; ++i)
        ASSERT_EQ(session.OnLine("RCPT TO:<ann@acme.test>"), "250 2.1.5 Ok\r\n");
    EXPECT_EQ(session.OnLine("RCPT TO:<bob@acme.test>"), "452 4.5.3 Too many recipients\r\n");
}

// Every refused message and recipient reaches the backend with the reply the client got; a malformed command is not a
// refusal of anything. The sender's escape character shows that outside text cannot drive a terminal.
TEST(SmtpSession, EachRefusedMessageAndRecipientIsToldToTheBackend) {
    RecordingBackend backend;
    host::SmtpSession session("s", 40, backend);
    Dialogue(session,
             {
                 {"HELO c", "250 s\r\n"},
                 {"MAIL FROM:<a@b.c> SIZE=41", "552 5.3.4 Message size exceeds fixed maximum message size\r\n"},
                 {"MAIL FROM:<a@b.c> SIZE=x", "501 5.5.4 Bad SIZE parameter\r\n"},
                 {"MAIL FROM:<e\xc2\x9b@b.c>", "250 2.1.0 Ok\r\n"},
                 {"RCPT TO:<who@acme.test>", "550 5.1.1 <who@acme.test>: Recipient address rejected: User unknown\r\n"},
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
                  "SMTP: 192.0.2.7: refused message from <e\\u009B@b.c>: 552 5.3.4 Message size exceeds fixed "
                  "maximum message size (more than StandIn_SMTPMaxSize, 40 bytes)",
              }));
    Dialogue(session, {{"MAIL FROM:<a@b.c>", "250 2.1.0 Ok\r\n"}});
    for (size_t i = 0; i < host::SmtpSession::kMaxRecipients; ++i)
        ASSERT_EQ(session.OnLine("RCPT TO:<ann@acme.test>"), "250 2.1.5 Ok\r\n");
    EXPECT_EQ(session.OnLine("RCPT TO:<bob@acme.test>"), "452 4.5.3 Too many recipients\r\n");
    EXPECT_EQ(backend.refusals.back(), "SMTP: 192.0.2.7: refused recipient <bob@acme.test>: 452 4.5.3 Too many "
                                       "recipients (the message has 100 recipients, the most one message takes)");
    EXPECT_EQ(backend.refusals.size(), 4u);
    EXPECT_EQ(session.Sender(), "a@b.c"); // what a connection cut now would lose
}

} // namespace
