// quarto::exception - the base of every failure the support library reports, and the complete tree of its families.
//
// Each object carries a narrow message and a dotted category that spells its place in the tree ("unicode",
// "internet.transport.connection_failed.connection_closed", ...); what() gives category "[" message "]", so a caller
// that holds only a std::exception can still print both. Classes are thrown and caught by value.
// The families that live inside classes (variant, environment, tcp::base, tcp::ssl with its credentials, udp::raw)
// are declared here in small holder classes; each of those owner classes derives from its holder, so that
// quarto::internet::environment::generic and the like name these very classes once the owner's header is included.
// Nothing here fails except by std::bad_alloc.
#pragma once

#include <exception>
#include <string>

namespace quarto {

class exception : public std::exception {
public:
    explicit exception(const std::string &message);
    exception(const exception &other);
    ~exception() override;

    // category "[" message "]"; rebuilt on every call, so the pointer lives until the next call or the object's end.
    const char *what() const noexcept override;
    virtual const char *message() const;
    virtual const char *category() const;

protected:
    // Appends one level to the category: "." (unless it is still empty) and the level's text.
    void extend_category(const char *text);

private:
    mutable std::string what_text_;
    std::string message_;
    std::string category_;
};

} // namespace quarto

// One class of the tree: a constructor from the message that extends the category by Text, a copy constructor and
// the virtual destructor. Nothing else, as every class consists only of the three strings of quarto::exception.
// Name and Base are class names, which parentheses would not allow.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QUARTO_EXCEPTION_CLASS(Name, Base, Text)                                                                       \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        explicit Name(const std::string &message) : Base(message) { extend_category(Text); }                           \
        Name(const Name &other) = default;                                                                             \
        ~Name() override = default;                                                                                    \
    }
// NOLINTEND(bugprone-macro-parentheses)

namespace quarto {

namespace unicode {
QUARTO_EXCEPTION_CLASS(generic, ::quarto::exception, "unicode");
QUARTO_EXCEPTION_CLASS(out_of_memory, generic, "out_of_memory");
QUARTO_EXCEPTION_CLASS(invalid_codepage, generic, "invalid_codepage");
QUARTO_EXCEPTION_CLASS(unmappable_character, generic, "unmappable_character");
} // namespace unicode

namespace coding::translate {
QUARTO_EXCEPTION_CLASS(generic, ::quarto::exception, "translate");
QUARTO_EXCEPTION_CLASS(invalid_codeword, generic, "invalid_codeword");
} // namespace coding::translate

// Holder of the exceptions nested in quarto::variant (which derives from it).
class variant_exceptions {
public:
    QUARTO_EXCEPTION_CLASS(generic, ::quarto::exception, "variant");
    QUARTO_EXCEPTION_CLASS(type_mismatch, generic, "type_mismatch");
};

namespace internet {

// Holder of the exceptions nested in quarto::internet::environment (which derives from it).
class environment_exceptions {
public:
    QUARTO_EXCEPTION_CLASS(generic, ::quarto::exception, "internet.environment");
    QUARTO_EXCEPTION_CLASS(subsystem_not_ready, generic, "subsystem_not_ready");
    QUARTO_EXCEPTION_CLASS(subsystem_failed, generic, "subsystem_failed");
    QUARTO_EXCEPTION_CLASS(version_not_supported, generic, "version_not_supported");
};

namespace address {
QUARTO_EXCEPTION_CLASS(generic, ::quarto::exception, "internet.address");
QUARTO_EXCEPTION_CLASS(host_not_found, generic, "host_not_found");
QUARTO_EXCEPTION_CLASS(service_not_found, generic, "service_not_found");
QUARTO_EXCEPTION_CLASS(invalid_address_format, generic, "invalid_address_format");
} // namespace address

namespace transport {
QUARTO_EXCEPTION_CLASS(generic, ::quarto::exception, "internet.transport");
QUARTO_EXCEPTION_CLASS(operation_interrupted, generic, "operation_interrupted");
QUARTO_EXCEPTION_CLASS(not_a_socket, generic, "not_a_socket");
QUARTO_EXCEPTION_CLASS(address_in_use, generic, "address_in_use");
QUARTO_EXCEPTION_CLASS(address_not_valid, generic, "address_not_valid");

namespace tcp {

// Holder of the exceptions nested in quarto::internet::transport::tcp::base (which derives from it).
class base_exceptions {
public:
    QUARTO_EXCEPTION_CLASS(connection_failed, ::quarto::internet::transport::generic, "connection_failed");
    QUARTO_EXCEPTION_CLASS(connection_aborted, connection_failed, "connection_aborted");
    QUARTO_EXCEPTION_CLASS(connection_closed, connection_failed, "connection_closed");
    QUARTO_EXCEPTION_CLASS(connection_refused, connection_failed, "connection_refused");
    QUARTO_EXCEPTION_CLASS(connection_reset, connection_failed, "connection_reset");
    QUARTO_EXCEPTION_CLASS(connection_timed_out, connection_failed, "connection_timed_out");
    QUARTO_EXCEPTION_CLASS(network_unreachable, connection_failed, "network_unreachable");
    QUARTO_EXCEPTION_CLASS(host_unreachable, connection_failed, "host_unreachable");
};

// Holder of the exceptions nested in quarto::internet::transport::tcp::ssl (which derives from it); the class
// ssl::credentials derives from credentials_exceptions.
class ssl_exceptions {
public:
    QUARTO_EXCEPTION_CLASS(security, ::quarto::internet::transport::generic, "security");
    QUARTO_EXCEPTION_CLASS(context, security, "context");
    QUARTO_EXCEPTION_CLASS(wrong_principal, security, "wrong_principal");

    class credentials_exceptions {
    public:
        QUARTO_EXCEPTION_CLASS(store_failed, ssl_exceptions::security, "store_failed");
        QUARTO_EXCEPTION_CLASS(certificate_not_found, ssl_exceptions::security, "certificate_not_found");
    };
};

} // namespace tcp

namespace udp {

// Holder of the exceptions nested in quarto::internet::transport::udp::raw (which derives from it).
class raw_exceptions {
public:
    QUARTO_EXCEPTION_CLASS(operation_failed, ::quarto::internet::transport::generic, "operation_failed");
    QUARTO_EXCEPTION_CLASS(message_truncated, operation_failed, "message_truncated");
    QUARTO_EXCEPTION_CLASS(operation_timed_out, operation_failed, "operation_timed_out");
    QUARTO_EXCEPTION_CLASS(network_unreachable, operation_failed, "network_unreachable");
    QUARTO_EXCEPTION_CLASS(host_unreachable, operation_failed, "host_unreachable");
    QUARTO_EXCEPTION_CLASS(port_unreachable, operation_failed, "port_unreachable");
};

} // namespace udp
} // namespace transport

namespace http {
QUARTO_EXCEPTION_CLASS(generic, ::quarto::exception, "http");
QUARTO_EXCEPTION_CLASS(closed, generic, "closed");
QUARTO_EXCEPTION_CLASS(aborted, generic, "aborted");
QUARTO_EXCEPTION_CLASS(invalid_response, generic, "invalid_response");
} // namespace http

} // namespace internet
} // namespace quarto
