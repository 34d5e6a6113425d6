/*
 * Throws the exception classes of the tree and compares the texts they carry: category(),
 * message() and what(), where what() is the category followed by the message in square brackets. A
 * table of throwers covers the tree class by class, and the later tests cover ancestor handlers,
 * sliced copies, rethrowing and the choice between family handlers. The last test, in a second
 * anonymous namespace with its own include, repeats the comparison for wide texts and their narrow
 * forms. Each test builds its own objects, so the tests share no state and need no order.
 */
#include <functional>
#include <typeinfo>

#include <gtest/gtest.h>

#include "quarto/exception.h"

namespace {

using namespace quarto;
using namespace quarto::internet;
using tcp_base = transport::tcp::base_exceptions;
using tcp_ssl = transport::tcp::ssl_exceptions;
using udp_raw = transport::udp::raw_exceptions;

// The throw is wrapped in std::function because the rows throw different types, and type erasure
// lets them sit in one array.
struct Row {
    std::function<void()> raise;
    const char *category;
};

// E is named inside the throw expression, so the thrown object has exactly that type and is not
// sliced to a base. The lambda captures nothing and the message is fixed to "m", so for
// http::closed the test expects "http.closed[m]".
template <class E> Row row(const char *category) {
    return {[] { throw E("m"); }, category};
}

// Every class of the tree, raised where it is built, reports the category of its place in the tree.
TEST(QuartoException, EveryClassReportsItsCategory) {
    // The category does not follow the C++ scopes word for word. tcp_base::connection_refused sits
    // in transport::tcp::base_exceptions, yet its text has neither "tcp" nor "base_exceptions"; it
    // shows connection_failed as its parent instead. A new class needs a row here with its full
    // expected text.
    const Row rows[] = {
        row<unicode::generic>("unicode"),
        row<unicode::out_of_memory>("unicode.out_of_memory"),
        row<unicode::invalid_codepage>("unicode.invalid_codepage"),
        row<unicode::unmappable_character>("unicode.unmappable_character"),
        row<coding::translate::generic>("translate"),
        row<coding::translate::invalid_codeword>("translate.invalid_codeword"),
        row<variant_exceptions::generic>("variant"),
        row<variant_exceptions::type_mismatch>("variant.type_mismatch"),
        row<environment_exceptions::generic>("internet.environment"),
        row<environment_exceptions::subsystem_not_ready>("internet.environment.subsystem_not_ready"),
        row<environment_exceptions::subsystem_failed>("internet.environment.subsystem_failed"),
        row<environment_exceptions::version_not_supported>("internet.environment.version_not_supported"),
        row<address::generic>("internet.address"),
        row<address::host_not_found>("internet.address.host_not_found"),
        row<address::service_not_found>("internet.address.service_not_found"),
        row<address::invalid_address_format>("internet.address.invalid_address_format"),
        row<transport::generic>("internet.transport"),
        row<transport::operation_interrupted>("internet.transport.operation_interrupted"),
        row<transport::not_a_socket>("internet.transport.not_a_socket"),
        row<transport::address_in_use>("internet.transport.address_in_use"),
        row<transport::address_not_valid>("internet.transport.address_not_valid"),
        row<tcp_base::connection_failed>("internet.transport.connection_failed"),
        row<tcp_base::connection_aborted>("internet.transport.connection_failed.connection_aborted"),
        row<tcp_base::connection_closed>("internet.transport.connection_failed.connection_closed"),
        row<tcp_base::connection_refused>("internet.transport.connection_failed.connection_refused"),
        row<tcp_base::connection_reset>("internet.transport.connection_failed.connection_reset"),
        row<tcp_base::connection_timed_out>("internet.transport.connection_failed.connection_timed_out"),
        row<tcp_base::network_unreachable>("internet.transport.connection_failed.network_unreachable"),
        row<tcp_base::host_unreachable>("internet.transport.connection_failed.host_unreachable"),
        row<tcp_ssl::security>("internet.transport.security"),
        row<tcp_ssl::context>("internet.transport.security.context"),
        row<tcp_ssl::wrong_principal>("internet.transport.security.wrong_principal"),
        row<tcp_ssl::credentials_exceptions::store_failed>("internet.transport.security.store_failed"),
        row<tcp_ssl::credentials_exceptions::certificate_not_found>(
            "internet.transport.security.certificate_not_found"),
        row<udp_raw::operation_failed>("internet.transport.operation_failed"),
        row<udp_raw::message_truncated>("internet.transport.operation_failed.message_truncated"),
        row<udp_raw::operation_timed_out>("internet.transport.operation_failed.operation_timed_out"),
        row<udp_raw::network_unreachable>("internet.transport.operation_failed.network_unreachable"),
        row<udp_raw::host_unreachable>("internet.transport.operation_failed.host_unreachable"),
        row<udp_raw::port_unreachable>("internet.transport.operation_failed.port_unreachable"),
        row<http::generic>("http"),
        row<http::closed>("http.closed"),
        row<http::aborted>("http.aborted"),
        row<http::invalid_response>("http.invalid_response"),
    };
    for (const Row &r : rows) {
        // Names the row in a failure report, since the assertions below are the same lines for all
        // rows.
        SCOPED_TRACE(r.category);
        // Caught through the root by reference the category is still the whole text of the class.
        try {
            r.raise();
            // Non-fatal, so the remaining rows still run when one does not throw.
            ADD_FAILURE() << "nothing thrown";
        } catch (const quarto::exception &e) {
            // STREQ compares the characters; EXPECT_EQ on two const char pointers would compare
            // addresses.
            EXPECT_STREQ(e.category(), r.category);
            EXPECT_STREQ(e.message(), "m");
            EXPECT_EQ(std::string(e.what()), std::string(r.category) + "[m]");
        }
    }
}

// The message is put between the brackets without escaping. A "]" or "[" inside it stays as it is,
// so the first "]" in what() need not be the end of the message.
TEST(QuartoException, BaseHasEmptyCategoryAndMessageIsCopiedUnchanged) {
    quarto::exception base("cannot read file a]b[c");
    EXPECT_STREQ(base.category(), "");
    EXPECT_STREQ(base.what(), "[cannot read file a]b[c]");

    // An empty message keeps its brackets, so the form of what() does not depend on the message.
    unicode::unmappable_character empty("");
    EXPECT_STREQ(empty.what(), "unicode.unmappable_character[]");
}

TEST(QuartoException, CaughtAsAncestorOrByValueCopyKeepsClassAndTexts) {
    try {
        throw unicode::invalid_codepage("cp 12345");
    } catch (std::exception &e) {
        // Reached through std::exception, so what() has to be the virtual override that returns
        // the full text.
        EXPECT_STREQ(e.what(), "unicode.invalid_codepage[cp 12345]");
    }
    try {
        throw tcp_base::connection_closed("recv() failed");
    } catch (transport::generic e) { // by value: a sliced copy keeps the texts of the thrown class
        // After slicing, the dynamic type of e is transport::generic, and a category supplied by a
        // virtual override would now read "internet.transport". The texts must therefore travel as
        // data in the part that the slice copies.
        EXPECT_STREQ(e.category(), "internet.transport.connection_failed.connection_closed");
        EXPECT_STREQ(e.what(), "internet.transport.connection_failed.connection_closed[recv() failed]");
    }
    try {
        try {
            throw unicode::invalid_codepage("x");
        } catch (unicode::generic &e) {
            EXPECT_STREQ(e.what(), "unicode.invalid_codepage[x]");
            // A bare throw passes on the original object with its full type. Writing "throw e;"
            // would copy it as unicode::generic, and the outer handler for invalid_codepage would
            // not match.
            throw;
        }
    } catch (unicode::invalid_codepage e) {
        // This is a copy of a copy, as e was already taken by value, so the texts must survive
        // repeated copying.
        unicode::invalid_codepage copy(e);
        EXPECT_EQ(typeid(copy), typeid(unicode::invalid_codepage));
        EXPECT_STREQ(copy.message(), "x");
        EXPECT_STREQ(copy.category(), "unicode.invalid_codepage");
        EXPECT_STREQ(copy.what(), e.what());
    }
}

// Handlers are tried in order, so the family class has to stand before its ancestor; the other way
// round the ancestor would take the family's exceptions as well.
TEST(QuartoException, FamilyHandlersCatchOnlyTheirOwn) {
    auto caughtAsSecurity = [](const std::function<void()> &raise) {
        try {
            raise();
        } catch (tcp_ssl::security &) {
            return true;
        } catch (quarto::exception &) {
            return false;
        }
        // Reached when raise() returns without throwing, which counts as not caught.
        return false;
    };
    // The store_failed class is declared in a nested credentials_exceptions scope but still
    // belongs to the security family.
    EXPECT_TRUE(caughtAsSecurity([] { throw tcp_ssl::credentials_exceptions::store_failed("s"); }));
    EXPECT_TRUE(caughtAsSecurity([] { throw tcp_ssl::wrong_principal(""); }));
    EXPECT_FALSE(caughtAsSecurity([] { throw tcp_base::connection_reset("r"); }));
    EXPECT_FALSE(caughtAsSecurity([] { throw udp_raw::port_unreachable("p"); }));

    // The fallback here is transport::generic rather than the root, so the two false cases also
    // show that the TCP and SSL classes descend from it. An exception outside that branch would
    // leave the lambda and fail the test.
    auto caughtAsDatagram = [](const std::function<void()> &raise) {
        try {
            raise();
        } catch (udp_raw::operation_failed &) {
            return true;
        } catch (transport::generic &) {
            return false;
        }
        return false;
    };
    EXPECT_TRUE(caughtAsDatagram([] { throw udp_raw::message_truncated("sendto() failed"); }));
    EXPECT_FALSE(caughtAsDatagram([] { throw tcp_base::connection_failed("c"); }));
    EXPECT_FALSE(caughtAsDatagram([] { throw tcp_ssl::context("c"); }));
}

TEST(QuartoException, WhatIsRebuiltAndStableAcrossCalls) {
    http::closed e("recv() failed");
    // The text is copied into a string before what() is called again. Comparing two returned
    // pointers could compare one buffer with itself and miss a text that grows with each call.
    std::string first = e.what();
    EXPECT_EQ(first, e.what());
    EXPECT_EQ(first, "http.closed[recv() failed]");
}

} // namespace

