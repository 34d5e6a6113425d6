#!/bin/sh
# sign-file.sh - signs a file in the signed-file format that the trust service checks: the payload, a detached DER
# CMS signature over it, the signature's length as four little-endian bytes and "RVSIGCMS".
#
# Usage: sign-file.sh PAYLOAD CERTIFICATE.pem KEY.pem SIGNED-OUTPUT
# The output is written beside its final name first and renamed, so a failed run leaves no half-signed file.
# --help (or -h) prints the usage and ends with 0; other arguments than four print it on the standard error and end
# with 2.
set -eu
usage="usage: $0 PAYLOAD CERTIFICATE.pem KEY.pem SIGNED-OUTPUT"
if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
    echo "$usage"
    exit 0
fi
if [ $# -ne 4 ]; then
    echo "$usage" >&2
    exit 2
fi
payload=$1 certificate=$2 key=$3 output=$4
work=$(mktemp -d)
partial="$output.partial.$$"
trap 'rm -rf "$work" "$partial"' EXIT
openssl cms -sign -binary -md sha256 -outform DER -in "$payload" -signer "$certificate" -inkey "$key" \
    -out "$work/signature.der"
length=$(wc -c <"$work/signature.der")
{
    cat "$payload" "$work/signature.der"
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((length & 255)) $((length >> 8 & 255)) \
        $((length >> 16 & 255)) $((length >> 24 & 255)))"
    printf 'RVSIGCMS'
} >"$partial"
mv "$partial" "$output"
