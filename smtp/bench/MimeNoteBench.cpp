// MimeNoteBench - the message text of a 100 KB multipart message against one plain copy of its bytes.
//
// MimeNote::Read parses the stored message, reads eleven header lookups and every part through the API and joins
// the texts; the copy is the least any reader must do. The ratio of the two is the figure to watch.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "smtp/MimeNote.h"
#include "smtp/tests/MailTestSupport.h"

namespace {

using mailtest::kHeaderNames;

// About 100 KB: a text part, an HTML part and a base64 attachment inside nested multiparts.
std::string Message() {
    std::string text, html, base64;
    while (text.size() < 20000)
        text += "The quarterly figures are attached; the summary follows in this line.\r\n";
    while (html.size() < 30000)
        html += "<p>The quarterly figures are attached; <b>summary</b> below.</p>\r\n";
    while (base64.size() < 50000)
        base64 += "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2cvUGFnZXMgMiAwIFI+Pgpl\r\n";
    return "Received: from relay.example.net by mail1.acme.test; Wed, 16 Dec 2026 06:30:00 +0000\r\n"
           "From: Bob Sender <bob@example.org>\r\nTo: ann@acme.test\r\nSubject: Figures\r\n"
           "Message-ID: <bench@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
           "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
           "--alt\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
           text + "--alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n" + html +
           "--alt--\r\n"
           "--outer\r\nContent-Type: application/pdf; name=\"figures.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"figures.pdf\"\r\n\r\n" +
           base64 + "--outer--\r\n";
}

void BM_MimeNoteRead(benchmark::State &state) {
    mailtest::MailBox box;
    const std::string message = Message();
    const NOTEHANDLE note = box.Mail(message);
    for (auto _ : state) {
        MimeNote text(note, kHeaderNames);
        text.Read(false);
        benchmark::DoNotOptimize(text.FullText().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_MimeNoteRead);

void BM_PlainCopy(benchmark::State &state) {
    const std::string message = Message();
    for (auto _ : state) {
        std::string copy = message;
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_PlainCopy);

} // namespace

BENCHMARK_MAIN();