#include "quarto/exception_w.h"

namespace {

TEST(QuartoExceptionW, WideAndNarrowTextsAgree) {
    // The message comes first and the category second, while what_w() prints them in the opposite
    // order.
    quarto::exception_w e(L"cannot read caf\u00E9", L"io.read");
    EXPECT_STREQ(e.what_w(), L"io.read[cannot read caf\u00E9]");
    EXPECT_STREQ(e.message_w(), L"cannot read caf\u00E9");
    EXPECT_STREQ(e.category_w(), L"io.read");
    // The hex escape ends at "]" because that is not a hex digit; a letter from a to f directly
    // after it would be read as part of the escape.
    EXPECT_STREQ(e.what(), "io.read[cannot read caf\xE9]"); // the ANSI page is 1252
    EXPECT_STREQ(e.message(), "cannot read caf\xE9");

    quarto::exception_w empty(L"", L"");
    EXPECT_STREQ(empty.what(), "[]");
    EXPECT_STREQ(empty.what_w(), L"[]");

    // A character the ANSI page cannot hold becomes the default character; nothing is raised.
    quarto::exception_w unmappable(L"\u4E2D", L"x");
    EXPECT_STREQ(unmappable.message(), "?");
    try {
        // Throwing a named object copies it, so the narrow texts have to survive that copy and
        // remain readable through the narrow root class.
        throw unmappable;
    } catch (quarto::exception &caught) {
        EXPECT_STREQ(caught.what(), "x[?]");
        EXPECT_STREQ(caught.category(), "x");
    }
}

} // namespace
