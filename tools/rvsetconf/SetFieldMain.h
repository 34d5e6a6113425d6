// SetFieldMain - the entry routine of rvsetconf: writes the customer section into a file, or sets one field of the
// customer profile of the configuration database.
//
// Command line: <dominopath> <outputpath> writes the "[CustomerProfile]" section of the stored profile into the file
// (UTF-8, CR LF, replaced whole); <dominopath> <field> <value> sets customer_organization, customer_contact,
// customer_email, product_path or product_version and writes the profile back. product_version also records an
// installed-update note for the "Domino Module" and stores the version in this server's profile. Exit code 1 when
// every step succeeded, 0 after a usage error, an unknown field or any failure, each printed as one line. Nothing is
// thrown.
#pragma once

int SetFieldMain(int argc, char **argv);
